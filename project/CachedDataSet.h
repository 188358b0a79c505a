#pragma once

// An in-memory data set over one table: every row of the table is read once, the
// user's and the import's changes are kept in memory with a change mark per row
// until they are applied to the file or cancelled. The data set knows no widget: an
// item model and the memo binders of the main window sit on its signals.

#include "project/FieldDisplay.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

enum class TFieldKind
{
    Integer,  // qint32 (QVariant int)
    DateTime, // TDateTime (QVariant double)
    Blob,     // raw bytes (QVariant QByteArray)
    TextBlob, // Windows-1251 bytes in the file, QString in the program
    String,   // CHAR/VARCHAR, trailing blanks removed on reading
};

struct TFieldDef
{
    QString Name{}; // column name in the table
    TFieldKind Kind = TFieldKind::Integer;
    QString DisplayLabel{};  // column title in the list ("Дата"), empty when never shown
    int DisplayWidth = 0;    // in characters
    QString DisplayFormat{}; // "dd.mm.yyyy", "hh:mm:ss" for date-times
    bool ReadOnly = false;   // for the user's controls only
    bool Visible = false;    // shown in the result list
    // Not kept in memory for rows read from the file: the value is read from the file,
    // by the row's key, when it is asked for. Rows not yet saved hold it in memory.
    bool OnDemand = false;
};

// The value of an on-demand field of a row while it lies in the file only.
struct TStoredValue
{
    bool operator==(const TStoredValue &) const = default;
};
Q_DECLARE_METATYPE(TStoredValue)

enum class TDataSetState
{
    Inactive,
    Browse,
    Edit,
    Insert,
};

enum class TUpdateStatus
{
    Unmodified,
    Modified,
    Inserted,
    Deleted,
};

class TCachedDataSet;

// How a data set reaches its table: the data module supplies the statements on the
// open connection. Each call may throw EDatabaseError.
class TDataSetProvider
{
public:
    using TRow = std::vector<QVariant>; // one value per field, in field order; null = QVariant()

    // Whether two values of a field are the same as stored: an empty text blob reads as
    // no text, both mean a row without a comment.
    static bool SameStoredValue(const QVariant &a, const QVariant &b)
    {
        const bool aEmpty = !a.isValid() || a.isNull() || a.toByteArray().isEmpty();
        const bool bEmpty = !b.isValid() || b.isNull() || b.toByteArray().isEmpty();
        if (aEmpty || bEmpty)
            return aEmpty == bEmpty;
        return a == b;
    }

    virtual ~TDataSetProvider() = default;
    // False while the table cannot be reached (a project on a server whose connection
    // is gone): every call below then throws EDisconnected, and the data set works
    // from what it holds.
    virtual bool Connected() const { return true; }
    // Every row; on-demand fields come as TStoredValue.
    virtual std::vector<TRow> FetchAll() = 0;
    // The row as stored now, looked up by key; false when it is gone. On-demand fields
    // come as TStoredValue.
    virtual bool Refetch(const QVariant &key, TRow &row) = 0;
    // The value of on-demand field `field` stored now in the row with `key`. `listed`
    // is the row as the data set holds it: when the stored row is gone, or no longer
    // holds that row's read-only values, this throws EDatabaseError rather than give
    // the value of another row. `spare` is storage the data set no longer needs: a
    // binary value may be read into it rather than into memory allocated afresh.
    virtual QVariant ReadOnDemand(const QVariant &key, int field, const TRow &listed,
                                  QByteArray spare) = 0;
    // How many rows one ReadOnDemandBlock may ask for; 1: values are read one row at a
    // time by ReadOnDemand only.
    virtual int OnDemandBlockSize() const { return 1; }
    // The values of on-demand field `field` of several rows in one read, by key (each
    // with the row as the data set holds it). A row that is gone or no longer holds the
    // listed values is left out of the answer: ReadOnDemand on it says why.
    using TKeyedRows = std::vector<std::pair<QVariant, const TRow *>>;
    virtual std::map<std::int64_t, QVariant> ReadOnDemandBlock(int field, const TKeyedRows &rows)
    {
        (void)field;
        (void)rows;
        return {};
    }
    virtual void Insert(const TRow &row) = 0;
    virtual void Update(const QVariant &oldKey, const TRow &row) = 0;
    // `note`: why the row goes (Windows-1251 bytes, may be empty), for the project's
    // change journal.
    virtual void Delete(const QVariant &oldKey, const QByteArray &note) = 0;

