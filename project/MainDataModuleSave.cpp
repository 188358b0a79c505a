#include "project/MainDataModuleParts.h"

#include "project/FieldDisplay.h"

#include <QDateTime>
#include <QStringList>

#include <exception>
#include <utility>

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
    // An edit goes into its row here, on this thread: the save's work (a server's runs
    // on the runner's thread) only reads the data sets.
    PostEdits();
    const TDataControlsBlocker blocker(*this);
    ApplyCounts.Total =
        ResultDataSet->PendingUpdateCount() + DescriptionDataSet->PendingUpdateCount();
    TCachedDataSet::TUpdateBatch results, description;
    TSaveProgress progress = TSaveProgress::Writing;
    std::exception_ptr failure;
    try {
        WithConnection([&] {
            WriteAndCommit(std::as_const(*ResultDataSet), results,
                           std::as_const(*DescriptionDataSet), description, progress);
        });
    } catch (...) {
        failure = std::current_exception(); // reported below, once the marks are right
    }
    // What the work found and what the file took for good are applied here, on this
    // thread: the stored values of rows changed elsewhere, then the marks of the rows
    // committed (the others keep theirs).
    ResultDataSet->KeepStoredOriginals(results);
    DescriptionDataSet->KeepStoredOriginals(description);
    if (progress == TSaveProgress::Committed) {
        ResultDataSet->ConfirmUpdates(results);
        DescriptionDataSet->ConfirmUpdates(description);
        ApplyCounts.AlreadyStored = results.AlreadyStored + description.AlreadyStored;
        ApplyCounts.Saved = ApplyCounts.Total - ResultDataSet->PendingUpdateCount() -
                            DescriptionDataSet->PendingUpdateCount() - ApplyCounts.AlreadyStored;
    }
    if (failure)
        RethrowSaveFailure(failure, progress);
    ThrowIfConflicts(results, description);
}

void TMainDataModule::WriteAndCommit(const TCachedDataSet &resultRows,
                                     TCachedDataSet::TUpdateBatch &results,
                                     const TCachedDataSet &descriptionRows,
                                     TCachedDataSet::TUpdateBatch &description,
                                     TSaveProgress &progress)
{
    try {
        if (IsServerProject())
            LockForSave();
        else if (resultRows.PendingUpdateCount() + descriptionRows.PendingUpdateCount() > 0)
            SetLocalSaveContext();
        ResultProvider->BeginSave();
        DescriptionProvider->BeginSave();
        resultRows.WriteUpdates(results);
        descriptionRows.WriteUpdates(description);
    } catch (...) {
        // What was written before the failing row is kept when the file takes it; the
        // failing row and the rest keep their marks.
        const std::exception_ptr writing = std::current_exception();
        try {
            CommitSave(progress);
        } catch (...) {
            // The writing's failure is the one to report. This commit failing as well
            // leaves every row with its mark (CommitSave rolled back what it could), and
            // the next save writes them: nothing the user could do differs.
        }
        // A connection lost before this commit leaves nothing unknown (the server undoes
        // the unfinished work); a commit that went through is confirmed.
        if (progress == TSaveProgress::CommitSent)
            progress = TSaveProgress::Writing;
        std::rethrow_exception(writing);
    }
    // Saved means saved: a crash after this point loses nothing.
    CommitSave(progress);
}

void TMainDataModule::CommitSave(TSaveProgress &progress)
{
    progress = TSaveProgress::CommitSent; // a lost answer leaves it unknown
    try {
        const qelfb::ConnectionWatch::TActivityScope scope(*Watch,
                                                           qelfb::ConnectionWatch::Committing);
        CommitRetaining();
    } catch (...) {
        // Not in the file after all: undo, and every row keeps its mark.
        try {
            if (pFIBTransaction && pFIBTransaction->Active())
                pFIBTransaction->RollbackRetaining();
        } catch (const EDatabaseError &) {
            // The commit's failure is reported; a connection that cannot roll back
            // either is gone, and the server undoes the transaction itself.
        }
        throw;
    }
    progress = TSaveProgress::Committed;
}

void TMainDataModule::RethrowSaveFailure(const std::exception_ptr &failure, TSaveProgress progress)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionLost &e) {
        if (progress == TSaveProgress::CommitSent)
            throw CommitUnconfirmed(e);
        throw;
    }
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
