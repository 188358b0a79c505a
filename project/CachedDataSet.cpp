/*
 * Keeps a whole table in memory: records fetched from a provider, a cursor over the rows not
 * deleted, and an edit buffer for the row being changed. Records own the rows and remember their
 * status and original values, so a save can tell inserted, modified and deleted rows apart.
 * Visible lists the non-deleted records in order, and Lookup, when present, mirrors them. Fields
 * that hold a TStoredValue placeholder are read from the provider only when asked for, alone or in
 * blocks, and kept in a small most-recently-used cache. Views learn of changes through signals;
 * DisableControls and EnableControls pairs fold structural changes into one reset.
 */
#include "project/CachedDataSet.h"

#include "project/CachedDataSetRows.h"
#include "project/DatabaseError.h"
#include "project/FieldDisplay.h"

#include <algorithm>
#include <cmath>

TCachedDataSet::TCachedDataSet(const QString &name, QList<TFieldDef> fields, int keyField,
                               QObject *parent)
    : QObject(parent), DataSetName(name), FieldDefs(std::move(fields)), KeyFieldIndex(keyField)
{
    setObjectName(name);
}

TCachedDataSet::~TCachedDataSet() = default;

// Names are compared case-insensitively and the first match wins; -1 when no field has the name.
int TCachedDataSet::FieldIndex(const QString &name) const
{
    for (int i = 0; i < FieldDefs.size(); ++i)
        if (FieldDefs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// ---------------------------------------------------------------- notifications

bool TCachedDataSet::NotifyStructural()
{
    // True means views may be told of the change row by row. While controls are suspended, it
    // announces RowsAboutToBeReset once for the first change and returns false, so callers skip
    // fine-grained signals; EnableControls emits the matching RowsReset.
    AssertOwnThread();
    if (ControlsDisableCount == 0)
        return true;
    if (!ResetPending) {
        ResetPending = true;
        emit RowsAboutToBeReset();
    }
    return false;
}

void TCachedDataSet::NotifyReset()
{
    AssertOwnThread();
    // While suspended, a full reset folds into the single pending one.
    if (ControlsDisableCount > 0) {
        NotifyStructural();
        return;
    }
    emit RowsAboutToBeReset();
    emit RowsReset();
    emit CurrentRowChanged(Cursor);
}

// The two counters act independently: controls suppress CurrentRowChanged, scroll events suppress
// AfterScroll.
void TCachedDataSet::Scrolled()
{
    AssertOwnThread();
    if (ControlsDisableCount == 0)
        emit CurrentRowChanged(Cursor);
    if (ScrollDisableCount == 0)
        emit AfterScroll(this);
}

void TCachedDataSet::SetState(TDataSetState state)
{
    AssertOwnThread();
    // Setting the same state again emits nothing.
    if (CurrentState == state)
        return;
    CurrentState = state;
    emit StateChanged(this, state);
}

// ---------------------------------------------------------------- open, close

void TCachedDataSet::Open(TDataSetProvider *provider)
{
    Close();
    // Rows are fetched before any signal, so a throwing provider leaves views without an unmatched
    // RowsAboutToBeReset.
    std::vector<TRow> rows = provider->FetchAll();
    const bool fine = NotifyStructural();
    if (fine)
        emit RowsAboutToBeReset();
    Provider = provider;
    Records.reserve(rows.size());
    for (TRow &row : rows) {
        auto r = std::make_unique<TRecord>();
        // Each fetched row is padded or cut to the field count, so indexing by field stays in
        // range.
        row.resize(FieldDefs.size());
        r->Values = std::move(row);
        // OldKey keeps the key as loaded; on-demand reads and the cache use it even after the key
        // field is edited.
        if (KeyFieldIndex >= 0)
            r->OldKey = r->Values[KeyFieldIndex];
        Records.push_back(std::move(r));
    }
    RebuildVisible();
    Cursor = Visible.empty() ? -1 : 0;
    AtBof = true;
    AtEof = Visible.empty();
    Pending = false;
    CurrentState = TDataSetState::Browse;
    emit StateChanged(this, CurrentState);
    if (fine) {
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::Close()
{
    // An already closed, empty set returns without emitting anything.
    if (CurrentState == TDataSetState::Inactive && Records.empty())
        return;
    const bool fine = NotifyStructural();
    if (fine)
        emit RowsAboutToBeReset();
    Records.clear();
    Visible.clear();
    if (Lookup)
        Lookup->Map.clear();
    EditBuffer.clear();
    // The cache is keyed by old keys, so it is dropped here to keep a reopened table from seeing
    // stale values.
    DropStoredCache();
    Provider = nullptr;
    Cursor = -1;
    AtBof = AtEof = true;
    Pending = false;
    SetState(TDataSetState::Inactive);
    if (fine) {
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::RebuildVisible()
{
    Visible.clear();
    // Deleted records stay in Records for saving but never enter Visible.
    Visible.reserve(Records.size());
    for (auto &r : Records)
        if (r->Status != TUpdateStatus::Deleted)
            Visible.push_back(r.get());
    if (Lookup) {
        Lookup->Map.clear();
        Lookup->Map.reserve(Visible.size());
        for (TRecord *r : Visible)
            Lookup->Add(r);
        // The map is rebuilt from the new row list; the positions are only marked stale here.
        Lookup->PositionsDirty = true;
    }
}

// ---------------------------------------------------------------- reading

int TCachedDataSet::RecordCount() const
{
    return int(Visible.size());
}

const TCachedDataSet::TRow &TCachedDataSet::RowValues(int row) const
{
    // at() throws std::out_of_range for a bad row.
    return Visible.at(row)->Values;
}

const QVariant &TCachedDataSet::Stored(int row, int field) const
{
    // The row being edited or inserted reads from EditBuffer, so views show values not yet posted.
    // Callers check the bounds.
    const bool editing = row == Cursor && (CurrentState == TDataSetState::Edit ||
                                           CurrentState == TDataSetState::Insert);
    return editing ? EditBuffer[field] : Visible[row]->Values[field];
}

QVariant TCachedDataSet::Value(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return QVariant();
    const QVariant &v = Stored(row, field);
    // A placeholder triggers the on-demand read instead of being returned.
    if (v.typeId() == qMetaTypeId<TStoredValue>())
        return ReadStoredAt(row, field);
    return ValueOf(field, v);
}

QVariant TCachedDataSet::ValueOf(int field, const QVariant &stored) const
{
    // Text blobs are kept as encoded bytes and decoded here; an invalid value stays invalid.
    if (field >= 0 && field < FieldDefs.size() && FieldDefs[field].Kind == TFieldKind::TextBlob &&
        stored.isValid())
        return DecodeStoredText(stored.toByteArray());
    return stored;
}

bool TCachedDataSet::IsStoredOnly(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return false;
    return Stored(row, field).typeId() == qMetaTypeId<TStoredValue>();
}

QVariant TCachedDataSet::StoredKey(int row) const
{
    // An inserted row has never been stored, so it has no key to read by.
    if (row < 0 || row >= int(Visible.size()) || Visible[row]->Status == TUpdateStatus::Inserted)
        return QVariant();
    return Visible[row]->OldKey;
}

bool TCachedDataSet::KeptStored(const QVariant &key, int field, QVariant *value) const
{
    const std::lock_guard lock(StoredCacheMutex);
    for (auto it = StoredCache.begin(); it != StoredCache.end(); ++it) {
        // On a hit the entry is rotated to the front, e.g. cache [A,B,C] with a hit on C becomes
        // [C,A,B].
        if (it->Field == field && it->Key == key) {
            if (it != StoredCache.begin())
                std::rotate(StoredCache.begin(), it, it + 1);
            if (value)
                *value = StoredCache.front().Value;
            return true;
        }
    }
    return false;
}

std::size_t TCachedDataSet::StoredCacheLimit() const
{
    // Two blocks, so that reading the next block never drops the one being used.
    const int block = Provider ? Provider->OnDemandBlockSize() : 1;
    return std::size_t(std::max(StoredValueCacheSize, 2 * block));
}

void TCachedDataSet::KeepStored(const QVariant &key, int field, QVariant value) const
{
    const std::lock_guard lock(StoredCacheMutex);
    // A full cache drops its least recently used entry, the back one, before the new value goes in
    // front.
    if (StoredCache.size() >= StoredCacheLimit())
        StoredCache.pop_back();
    StoredCache.insert(StoredCache.begin(), TStoredCacheEntry{key, field, std::move(value)});
}

QByteArray TCachedDataSet::TakeOldestStored() const
{
    const std::lock_guard lock(StoredCacheMutex);
    QByteArray spare;
    // Below the limit nothing is taken, so storage is lent only by an entry that would have left
    // anyway.
    if (StoredCache.empty() || StoredCache.size() < StoredCacheLimit())
        return spare;
    // Only a byte array can lend its storage; any other value is simply dropped.
    if (StoredCache.back().Value.typeId() == QMetaType::QByteArray)
        spare = StoredCache.back().Value.toByteArray();
    StoredCache.pop_back();
    return spare;
}

QVariant TCachedDataSet::ReadStored(const TRecord &r, int field) const
{
    if (QVariant kept; KeptStored(r.OldKey, field, &kept))
        return kept;
    if (!Provider)
        return QVariant();
    // The oldest value leaves the cache first and lends its storage to the read: an
    // image of a long result is then not allocated and faulted in afresh on every row
    // change.
    QVariant value = Provider->ReadOnDemand(r.OldKey, field, r.Values, TakeOldestStored());
    KeepStored(r.OldKey, field, value);
    return value;
}

QVariant TCachedDataSet::ReadStoredAt(int row, int field) const
{
    const TRecord &r = *Visible[row];
    // The exchange records this row and tells whether the previous request was the row just above,
    // e.g. 4 then 5 is a walk, 4 then 7 is not.
    const bool walking = row == LastStoredRow.exchange(row) + 1;
    if (walking && Provider && Provider->OnDemandBlockSize() > 1 && !KeptStored(r.OldKey, field)) {
        // Rows asked for one after another (a report, an export, the list walked
        // down): the rows below come along. A row picked alone is read alone.
        std::vector<int> rows;
        // The block runs from this row downward, cut at the end, e.g. 100 rows, row 95, block 10
        // gives rows 95 to 99.
        const int end = std::min(int(Visible.size()), row + Provider->OnDemandBlockSize());
        for (int i = row; i < end; ++i)
            rows.push_back(i);
        ReadStoredBlocks(rows, field);
    }
    return ReadStored(r, field);
}

void TCachedDataSet::ReadAhead(const std::vector<int> &rows, int field) const
{
    // Field bounds are checked here because ReadStoredBlocks indexes r.Values by field without
    // checking.
    if (Provider && Provider->OnDemandBlockSize() > 1 && field >= 0 && field < FieldDefs.size())
        ReadStoredBlocks(rows, field);
}

void TCachedDataSet::ReadStoredBlocks(const std::vector<int> &rows, int field) const
{
    // Rows are gathered into batches of the block size; each batch goes to the provider in one
    // call, which answers with values keyed by the 64-bit key.
    const std::size_t block = std::size_t(Provider->OnDemandBlockSize());
    TDataSetProvider::TKeyedRows wanted;
    auto read = [&] {
        if (wanted.empty())
            return;
        std::map<std::int64_t, QVariant> values = Provider->ReadOnDemandBlock(field, wanted);
        for (const auto &[key, listed] : wanted) {
            (void)listed;
            // A key missing from the answer gets no cache entry; ReadStored later reads that row
            // alone.
            const auto it = values.find(key.toLongLong());
            // An entry cached in the meantime is not replaced.
            if (it != values.end() && !KeptStored(key, field))
                KeepStored(key, field, std::move(it->second));
        }
        wanted.clear();
    };
    for (int row : rows) {
        if (row < 0 || row >= int(Visible.size()))
            continue;
        const TRecord &r = *Visible[row];
        // Skipped: inserted rows and invalid keys have nothing stored, fields already in memory
        // need no read, and cached ones are already there.
        if (r.Status == TUpdateStatus::Inserted || !r.OldKey.isValid() ||
            r.Values[field].typeId() != qMetaTypeId<TStoredValue>() || KeptStored(r.OldKey, field))
            continue;
        // A key already in the batch is not asked for twice; the batch is small, so a linear scan
        // is enough.
        bool twice = false;
        for (const auto &w : wanted)
            twice = twice || w.first == r.OldKey;
        if (twice)
            continue;
        wanted.emplace_back(r.OldKey, &r.Values);
        // A full batch is sent at once; the remainder goes with the last call after the loop.
        if (wanted.size() == block)
            read();
    }
    read();
}

// Every placeholder is read directly, bypassing the cache, with no storage lent and nothing kept.
TCachedDataSet::TRow TCachedDataSet::WithStoredValues(const TRecord &r) const
{
    TRow values = r.Values;
    for (int f = 0; f < int(values.size()); ++f)
        if (values[f].typeId() == qMetaTypeId<TStoredValue>())
            values[f] = Provider ? Provider->ReadOnDemand(r.OldKey, f, r.Values, {}) : QVariant();
    return values;
}

void TCachedDataSet::DropStoredCache() const
{
    const std::lock_guard lock(StoredCacheMutex);
    StoredCache.clear();
}

QVariant TCachedDataSet::FieldValue(int field) const
{
    // With no current row (Cursor -1), Value's range check yields an invalid QVariant.
    return Value(Cursor, field);
}

QVariant TCachedDataSet::FieldValue(const QString &name) const
{
    return Value(Cursor, FieldIndex(name));
}

QString TCachedDataSet::DisplayText(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return QString();
    return DisplayTextOf(field, Stored(row, field));
}

QString TCachedDataSet::DisplayTextOf(int field, const QVariant &stored) const
{
    // A binary value has no text: an on-demand one is never read for it.
    if (field < 0 || field >= FieldDefs.size() || !stored.isValid())
        return QString();
    const TFieldDef &f = FieldDefs[field];
    switch (f.Kind) {
    case TFieldKind::DateTime:
        // Date-times are held as doubles and formatted with the field's display format.
        return FormatDateTime(stored.toDouble(), f.DisplayFormat);
    case TFieldKind::Integer:
        return QString::number(stored.toLongLong());
    case TFieldKind::Blob:
        return QString();
    case TFieldKind::TextBlob:
        return DecodeStoredText(stored.toByteArray());
    default:
        return stored.toString();
    }
}

TUpdateStatus TCachedDataSet::UpdateStatus(int row) const
{
    // A row out of range is reported as Unmodified.
    if (row < 0 || row >= int(Visible.size()))
        return TUpdateStatus::Unmodified;
    return Visible[row]->Status;
}

// ---------------------------------------------------------------- cursor

void TCachedDataSet::PostPendingEdit()
{
    // Every cursor move commits a pending edit first.
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert)
        Post();
}

void TCachedDataSet::MoveTo(int row, bool fireScroll)
{
    // E.g. 3 rows and row 7 give 2; an empty set gives -1.
    Cursor = Visible.empty() ? -1 : std::clamp(row, 0, int(Visible.size()) - 1);
    if (fireScroll)
        Scrolled();
}

void TCachedDataSet::First()
{
    if (!Active())
        return;
    PostPendingEdit();
    AtBof = true;
    AtEof = Visible.empty();
    MoveTo(0);
}

void TCachedDataSet::Last()
{
    if (!Active())
        return;
    PostPendingEdit();
    AtEof = true;
    AtBof = Visible.empty();
    MoveTo(int(Visible.size()) - 1);
}

int TCachedDataSet::MoveBy(int distance)
{
    if (!Active())
        return 0;
    PostPendingEdit();
    if (Visible.empty()) {
        AtBof = AtEof = true;
        return 0;
    }
    // E.g. 5 rows, cursor 3, distance 4: target 7, reached 4, AtEof set, moved 1. Distance 0
    // clears both flags.
    const int target = Cursor + distance;
    const int last = int(Visible.size()) - 1;
    const int reached = std::clamp(target, 0, last);
    AtEof = distance > 0 && target > last;
    AtBof = distance < 0 && target < 0;
    if (distance > 0 && !AtEof)
        AtBof = false;
    if (distance < 0 && !AtBof)
        AtEof = false;
    const int moved = reached - Cursor;
    // Without an actual move, no scroll signals are sent.
    if (moved != 0)
        MoveTo(reached);
    return moved;
}

void TCachedDataSet::Next()
{
    MoveBy(1);
}

void TCachedDataSet::Prior()
{
    MoveBy(-1);
}

void TCachedDataSet::SetRecNo(int recNo)
{
    if (!Active() || Visible.empty())
        return;
    // The requested number is clamped to 1 through the row count, e.g. 0 with 10 rows goes to 1,
    // and the move is made relative to RecNo().
    MoveBy(std::clamp(recNo, 1, int(Visible.size())) - RecNo());
}

// ---------------------------------------------------------------- editing

void TCachedDataSet::Edit()
{
    // Calling Edit while already editing keeps the current buffer.
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert)
        return;
    if (CurrentState != TDataSetState::Browse || Cursor < 0)
        throw EDatabaseError(QStringLiteral("%1: cannot edit, no current row").arg(DataSetName));
    // The buffer starts as a copy of the row, placeholders included.
    EditBuffer = Visible[Cursor]->Values;
    SetState(TDataSetState::Edit);
}

void TCachedDataSet::SetFieldValue(int field, const QVariant &value)
{
    if (CurrentState != TDataSetState::Edit && CurrentState != TDataSetState::Insert)
        throw EDatabaseError(QStringLiteral("%1 is not in edit mode").arg(DataSetName));
    if (field < 0 || field >= FieldDefs.size())
        throw EDatabaseError(QStringLiteral("%1: no field %2").arg(DataSetName).arg(field));
    QVariant stored = value;
    if (FieldDefs[field].Kind == TFieldKind::TextBlob && value.isValid()) {
        // A byte array is taken as already encoded; anything else is encoded from its string form.
        const QByteArray bytes = value.typeId() == QMetaType::QByteArray
                                     ? value.toByteArray()
                                     : EncodeStoredText(value.toString());
        // An emptied memo leaves no text at all, as a row that never had one.
        stored = bytes.isEmpty() ? QVariant() : QVariant(bytes);
    }
    EditBuffer[field] = stored;
}

void TCachedDataSet::Post()
{
    AssertOwnThread();
    if (CurrentState != TDataSetState::Edit && CurrentState != TDataSetState::Insert)
        return;
    // UpdateRecord is emitted while the state is still Edit or Insert, so a handler can still set
    // fields in EditBuffer.
    emit UpdateRecord(this);
    TRecord *r = Visible[Cursor];
    if (CurrentState == TDataSetState::Edit) {
        // An unchanged buffer commits nothing: the row stays Unmodified and Pending is untouched.
        if (EditBuffer != r->Values) {
            // The record leaves Lookup before its values change and is re-added afterwards, so the
            // lookup follows the new values.
            if (Lookup)
                Lookup->Remove(r);
            // Original is saved only on the first modification, so it always holds the values as
            // loaded.
            if (r->Status == TUpdateStatus::Unmodified) {
                r->Original = std::make_unique<TRow>(std::move(r->Values));
                r->Status = TUpdateStatus::Modified;
            }
            r->Values = std::move(EditBuffer);
            // A changed row keeps its on-demand values in memory until it is saved:
            // should another client delete it from the file meanwhile, saving stores
            // it again whole. One that cannot be read now is read when it is written.
            for (int f = 0; f < int(r->Values.size()); ++f) {
                if (r->Values[f].typeId() != qMetaTypeId<TStoredValue>())
                    continue;
                try {
                    // A read that fails leaves the placeholder in place.
                    r->Values[f] = ReadStoredAt(Cursor, f);
                } catch (const EDatabaseError &) {
                }
            }
            if (Lookup)
                Lookup->Add(r);
            Pending = true;
        }
    } else {
        // Insert: the row was appended with its values; they may have been changed.
        if (Lookup)
            Lookup->Remove(r);
        r->Values = std::move(EditBuffer);
        if (Lookup)
            Lookup->Add(r);
        Pending = true;
    }
    EditBuffer.clear();
    SetState(TDataSetState::Browse);
    // RowChanged is emitted even when the buffer matched the row.
    RowValuesChanged(Cursor);
}

void TCachedDataSet::RowValuesChanged(int row)
{
    // While the controls are suspended the views learn of it with the one reset at
    // the outermost resume.
    if (NotifyStructural()) {
        emit RowChanged(row);
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::Cancel()
{
    // Cancelling an edit leaves the row's values untouched.
    if (CurrentState == TDataSetState::Edit) {
        EditBuffer.clear();
        SetState(TDataSetState::Browse);
        if (ControlsDisableCount == 0)
            emit CurrentRowChanged(Cursor);
    } else if (CurrentState == TDataSetState::Insert) {
        // The appended row was never posted: it goes away.
        EditBuffer.clear();
        // Cancelling an insert removes the appended record from both lists.
        TRecord *r = Visible[Cursor];
        const int row = Cursor;
        const bool fine = NotifyStructural();
        if (fine)
            emit RowAboutToBeRemoved(row);
        if (Lookup)
            Lookup->Remove(r);
        Visible.erase(Visible.begin() + row);
        Records.erase(std::find_if(Records.begin(), Records.end(),
                                   [r](const auto &p) { return p.get() == r; }));
        if (Lookup)
            Lookup->PositionsDirty = true;
        SetState(TDataSetState::Browse);
        if (fine)
            emit RowRemoved(row);
        // The cursor keeps the same index, clamped, so removing the last row moves it to the
        // previous one.
        MoveTo(row);
    }
}

void TCachedDataSet::Delete(const QString &note)
{
    if (!Active() || Cursor < 0)
        return;
    // Deleting during an insert is the same as cancelling it.
    if (CurrentState == TDataSetState::Insert) {
        Cancel();
        return;
    }
    // A pending edit is dropped, not posted, before the row is deleted.
    if (CurrentState == TDataSetState::Edit)
        Cancel();
    const int row = Cursor;
    TRecord *r = Visible[row];
    const bool fine = NotifyStructural();
    if (fine)
        emit RowAboutToBeRemoved(row);
    if (Lookup) {
        Lookup->Remove(r);
        Lookup->PositionsDirty = true;
    }
    Visible.erase(Visible.begin() + row);
    if (r->Status == TUpdateStatus::Inserted) {
        // Never written: it vanishes without trace, and with it the need to save
        // when it was the only change.
        Records.erase(std::find_if(Records.begin(), Records.end(),
                                   [r](const auto &p) { return p.get() == r; }));
        // E.g. when this insertion was the only change, Pending becomes false again.
        Pending = std::any_of(Records.begin(), Records.end(),
                              [](const auto &p) { return p->Status != TUpdateStatus::Unmodified; });
    } else {
        // The record stays in Records, marked Deleted with its note, so a save can still remove
        // it.
        r->Status = TUpdateStatus::Deleted;
        r->Note = EncodeStoredText(note);
        Pending = true;
    }
    if (fine)
        emit RowRemoved(row);
    AtEof = Visible.empty();
    AtBof = Visible.empty();
    MoveTo(row);
}

void TCachedDataSet::AppendRow(const TRow &values)
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1 is not open").arg(DataSetName));
    PostPendingEdit();
    auto rec = std::make_unique<TRecord>();
    rec->Values = values;
    // The given values are padded or cut to the field count.
    rec->Values.resize(FieldDefs.size());
    rec->Status = TUpdateStatus::Inserted;
    TRecord *r = rec.get();
    const int row = int(Visible.size());
    const bool fine = NotifyStructural();
    if (fine)
        emit RowAboutToBeInserted(row);
    Records.push_back(std::move(rec));
    Visible.push_back(r);
    r->Position = row; // appending never shifts the others
    if (fine)
        emit RowInserted(row);
    // The row passes through the Insert state so that Post's UpdateRecord handlers can fill fields
    // before it is committed.
    EditBuffer = r->Values;
    Cursor = row;
    AtBof = false;
    AtEof = false;
    SetState(TDataSetState::Insert);
    Scrolled();
    // The new row is posted at once, leaving the set in Browse with Pending set.
    Post();
}

// ---------------------------------------------------------------- suspension

void TCachedDataSet::DisableControls()
{
    // Calls nest; only the outermost EnableControls resumes the views.
    ++ControlsDisableCount;
}

void TCachedDataSet::EnableControls()
{
    // An EnableControls without a matching disable is ignored.
    if (ControlsDisableCount == 0)
        return;
    if (--ControlsDisableCount > 0)
        return;
    // The reset announced by NotifyStructural during the suspension is completed here, once.
    if (ResetPending) {
        ResetPending = false;
        emit RowsReset();
    }
    emit CurrentRowChanged(Cursor);
}

void TCachedDataSet::DisableScrollEvents()
{
    ++ScrollDisableCount;
}

void TCachedDataSet::EnableScrollEvents()
{
    // The counter never goes below zero.
    if (ScrollDisableCount > 0)
        --ScrollDisableCount;
}
