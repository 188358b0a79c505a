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

void TCachedDataSet::WriteUpdates(TUpdateBatch &batch)
{
    batch.Rows.clear();
    batch.Written = 0;
    batch.AlreadyStored = 0;
    batch.Conflicts.clear();
    if (!Active() || !Pending)
        return;
    PostPendingEdit();
    using TState = TDataSetProvider::TStoredState;
    for (auto &rec : Records) {
        TRecord *r = rec.get();
        if (r->Status == TUpdateStatus::Unmodified)
            continue;
        TUpdateBatch::TWritten w;
        w.Record = r;
        w.Deleted = r->Status == TUpdateStatus::Deleted;
        if (w.Deleted) {
            TRow &original = r->Original ? *r->Original : r->Values;
            const TState state = Provider->CheckStored(r->OldKey, original);
            if (state == TState::Changed) {
                batch.Conflicts.push_back({r->Values, false, true});
                continue;
            }
            // Deleted there as well: nothing left to do.
            if (state == TState::Same)
                Provider->Delete(r->OldKey);
        } else if (r->Status == TUpdateStatus::Inserted) {
            TRow existing;
            bool already = Provider->FindStored(r->Values, existing);
            if (!already) {
                try {
                    Provider->Insert(r->Values);
                } catch (const EDatabaseError &) {
                    // Stored by someone else between the look and the insert (a unique
                    // index refused it): the same as found before.
                    if (!Provider->FindStored(r->Values, existing))
                        throw;
                    already = true;
                }
            }
            if (already) {
                existing.resize(FieldDefs.size());
                w.Key = KeyFieldIndex >= 0 ? existing[KeyFieldIndex] : QVariant();
                // Text typed into the new row (a comment) goes on the stored row unless
                // that has text of its own, which is then a conflict like any other.
                TRow merged = existing;
                bool typed = false, clash = false;
                for (int f = 0; f < FieldCount(); ++f) {
                    if (FieldDefs[f].Kind != TFieldKind::TextBlob)
                        continue;
                    const QByteArray mine = r->Values[f].toByteArray();
                    const QByteArray theirs = existing[f].toByteArray();
                    if (mine.isEmpty() || mine == theirs)
                        continue;
                    clash = clash || !theirs.isEmpty();
                    merged[f] = r->Values[f];
                    typed = true;
                }
                if (typed && !clash) {
                    Provider->Update(w.Key, merged);
                    w.Refetched = Provider->Refetch(w.Key, w.Stored);
                } else if (clash) {
                    batch.Conflicts.push_back({r->Values, false, false});
                    w.Stored = std::move(merged);
                    w.Theirs = std::move(existing);
                    w.Refetched = w.KeepText = true;
                } else {
                    w.Stored = std::move(existing);
                    w.Refetched = true;
                }
                ++batch.AlreadyStored;
                batch.Rows.push_back(std::move(w));
                continue;
            }
            w.Key = KeyFieldIndex >= 0 ? r->Values[KeyFieldIndex] : QVariant();
            w.Refetched = Provider->Refetch(w.Key, w.Stored);
        } else {
            const TState state = Provider->CheckStored(r->OldKey, *r->Original);
            if (state == TState::Changed) {
                batch.Conflicts.push_back({r->Values, false, false});
                continue;
            }
            if (state == TState::Gone) {
                // Stored anew at the next save, whole: an on-demand value never read
                // here went with the row, and then the row cannot come back.
                try {
                    w.Stored = WithStoredValues(*r);
                    w.Revived =
                        std::none_of(w.Stored.begin(), w.Stored.end(), [](const QVariant &v) {
                            return v.typeId() == qMetaTypeId<TStoredValue>();
                        });
                } catch (const EDatabaseError &) {
                    w.Revived = false;
                }
                w.Lost = !w.Revived;
                batch.Conflicts.push_back({r->Values, true, false, w.Lost});
                batch.Rows.push_back(std::move(w));
                continue;
            }
            // An on-demand value is read back from the file to be written again.
            Provider->Update(r->OldKey, WithStoredValues(*r));
            // Read back what the file now holds (triggers may have filled columns).
            w.Key = KeyFieldIndex >= 0 ? r->Values[KeyFieldIndex] : QVariant();
            w.Refetched = Provider->Refetch(w.Key, w.Stored);
        }
        batch.Rows.push_back(std::move(w));
        ++batch.Written;
    }
}

void TCachedDataSet::ConfirmUpdates(TUpdateBatch &batch)
{
    if (batch.Rows.empty())
        return;
    std::vector<TRecord *> gone;
    bool lost = false; // a visible row leaves the list
    for (TUpdateBatch::TWritten &w : batch.Rows) {
        TRecord *r = w.Record;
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
    RefreshCurrentRow();
    if (ControlsDisableCount == 0) {
        emit RowsAboutToBeReset();
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    } else {
        NotifyStructural();
    }
}

void TCachedDataSet::ApplyUpdates(int *written)
{
    TUpdateBatch batch;
    try {
        WriteUpdates(batch);
    } catch (...) {
        if (written)
            *written += batch.Count();
        ConfirmUpdates(batch);
        throw;
    }
    if (written)
        *written += batch.Count();
    ConfirmUpdates(batch);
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
    RefreshCurrentRow();
    NotifyReset();
}

void TCachedDataSet::RefreshCurrentRow()
{
    if (!Active() || Cursor < 0 || !Provider || KeyFieldIndex < 0)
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