    // Checks made while saving, before a row is written, so that several programs
    // working on one project neither store a result twice nor overwrite each other.
    // A new row: true when the table holds the same entry already (stored by someone
    // else since the rows were read); `stored` is then that row as stored.
    virtual bool FindStored(const TRow &row, TRow &stored)
    {
        (void)row;
        (void)stored;
        return false;
    }
    enum class TStoredState
    {
        Same,    // as read: the change may be written
        Changed, // changed by someone else; `original` now holds the stored values
        Gone,    // deleted by someone else
    };
    // A changed or deleted row: compares the values it had when read with the stored ones.
    virtual TStoredState CheckStored(const QVariant &key, TRow &original)
    {
        (void)key;
        (void)original;
        return TStoredState::Same;
    }

    // Writing several rows per statement (a project on a server, where each statement
    // costs a round trip). The most rows one call below takes; 1: rows are written
    // one at a time by the calls above only.
    virtual int WriteBlockSize() const { return 1; }
    // Inserts the first rows of `rows` (at least one) in one statement, all or none:
    // after an error none of them is stored. Returns how many it took.
    virtual std::size_t InsertMany(const std::vector<const TRow *> &rows)
    {
        Insert(*rows.front());
        return 1;
    }
    // Updates the first rows (by their old keys) as Update does, in one statement, all
    // or none; the rows' images, which never change once a row is made, stay as stored.
    // Returns how many it took.
    using TKeyedUpdates = std::vector<std::pair<QVariant, const TRow *>>;
    virtual std::size_t UpdateMany(const TKeyedUpdates &rows)
    {
        Update(rows.front().first, *rows.front().second);
        return 1;
    }
    // CheckStored of several rows in one read, in their order.
    using TKeyedOriginals = std::vector<std::pair<QVariant, TRow *>>;
    virtual std::vector<TStoredState> CheckStoredMany(const TKeyedOriginals &rows)
    {
        std::vector<TStoredState> states;
        for (const auto &[key, original] : rows)
            states.push_back(CheckStored(key, *original));
        return states;
    }
    // Refetch of several rows in one read, by key; a key not found is left out.
    virtual std::map<std::int64_t, TRow> RefetchMany(const std::vector<QVariant> &keys)
    {
        std::map<std::int64_t, TRow> rows;
        for (const QVariant &key : keys) {
            TRow row;
            if (Refetch(key, row))
                rows[key.toLongLong()] = std::move(row);
        }
        return rows;
    }
};

// A row that someone else changed or deleted since it was read: not written, its
// change kept.
struct TApplyConflict
{
    TDataSetProvider::TRow Values; // the row as the user has it
    bool Gone = false;             // deleted by someone else (else: changed)
    bool Deleting = false;         // the user deleted the row (else: changed it)
    // Gone, and this client never read all of it (an image read on demand): it cannot
    // be stored again, the other client's deletion stands.
    bool Lost = false;

    // The user changed the row (or typed text into a new row that someone else stored
    // with text of its own); someone else changed it.
    static TApplyConflict ChangedElsewhere(TDataSetProvider::TRow values)
    {
        return {std::move(values), false, false, false};
    }
    // The user deleted the row; someone else changed it.
    static TApplyConflict DeletedHereChangedElsewhere(TDataSetProvider::TRow values)
    {
        return {std::move(values), false, true, false};
    }
    // The user changed the row; someone else deleted it. `lost`: see Lost.
    static TApplyConflict GoneElsewhere(TDataSetProvider::TRow values, bool lost)
    {
        return {std::move(values), true, false, lost};
    }
};

class TCachedDataSet : public QObject
{
    Q_OBJECT

    struct TRecord;

public:
    using TRow = TDataSetProvider::TRow;

    TCachedDataSet(const QString &name, QList<TFieldDef> fields, int keyField,
                   QObject *parent = nullptr);
    ~TCachedDataSet() override;

