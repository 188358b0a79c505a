// The save phase of a TCachedDataSet: writing the marked rows, confirming them once
// committed, and cancelling every cached change.

#include "project/CachedDataSetRows.h"
#include "project/DatabaseError.h"

#include <algorithm>

// ---------------------------------------------------------------- cached changes

int TCachedDataSet::PendingUpdateCount() const
{
    if (!Active() || !Pending)
        return 0;
    int n = 0;
    for (const auto &rec : Records)
        if (rec->Status != TUpdateStatus::Unmodified)
            ++n;
    return n;
}

void TCachedDataSet::WriteUpdates(TUpdateBatch &batch) const
{
    batch.Rows.clear();
    batch.Written = 0;
    batch.AlreadyStored = 0;
    batch.Conflicts.clear();
    batch.StoredOriginals.clear();
    if (!Active() || !Pending)
        return;
    // Posting is the data set's own change, made on its thread before the work.
    Q_ASSERT_X(CurrentState == TDataSetState::Browse, "TCachedDataSet::WriteUpdates",
               "an edit must be posted before the save's work");
    // Rows waiting to be written a block at a time (where the provider takes blocks);
    // a failure leaves those not yet written with their marks.
    const std::size_t block = std::size_t(std::max(1, Provider->WriteBlockSize()));
    std::vector<const TRecord *> inserted, modified;
    auto flush = [&](std::vector<const TRecord *> &rows, bool all) {
        if (rows.empty() || (!all && rows.size() < block))
            return;
        std::vector<const TRecord *> taken = std::move(rows);
        rows.clear();
        if (&rows == &inserted)
            WriteInsertedBlock(taken, batch);
        else
            WriteModifiedBlock(taken, batch);
    };
    for (const auto &rec : Records) {
        switch (rec->Status) {
        case TUpdateStatus::Unmodified:
            break;
        case TUpdateStatus::Deleted:
            WriteDeleted(*rec, batch);
            break;
        case TUpdateStatus::Inserted:
            if (block > 1) {
                TRow existing;
                if (Provider->FindStored(rec->Values, existing)) {
                    WriteAlreadyStored(*rec, std::move(existing), batch);
                } else {
                    inserted.push_back(rec.get());
                    flush(inserted, false);
                }
            } else {
                WriteInserted(*rec, batch);
            }
            break;
        case TUpdateStatus::Modified:
            if (block > 1) {
                modified.push_back(rec.get());
                flush(modified, false);
            } else {
                WriteModified(*rec, batch);
            }
            break;
        }
    }
    flush(inserted, true);
    flush(modified, true);
}

void TCachedDataSet::WriteInsertedBlock(const std::vector<const TRecord *> &rows,
                                        TUpdateBatch &batch) const
{
    std::vector<const TRow *> values;
    for (const TRecord *r : rows)
        values.push_back(&r->Values);
    std::size_t written = 0;
    try {
        while (written < rows.size())
            written += Provider->InsertMany(
                std::vector<const TRow *>(values.begin() + std::ptrdiff_t(written), values.end()));
    } catch (const EDatabaseError &) {
        // The statement that failed stored none of its rows: those go one at a time,
        // which tells the row the table refuses (perhaps stored by someone else
        // meanwhile) from the others.
        AddWrittenBlock({rows.begin(), rows.begin() + std::ptrdiff_t(written)}, batch);
        for (std::size_t i = written; i < rows.size(); ++i)
            WriteInserted(*rows[i], batch);
        return;
    }
    AddWrittenBlock(rows, batch);
}

