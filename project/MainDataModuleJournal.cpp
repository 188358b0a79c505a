// The data module's side of the project's change journal: who works here, starting the
// journal in an older project, reading it, and restoring a deleted test from it.

#include "project/MainDataModuleParts.h"

#include <QDateTime>

#include <ibase.h>

void TMainDataModule::SetJournalContext(const QString &operatorName, const QString &program)
{
    JournalWho.Operator = operatorName;
    JournalWho.Program = program;
}

TJournalContext TMainDataModule::SaveContext() const
{
    TJournalContext context = JournalWho;
    context.UtcOffsetMinutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
    return context;
}

void TMainDataModule::SetLocalSaveContext()
{
    if (!ContextSt)
        ContextSt = std::make_unique<qelfb::Statement>(*pFIBTransaction, JournalContextSql(false));
    BindJournalContext(ContextSt->Params(), SaveContext());
    ContextSt->Execute();
}

bool TMainDataModule::FileKeepsJournal(const QString &path) const
{
    if (qelfb::IsServerPath(path))
        return false;
    try {
        auto db = qelfb::Attachment::Attach(path, ConnectParams(path));
        bool kept = false;
        {
            qelfb::Transaction tr(
                *db, {isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait});
            kept = HoldsJournal(tr);
        }
        db->Detach();
        return kept;
    } catch (const EDatabaseError &) {
        // Not a database, or one that cannot be opened now: nothing of a journal to
        // warn about that the user could keep.
        return false;
    }
}

void TMainDataModule::StartJournal()
{
    if (!IsProjectOpen())
        throw EDatabaseError(QStringLiteral("No project is open"));
    if (Journaled)
        return;
    WithConnection([this] {
        // Statements prepared before the journal existed go, so that every statement of
        // this connection is prepared again with the journal's triggers in place.
        LockSt.reset();
        ContextSt.reset();
        ResultProvider->Rebind(*pFIBTransaction);
        DescriptionProvider->Rebind(*pFIBTransaction);
        try {
            ::StartJournal(*pFIBTransaction, SaveContext());
        } catch (const EDatabaseError &) {
            // Nothing of a refused schema change stays (a server's user without the
            // right to change it): what was done so far is undone.
            try {
                pFIBTransaction->RollbackRetaining();
            } catch (const EDatabaseError &) {
                // A connection that cannot roll back is gone; the server undoes the
                // transaction itself, and the first error says why.
            }
            throw;
        }
    });
    Journaled = true;
    ResultProvider->SetJournaled(true);
}

void TMainDataModule::ReadJournal(const TJournalQuery &query,
                                  const std::function<bool(TJournalEntry &&)> &visit)
{
    if (!IsProjectOpen())
        throw EDatabaseError(QStringLiteral("No project is open"));
    if (!Journaled)
        return;
    if (!IsServerProject()) {
        ::ReadJournal(*pFIBTransaction, query, visit);
        return;
    }
    // On a server the reading is the runner's work: the entries are taken there and
    // visited here, on this thread.
    std::vector<TJournalEntry> entries;
    WithConnection([&] {
        ::ReadJournal(*pFIBTransaction, query, [&entries](TJournalEntry &&e) {
            entries.push_back(std::move(e));
            return true;
        });
    });
    for (TJournalEntry &e : entries)
        if (!visit(std::move(e)))
            break;
}

TRestoreOutcome TMainDataModule::RestoreFromJournal(const TJournalEntry &entry)
{
    if (!IsProjectOpen() || !Journaled)
        throw EDatabaseError(QStringLiteral("The project keeps no change journal"));
    if (IsModified())
        throw EDatabaseError(QStringLiteral("Сохраните или отмените изменения проекта, затем "
                                            "восстановите запись."));
    if (entry.Action != TJournalAction::Deleted)
        return TRestoreOutcome::NoSuchDeletion;
    TRestoreOutcome outcome = TRestoreOutcome::NoSuchDeletion;
    TSaveProgress progress = TSaveProgress::Writing;
    WithConnection([&] {
        if (IsServerProject())
            LockForSave();
        try {
            outcome = ::RestoreFromJournal(*pFIBTransaction, entry.Id, SaveContext());
        } catch (const EDatabaseError &) {
            // Nothing of a refused restore stays in the transaction.
            pFIBTransaction->RollbackRetaining();
            throw;
        }
        CommitSave(progress);
    });
    if (outcome != TRestoreOutcome::Restored)
        return outcome;
    RefreshProject();
    const int row = ResultDataSet->Locate(entry.Old.Date, entry.Old.Number);
    if (row >= 0)
        ResultDataSet->SetRecNo(row + 1);
    return outcome;
}