    // --- fields
    const QList<TFieldDef> &Fields() const { return FieldDefs; }
    int FieldCount() const { return int(FieldDefs.size()); }
    int FieldIndex(const QString &name) const; // -1 when there is no such field
    int KeyField() const { return KeyFieldIndex; }

    // --- opening, closing (the data module drives these)
    void Open(TDataSetProvider *provider); // reads every row; cursor on the first row
    void Close();                          // drops cached changes and an unposted edit
    bool Active() const { return State() != TDataSetState::Inactive; }
    TDataSetState State() const { return CurrentState; }

    // --- rows visible to the user (rows marked deleted are hidden). Row numbers given
    // to Value/DisplayText/UpdateStatus are 0-based positions in the list.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    int CurrentRow() const { return Cursor; } // 0-based, -1 when empty or inactive
    int RecNo() const { return Cursor + 1; }  // 1-based, 0 when empty
    bool Bof() const { return AtBof; }
    bool Eof() const { return AtEof; }

    // Current value of a field of a row: the posted cached value, or the edit buffer
    // for the current row while it is being edited. A TextBlob field reads as QString,
    // a null value as an invalid QVariant. An on-demand field of a row in the file is
    // read from the file now (or from a small cache of recent reads) and may throw
    // EDatabaseError.
    QVariant Value(int row, int field) const;
    // What Value() and DisplayText() give for a row that stores `stored` in `field` (a
    // row as a provider reads it), without a row of this data set.
    QVariant ValueOf(int field, const QVariant &stored) const;
    QString DisplayTextOf(int field, const QVariant &stored) const;
    // True when the value of `field` of `row` lies in the file only and Value() would
    // read it.
    bool IsStoredOnly(int row, int field) const;
    // Reads the values of `field` that lie in the file only for the given rows ahead
    // of asking for them, as many rows per read as the provider takes (a server
    // project), so that Value() then finds them kept. At most two blocks are kept:
    // walk a long list a block at a time. Throws EDatabaseError.
    void ReadAhead(const std::vector<int> &rows, int field) const;
    // The key under which `row` is stored in the file (invalid for a row not saved).
    QVariant StoredKey(int row) const;
    QVariant FieldValue(int field) const; // of the current row
    QVariant FieldValue(const QString &name) const;
    // Text as the list shows it: date-times through their display format, numbers in
    // decimal, null as empty text.
    QString DisplayText(int row, int field) const;
    TUpdateStatus UpdateStatus(int row) const;
    bool UpdatesPending() const { return Pending; }

    // --- cursor. Each move that changes the row emits AfterScroll unless scroll
    // events are suspended. Moving posts a pending edit first.
    void First();
    void Last();
    void Next();  // past the last row sets Eof
    void Prior(); // before the first row sets Bof
    int MoveBy(int distance);
    void SetRecNo(int recNo); // 1-based

    // --- editing
    void Edit();                                          // browse -> edit on the current row
    void SetFieldValue(int field, const QVariant &value); // in edit/insert state
    void Post();                                          // edit/insert -> browse, into the cache
    void Cancel();                                        // drops the edit buffer
    // Cached deletion of the current row; `note` says why (the journal keeps it when
    // the deletion is saved).
    void Delete(const QString &note = QString());
    // Appends a row in the insert state with the given values (key included),
    // posts it and leaves the cursor on it.
    void AppendRow(const TRow &values);

    // --- cached changes
    // A save in two steps, so that the marks follow what the file holds. WriteUpdates
    // writes every marked row in list order through the provider (re-reading each
    // inserted or updated row) and records the rows written in `batch`, changing no
    // mark; on an error `batch` holds the rows written before it and the error
    // propagates. ConfirmUpdates then clears the marks of the rows in `batch`, once
    // their writing has been committed. A batch that is never confirmed (its writing
    // was rolled back) leaves every row as it was.
    // A new row the table held already is taken as stored (AlreadyStored); a
    // changed or deleted row that someone else changed meanwhile is not written and
    // keeps its mark (Conflicts); its values as read become the stored ones
    // (KeepStoredOriginals), so that writing it again succeeds.
    // WriteUpdates is the engine's work and may run on the server worker's thread: it
    // only reads the data set (an edit is posted before, on the data set's thread) and
    // reads on-demand values from the file, not from the cache the window's reads use.
    // Everything that changes the data set happens in ConfirmUpdates and
    // KeepStoredOriginals, on the data set's thread, once the work has ended.
    class TUpdateBatch
    {
    public:
        int Count() const { return Written; }
        int AlreadyStored = 0;
        std::vector<TApplyConflict> Conflicts;