void TCachedDataSet::WriteModifiedBlock(const std::vector<const TRecord *> &rows,
                                        TUpdateBatch &batch) const
{
    using TState = TDataSetProvider::TStoredState;
    // The checks take the stored values into copies: the records stay as they are.
    std::vector<TRow> checked;
    checked.reserve(rows.size());
    for (const TRecord *r : rows)
        checked.push_back(ReadValues(*r));
    TDataSetProvider::TKeyedOriginals originals;
    for (std::size_t i = 0; i < rows.size(); ++i)
        originals.emplace_back(rows[i]->OldKey, &checked[i]);
    const std::vector<TState> states = Provider->CheckStoredMany(originals);
    std::vector<const TRecord *> same;
    // Changed there to what it is here (also a save of ours whose commit went through
    // while its answer was lost): nothing to write, and no one else's change.
    std::vector<const TRecord *> storedAsMade;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TRecord &r = *rows[i];
        if (states[i] == TState::Changed)
            batch.StoredOriginals.emplace_back(&r, checked[i]);
        if (states[i] == TState::Changed && HoldsChange(checked[i], r.Values))
            storedAsMade.push_back(&r);
        else if (states[i] == TState::Changed)
            batch.Conflicts.push_back(TApplyConflict::ChangedElsewhere(r.Values));
        else if (states[i] == TState::Gone)
            WriteGone(r, batch);
        else
            same.push_back(&r);
    }
    AddWrittenBlock(storedAsMade, batch);
    if (same.empty())
        return;
    TDataSetProvider::TKeyedUpdates updates;
    for (const TRecord *r : same)
        updates.emplace_back(r->OldKey, &r->Values);
    std::size_t written = 0;
    try {
        while (written < same.size())
            written += Provider->UpdateMany(TDataSetProvider::TKeyedUpdates(
                updates.begin() + std::ptrdiff_t(written), updates.end()));
    } catch (const EDatabaseError &) {
        AddWrittenBlock({same.begin(), same.begin() + std::ptrdiff_t(written)}, batch);
        for (std::size_t i = written; i < same.size(); ++i)
            WriteModified(*same[i], batch);
        return;
    }
    AddWrittenBlock(same, batch);
}

void TCachedDataSet::AddWrittenBlock(const std::vector<const TRecord *> &rows,
                                     TUpdateBatch &batch) const
{
    // Read back what the file now holds (triggers may have filled columns).
    if (rows.empty())
        return;
    std::vector<QVariant> keys;
    for (const TRecord *r : rows)
        keys.push_back(KeyOf(r->Values));
    std::map<std::int64_t, TRow> stored;
    try {
        stored = Provider->RefetchMany(keys);
    } catch (...) {
        // Written all the same: they keep the values written.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TUpdateBatch::TWritten w;
            w.Record = rows[i];
            w.Key = keys[i];
            batch.AddWritten(std::move(w));
        }
        throw;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TUpdateBatch::TWritten w;
        w.Record = rows[i];
        w.Key = keys[i];
        const auto it = stored.find(keys[i].toLongLong());
        w.Refetched = it != stored.end();
        if (w.Refetched)
            w.Stored = std::move(it->second);
        batch.AddWritten(std::move(w));
    }
}

QVariant TCachedDataSet::KeyOf(const TRow &values) const
{
    return KeyFieldIndex >= 0 ? values[KeyFieldIndex] : QVariant();
}

const TCachedDataSet::TRow &TCachedDataSet::ReadValues(const TRecord &r)
{
    return r.Original ? *r.Original : r.Values;
}

void TCachedDataSet::WriteDeleted(const TRecord &r, TUpdateBatch &batch) const
{
    using TState = TDataSetProvider::TStoredState;
    TRow checked = ReadValues(r);
    const TState state = Provider->CheckStored(r.OldKey, checked);
    if (state == TState::Changed) {
        batch.Conflicts.push_back(TApplyConflict::DeletedHereChangedElsewhere(r.Values));
        batch.StoredOriginals.emplace_back(&r, std::move(checked));
        return;
    }
    // Deleted there as well: nothing left to do.
    if (state == TState::Same)
        Provider->Delete(r.OldKey, r.Note);
    TUpdateBatch::TWritten w;
    w.Record = &r;
    w.Deleted = true;
    batch.AddWritten(std::move(w));
}

void TCachedDataSet::WriteInserted(const TRecord &r, TUpdateBatch &batch) const
{
    TRow existing;
    bool already = Provider->FindStored(r.Values, existing);
    if (!already) {
        try {
            Provider->Insert(r.Values);
        } catch (const EDatabaseError &) {
            // Stored by someone else between the look and the insert (a unique
            // index refused it): the same as found before.
            if (!Provider->FindStored(r.Values, existing))
                throw;
            already = true;
        }
    }
    if (already) {
        WriteAlreadyStored(r, std::move(existing), batch);
        return;
    }
    TUpdateBatch::TWritten w;
    w.Record = &r;
    w.Key = KeyOf(r.Values);
    w.Refetched = Provider->Refetch(w.Key, w.Stored);
    batch.AddWritten(std::move(w));
}

