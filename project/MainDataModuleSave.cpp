#include "project/MainDataModuleParts.h"

#include "project/FieldDisplay.h"

#include <QDateTime>
#include <QStringList>

namespace {

QString ConflictLine(const TApplyConflict &c, bool description)
{
    if (description)
        return QStringLiteral("описание проекта изменено другим пользователем");
    QString what = QStringLiteral("результат");
    const QVariant number = c.Values[rfMeasureNumber];
    if (number.isValid())
        what += QStringLiteral(" № %1").arg(number.toInt());
    const QVariant when = c.Values[rfMeasureDate];
    if (when.isValid())
        what +=
            QStringLiteral(" от ") +
            DateTimeToQDateTime(when.toDouble()).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    if (c.Gone && c.Lost)
        return what + QStringLiteral(": удалён другим пользователем; его запись здесь "
                                     "неполна, поэтому он убран из списка");
    if (c.Gone)
        return what + QStringLiteral(": удалён другим пользователем; ваши изменения "
                                     "остались, при сохранении он будет записан снова");
    if (c.Deleting)
        return what + QStringLiteral(": изменён другим пользователем; удаление не записано");
    return what + QStringLiteral(": комментарий изменён другим пользователем; ваш текст не "
                                 "записан");
}

// The connection was lost after the commit was sent: whether the changes are in the
// file is not known.
ECommitUnconfirmed CommitUnconfirmed(const EConnectionLost &e)
{
    return ECommitUnconfirmed(
        QStringLiteral("Сервер не подтвердил сохранение: связь с ним потеряна после того, "
                       "как изменения были отправлены, и неизвестно, записаны ли они. "
                       "Изменения остаются в памяти: подключитесь снова и сравните проект "
                       "с записанным; при повторном сохранении уже записанное не "
                       "записывается второй раз.\n%1")
            .arg(e.EngineText),
        e.EngineText, e.SqlCode);
}

// The rows another user changed meanwhile, which the save left unwritten: one
// message for all of them.
void ThrowIfConflicts(const TCachedDataSet::TUpdateBatch &results,
                      const TCachedDataSet::TUpdateBatch &description)
{
    QStringList conflicts;
    for (const TApplyConflict &c : results.Conflicts)
        conflicts << ConflictLine(c, false);
    for (const TApplyConflict &c : description.Conflicts)
        conflicts << ConflictLine(c, true);
    if (!conflicts.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Другой пользователь изменил проект, пока он был открыт здесь. Не "
                           "записано:\n") +
            conflicts.join(QLatin1Char('\n')) +
            QStringLiteral("\nВаши изменения остались: сохраните ещё раз, чтобы записать их, "
                           "или отмените изменения."));
}

} // namespace

void TMainDataModule::ApplyChanges()
{
    ApplyCounts = {};
    if (!IsProjectOpen())
        return;
    const TDataControlsBlocker blocker(*this);
    ApplyCounts.Total =
        ResultDataSet->PendingUpdateCount() + DescriptionDataSet->PendingUpdateCount();
    TCachedDataSet::TUpdateBatch results, description;
    // The writing is the engine's work (a server's runs through the runner); the marks
    // go only with rows the file has taken for good, after the commit, on this thread.
    bool committed = false;
    bool committing = false; // the commit was sent: a lost answer leaves it unknown
    auto commitWritten = [&] {
        try {
            committing = true;
            const qelfb::ConnectionWatch::TActivityScope scope(*Watch,
                                                               qelfb::ConnectionWatch::Committing);
            CommitRetaining();
            committing = false;
        } catch (...) {
            // Not in the file after all: undo, and every row keeps its mark.
            try {
                if (pFIBTransaction && pFIBTransaction->Active())
                    pFIBTransaction->RollbackRetaining();
            } catch (...) {
            }
            throw;
        }
        committed = true;
    };
    auto confirmWritten = [&] {
        if (!committed)
            return;
        ResultDataSet->ConfirmUpdates(results);
        DescriptionDataSet->ConfirmUpdates(description);
        ApplyCounts.AlreadyStored = results.AlreadyStored + description.AlreadyStored;
        ApplyCounts.Saved = ApplyCounts.Total - ResultDataSet->PendingUpdateCount() -
                            DescriptionDataSet->PendingUpdateCount() - ApplyCounts.AlreadyStored;
    };
    try {
        WithConnection([&] {
            try {
                if (IsServerProject())
                    LockForSave();
                ResultProvider->BeginSave();
                DescriptionProvider->BeginSave();
                ResultDataSet->WriteUpdates(results);
                DescriptionDataSet->WriteUpdates(description);
            } catch (...) {
                // What was written before the failing row is kept when the file takes
                // it; the failing row and the rest keep their marks.
                try {
                    commitWritten();
                } catch (...) {
                }
                // What goes on is that failure's: a connection lost before this
                // commit leaves nothing unknown (the server undoes the unfinished work).
                committing = false;
                throw;
            }
            // Saved means saved: a crash after this point loses nothing.
            commitWritten();
        });
    } catch (const EConnectionLost &e) {
        if (!committing)
            throw;
        throw CommitUnconfirmed(e);
    } catch (...) {
        try {
            confirmWritten();
        } catch (...) {
        }
        throw;
    }
    confirmWritten();
    ThrowIfConflicts(results, description);
}

void TMainDataModule::RefreshProject()
{
    if (!IsProjectOpen())
        return;
    const QVariant key =
        ResultDataSet->IsEmpty() ? QVariant() : ResultDataSet->FieldValue(rfMeasureResultTablePk);
    const TDataControlsBlocker blocker(*this);
    WithConnection([&] {
        // Read first: when that fails, the project stays as it is.
        CommitRetaining();
        DescriptionProvider->Prefetched = DescriptionProvider->FetchAll();
        ResultProvider->Prefetched = ResultProvider->FetchAll();
    });
    DescriptionDataSet->Open(DescriptionProvider.get());
    ResultDataSet->Open(ResultProvider.get());
    if (key.isValid())
        for (int row = 0; row < ResultDataSet->RecordCount(); ++row)
            if (ResultDataSet->Value(row, rfMeasureResultTablePk) == key) {
                ResultDataSet->SetRecNo(row + 1);
                break;
            }
}

void TMainDataModule::CancelChanges()
{
    if (!IsProjectOpen())
        return;
    const TDataControlsBlocker blocker(*this);
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        // Also an edit that was typed but never posted goes: the user asked to
        // discard every change.
        if (d->State() == TDataSetState::Edit || d->State() == TDataSetState::Insert)
            d->Cancel();
        d->CancelUpdates();
    }
}