    private:
        friend class TCachedDataSet;
        struct TWritten
        {
            const TRecord *Record = nullptr;
            bool Deleted = false;
            bool Refetched = false;
            TRow Stored;
            QVariant Key;
            bool Revived = false; // changed here, deleted there: to be stored anew
            bool Lost = false;    // deleted there and not whole here: leaves the list
            // New here, stored there with text of its own: takes the stored row with
            // this row's text as a change of it (`Theirs` as read).
            bool KeepText = false;
            TRow Theirs;
        };
        // A row written (or deleted) in the file.
        void AddWritten(TWritten w)
        {
            Rows.push_back(std::move(w));
            ++Written;
        }
        std::vector<TWritten> Rows;
        int Written = 0;
        // Rows someone else changed: the stored values they were checked against.
        std::vector<std::pair<const TRecord *, TRow>> StoredOriginals;
    };
    void WriteUpdates(TUpdateBatch &batch) const;
    void ConfirmUpdates(TUpdateBatch &batch);
    // The stored values the checks of `batch` found for rows someone else changed
    // become those rows' originals (whether or not the writing was committed).
    void KeepStoredOriginals(TUpdateBatch &batch);
    // Rows WriteUpdates would write now (inserted, modified and deleted), an edit in
    // progress not counted.
    int PendingUpdateCount() const;
    // Puts back the file's content: inserted rows vanish, deleted and modified rows
    // return to the values read.
    void CancelUpdates();
    // Reads the current row again from the file (keeps the cached values when the
    // row is not in the file yet, or the file cannot be reached now).
    void RefreshCurrentRow();

    // Orders the visible rows by the given fields, each ascending; a null value sorts
    // before any value. No change mark is set.
    void SortBy(const QList<int> &fields);

    // --- exact lookup on two fields (a date-time or integer each), kept in step with
    // the cached rows so that a duplicate test costs O(1). Rows with a null or NaN
    // value in either field are never found.
    void SetLookupFields(int first, int second);
    // List position of the first visible row holding both values, or -1.
    int Locate(const QVariant &first, const QVariant &second) const;

    // --- suspension, both nesting
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return ControlsDisableCount > 0; }
    void DisableScrollEvents();
    void EnableScrollEvents();
    bool ScrollEventsDisabled() const { return ScrollDisableCount > 0; }

    // The data set changes, and tells its views, on the thread it belongs to (the
    // window's) only: the work of a save on the server worker's thread only reads it.
    // Its views check it too.
    void AssertOwnThread() const
    {
        Q_ASSERT_X(QThread::currentThread() == thread(), "TCachedDataSet",
                   "changed or notifying off the thread it belongs to");
    }

    // Raw stored row, for the data module's own bookkeeping.
    const TRow &RowValues(int row) const;

    // How many on-demand values are kept after reading (most recent first).
    static constexpr int StoredValueCacheSize = 8;

signals:
    // After every cursor move while scroll events are live.
    void AfterScroll(TCachedDataSet *dataSet);
    void StateChanged(TCachedDataSet *dataSet, TDataSetState state);
    // Emitted at the start of Post so that controls in edit write their text through
    // SetFieldValue before the row is stored.
    void UpdateRecord(TCachedDataSet *dataSet);

    // Notifications for views (suppressed while controls are disabled: the first
    // change then emits RowsAboutToBeReset and the outermost EnableControls emits
    // RowsReset). Row numbers are list positions.
    void RowsAboutToBeReset();
    void RowsReset();
    void RowAboutToBeInserted(int row);
    void RowInserted(int row);
    void RowAboutToBeRemoved(int row);
    void RowRemoved(int row);
    void RowChanged(int row);
    // The current row changed or its values changed: memos reload. Also emitted at
    // the outermost EnableControls so linked controls redraw from the current row.
    void CurrentRowChanged(int row);