namespace {

// Text typed into a new row (a comment) that the table held already goes on the stored
// row, unless that has text of its own: then it is a conflict like any other.
struct TTextMerge
{
    TCachedDataSet::TRow Merged; // the stored row with the text typed here
    bool Typed = false;          // some text was typed here that the stored row lacks
    bool Clash = false;          // ... where the stored row has text of its own
};

TTextMerge MergeTypedText(const QList<TFieldDef> &fields, const TCachedDataSet::TRow &mine,
                          const TCachedDataSet::TRow &theirs)
{
    TTextMerge text{theirs};
    for (int f = 0; f < int(fields.size()); ++f) {
        if (fields[f].Kind != TFieldKind::TextBlob)
            continue;
        const QByteArray typed = mine[f].toByteArray();
        const QByteArray stored = theirs[f].toByteArray();
        if (typed.isEmpty() || typed == stored)
            continue;
        text.Clash = text.Clash || !stored.isEmpty();
        text.Merged[f] = mine[f];
        text.Typed = true;
    }
    return text;
}

} // namespace

void TCachedDataSet::WriteAlreadyStored(const TRecord &r, TRow existing, TUpdateBatch &batch) const
{
    existing.resize(FieldDefs.size());
    TUpdateBatch::TWritten w;
    w.Record = &r;
    w.Key = KeyOf(existing);
    TTextMerge text = MergeTypedText(FieldDefs, r.Values, existing);
    if (text.Typed && !text.Clash) {
        Provider->Update(w.Key, text.Merged);
        w.Refetched = Provider->Refetch(w.Key, w.Stored);
    } else if (text.Clash) {
        batch.Conflicts.push_back(TApplyConflict::ChangedElsewhere(r.Values));
        w.Stored = std::move(text.Merged);
        w.Theirs = std::move(existing);
        w.Refetched = w.KeepText = true;
    } else {
        w.Stored = std::move(existing);
        w.Refetched = true;
    }
    ++batch.AlreadyStored;
    batch.Rows.push_back(std::move(w));
}

bool TCachedDataSet::HoldsChange(const TRow &stored, const TRow &mine) const
{
    // The stored images are not compared (CheckStored leaves them out): they never
    // change after a row is made.
    for (int f = 0; f < int(FieldDefs.size()); ++f)
        if (FieldDefs[f].Kind != TFieldKind::Blob &&
            !TDataSetProvider::SameStoredValue(stored[std::size_t(f)], mine[std::size_t(f)]))
            return false;
    return true;
}

void TCachedDataSet::WriteModified(const TRecord &r, TUpdateBatch &batch) const
{
    using TState = TDataSetProvider::TStoredState;
    TRow checked = ReadValues(r);
    const TState state = Provider->CheckStored(r.OldKey, checked);
    // Changed there to what it is here (also a save of ours whose commit went through
    // while its answer was lost): nothing to write, and no one else's change.
    const bool holdsChange = state == TState::Changed && HoldsChange(checked, r.Values);
    if (state == TState::Changed)
        batch.StoredOriginals.emplace_back(&r, std::move(checked));
    if (state == TState::Changed && !holdsChange) {
        batch.Conflicts.push_back(TApplyConflict::ChangedElsewhere(r.Values));
        return;
    }
    if (state == TState::Gone) {
        WriteGone(r, batch);
        return;
    }
    // An on-demand value is read back from the file to be written again.
    if (!holdsChange)
        Provider->Update(r.OldKey, WithStoredValues(r));
    // Read back what the file now holds (triggers may have filled columns).
    TUpdateBatch::TWritten w;
    w.Record = &r;
    w.Key = KeyOf(r.Values);
    w.Refetched = Provider->Refetch(w.Key, w.Stored);
    batch.AddWritten(std::move(w));
}

void TCachedDataSet::WriteGone(const TRecord &r, TUpdateBatch &batch) const
{
    // Stored anew at the next save, whole: an on-demand value never read here went
    // with the row, and then the row cannot come back.
    TUpdateBatch::TWritten w;
    w.Record = &r;
    try {
        w.Stored = WithStoredValues(r);
        w.Revived = std::none_of(w.Stored.begin(), w.Stored.end(), [](const QVariant &v) {
            return v.typeId() == qMetaTypeId<TStoredValue>();
        });
    } catch (const EDatabaseError &) {
        w.Revived = false;
    }
    w.Lost = !w.Revived;
    batch.Conflicts.push_back(TApplyConflict::GoneElsewhere(r.Values, w.Lost));
    batch.Rows.push_back(std::move(w));
}