private:
    struct TLookup;

    void SetState(TDataSetState state);
    void MoveTo(int row, bool fireScroll = true);
    void PostPendingEdit();
    void Scrolled();
    void NotifyReset();
    void RowValuesChanged(int row);
    bool NotifyStructural();
    void RebuildVisible();
    // The save phase, one function for each kind of change (CachedDataSetSave.cpp).
    // They only read the data set (see TUpdateBatch).
    void WriteDeleted(const TRecord &r, TUpdateBatch &batch) const;
    void WriteInserted(const TRecord &r, TUpdateBatch &batch) const;
    void WriteAlreadyStored(const TRecord &r, TRow existing, TUpdateBatch &batch) const;
    void WriteModified(const TRecord &r, TUpdateBatch &batch) const;
    // Whether `stored` holds every value of `mine` (the images aside).
    bool HoldsChange(const TRow &stored, const TRow &mine) const;
    void WriteGone(const TRecord &r, TUpdateBatch &batch) const;
    // Several inserted or modified rows in as few statements as the provider takes;
    // when a block is refused, its rows are written one at a time as above.
    void WriteInsertedBlock(const std::vector<const TRecord *> &rows, TUpdateBatch &batch) const;
    void WriteModifiedBlock(const std::vector<const TRecord *> &rows, TUpdateBatch &batch) const;
    // The rows just written, read back by key in one read.
    void AddWrittenBlock(const std::vector<const TRecord *> &rows, TUpdateBatch &batch) const;
    // The values `r` was read with (what the file held then), as the checks compare.
    static const TRow &ReadValues(const TRecord &r);
    QVariant KeyOf(const TRow &values) const;

    const QVariant &Stored(int row, int field) const; // row and field in range
    // `r` with its on-demand values read from the file (not through the cache: the
    // save's work may run on another thread than the window's reads).
    TRow WithStoredValues(const TRecord &r) const;
    QVariant ReadStored(const TRecord &r, int field) const;
    // Value() of a row whose value lies in the file: with the rows after it in one
    // read where the provider takes blocks.
    QVariant ReadStoredAt(int row, int field) const;
    // Whether the cache holds the value (then in `value`, when given), which becomes the
    // most recent.
    bool KeptStored(const QVariant &key, int field, QVariant *value = nullptr) const;
    void KeepStored(const QVariant &key, int field, QVariant value) const;
    std::size_t StoredCacheLimit() const;
    // The oldest kept value when the cache is full, taken out of it: its bytes, if it
    // is binary, for the next read to reuse.
    QByteArray TakeOldestStored() const;
    // The rows of `rows` whose `field` lies in the file and is not kept, in blocks.
    void ReadStoredBlocks(const std::vector<int> &rows, int field) const;
    void DropStoredCache() const;

    QString DataSetName;
    QList<TFieldDef> FieldDefs;
    int KeyFieldIndex = -1;
    TDataSetProvider *Provider = nullptr;
    TDataSetState CurrentState = TDataSetState::Inactive;
    std::vector<std::unique_ptr<TRecord>> Records; // list order, deleted rows included
    std::vector<TRecord *> Visible;                // list order, without deleted rows
    int Cursor = -1;
    bool AtBof = true;
    bool AtEof = true;
    bool Pending = false;
    TRow EditBuffer;
    int ControlsDisableCount = 0;
    int ScrollDisableCount = 0;
    bool ResetPending = false;
    std::unique_ptr<TLookup> Lookup;
    struct TStoredCacheEntry
    {
        QVariant Key;
        int Field;
        QVariant Value;
    };
    // The values read on demand are kept by const reads, which the engine's work may
    // make on the server worker's thread (an image, a block read ahead) while the
    // window paints: the cache has a lock of its own.
    mutable std::mutex StoredCacheMutex;
    mutable std::vector<TStoredCacheEntry> StoredCache; // most recent first
    mutable std::atomic<int> LastStoredRow = -2;        // the row ReadStoredAt read last
};