void TCachedDataSet::ConfirmUpdates(TUpdateBatch &batch)
{
    AssertOwnThread();
    if (batch.Rows.empty())
        return;
    std::vector<TRecord *> gone;
    bool lost = false; // a visible row leaves the list
    for (TUpdateBatch::TWritten &w : batch.Rows) {
        // One of this data set's own records, which the writing held read-only.
        auto *r = const_cast<TRecord *>(w.Record);
        if (w.Deleted) {
            gone.push_back(r);
            continue;
        }
        if (w.Revived) {
            // Its changes stay; saving again stores the row anew.
            r->Values = std::move(w.Stored);
            r->Status = TUpdateStatus::Inserted;
            r->Original.reset();
            continue;
        }
        if (w.Lost) {
            gone.push_back(r);
            lost = true;
            continue;
        }
        if (w.Refetched) {
            w.Stored.resize(FieldDefs.size());
            if (Lookup)
                Lookup->Remove(r);
            r->Values = std::move(w.Stored);
            if (Lookup)
                Lookup->Add(r);
        }
        r->Status = TUpdateStatus::Unmodified;
        r->Original.reset();
        r->OldKey = w.Key;
        if (w.KeepText) {
            r->Status = TUpdateStatus::Modified;
            r->Original = std::make_unique<TRow>(std::move(w.Theirs));
        }
    }
    batch.Rows.clear();
    if (!gone.empty()) {
        std::sort(gone.begin(), gone.end());
        std::erase_if(Records, [&gone](const auto &p) {
            return std::binary_search(gone.begin(), gone.end(), p.get());
        });
    }
    if (lost) {
        RebuildVisible();
        MoveTo(Cursor, false);
    }
    Pending = std::any_of(Records.begin(), Records.end(),
                          [](const auto &p) { return p->Status != TUpdateStatus::Unmodified; });
    if (Pending) {
        NotifyReset();
        return;
    }
    // The rows are saved: a current row that cannot be read again now (the connection
    // lost after the commit) shows what was saved, and is read when next asked for.
    try {
        RefreshCurrentRow();
    } catch (const EDatabaseError &) {
    }
    if (ControlsDisableCount == 0) {
        emit RowsAboutToBeReset();
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    } else {
        NotifyStructural();
    }
}

void TCachedDataSet::KeepStoredOriginals(TUpdateBatch &batch)
{
    AssertOwnThread();
    for (auto &[record, stored] : batch.StoredOriginals) {
        auto *r = const_cast<TRecord *>(record); // as in ConfirmUpdates
        (r->Original ? *r->Original : r->Values) = std::move(stored);
    }
    batch.StoredOriginals.clear();
}

void TCachedDataSet::CancelUpdates()
{
    if (!Active() || !Pending)
        return;
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert) {
        EditBuffer.clear();
        if (CurrentState == TDataSetState::Insert)
            Cancel();
        SetState(TDataSetState::Browse);
    }
    TRecord *current = Cursor >= 0 ? Visible[Cursor] : nullptr;
    std::erase_if(Records, [&current](const auto &p) {
        if (p->Status != TUpdateStatus::Inserted)
            return false;
        if (p.get() == current)
            current = nullptr;
        return true;
    });
    for (auto &r : Records) {
        if (r->Original) // modified, or modified and then deleted
            r->Values = std::move(*r->Original);
        r->Original.reset();
        r->Note.clear();
        r->Status = TUpdateStatus::Unmodified;
    }
    Pending = false;
    RebuildVisible();
    int row = 0;
    if (current) {
        auto it = std::find(Visible.begin(), Visible.end(), current);
        row = it == Visible.end() ? 0 : int(it - Visible.begin());
    }
    Cursor = Visible.empty() ? -1 : std::min(row, int(Visible.size()) - 1);
    AtBof = AtEof = Visible.empty();
    // The changes are gone whatever reading the row again says: the views learn of
    // it also when that fails.
    try {
        RefreshCurrentRow();
    } catch (const EDatabaseError &) {
        NotifyReset();
        throw;
    }
    NotifyReset();
}

void TCachedDataSet::RefreshCurrentRow()
{
    // Disconnected: what was read stays as it is, on-demand values read before too.
    if (!Active() || Cursor < 0 || !Provider || KeyFieldIndex < 0 || !Provider->Connected())
        return;
    // What was read on demand is read again as well when it is next asked for.
    DropStoredCache();
    TRecord *r = Visible[Cursor];
    if (r->Status != TUpdateStatus::Unmodified)
        return; // its values live only in the cache
    TRow stored;
    if (!Provider->Refetch(r->OldKey, stored))
        return;
    stored.resize(FieldDefs.size());
    if (stored == r->Values)
        return;
    if (Lookup)
        Lookup->Remove(r);
    r->Values = std::move(stored);
    if (Lookup)
        Lookup->Add(r);
    RowValuesChanged(Cursor);
}
