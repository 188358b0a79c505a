#pragma once

// How the data module's data sets reach their tables in the project file: each
// statement prepared once per connection, values in the data set's field order, the
// checks that keep several programs on one project from overwriting each other.

#include "project/CachedDataSet.h"
#include "project/ChangeJournal.h"
#include "project/DatabaseError.h"
#include "project/FbApi.h"
#include "project/FbTimestamp.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

// Reads and writes one table for a data set, with statements prepared once per
// connection. Values travel in the data set's field order.
class TTableProvider : public TDataSetProvider
{
public:
    TTableProvider(qelfb::Transaction &transaction, QString table, QString orderBy,
                   QList<TFieldDef> fields, int keyField)
        : Tr(&transaction), Table(std::move(table)), OrderBy(std::move(orderBy)),
          Fields(std::move(fields)), Key(keyField)
    {}

    // The connection is gone: its statements go with it, and nothing is read or
    // written until Rebind gives a new one (a call then throws EDisconnected rather
    // than touch what the lost connection left behind).
    virtual void Forget()
    {
        Tr = nullptr;
        // Also the on-demand reads: a statement of a connection that is gone must not
        // be used after connecting again.
        OnDemand.clear();
        BlockSt.clear();
        RefetchSt.reset();
        InsertSt.reset();
        UpdateSt.reset();
        InsertInlineSt.reset();
        UpdateInlineSt.reset();
        BlockWriteSt.clear();
        CheckManySt.reset();
        RefetchManySt.reset();
        DeleteSt.reset();
        DeleteNotedSt.reset();
        CheckSt.reset();
        FindSt.reset();
    }
    // The connection was made again: statements are prepared anew on it.
    void Rebind(qelfb::Transaction &transaction)
    {
        Forget();
        Tr = &transaction;
    }
    bool Connected() const override { return Tr != nullptr; }

    // The entry that identifies a row besides its key (a result's date-time and
    // number); FindStored looks new rows up by it.
    void SetNaturalKey(int first, int second) { Natural = {first, second}; }

    // Whether other programs may write the table meanwhile (a project on a server).
    // A local file is the engine's alone while it is open: nothing needs checking.
    void SetShared(bool shared) { Shared = shared; }
    // One more value read with the rows (the same in each), so that what the opening
    // wants to know of the file besides this table costs no statement of its own; its
    // value after FetchAll (none without rows).
    void SetRowProbe(const QString &expression) { Probe = expression; }
    std::optional<std::int64_t> ProbeValue() const { return ProbeResult; }
    // Whether the project keeps a change journal (a deletion then carries its reason).
    void SetJournaled(bool journaled) { Journaled = journaled; }
    // A save begins (under the save lock): the entries stored are looked up afresh.
    void BeginSave()
    {
        StoredEntries.reset();
        InsertRefused = false;
    }

    bool FindStored(const TRow &row, TRow &stored) override
    {
        if (!Shared || Natural.first < 0)
            return false;
        const QVariant &a = row[Natural.first];
        const QVariant &b = row[Natural.second];
        std::uint64_t ka = 0, kb = 0;
        if (!EntryBits(a, ka) || !EntryBits(b, kb))
            return false;
        // One read of the two columns per save answers "not there" for every new row
        // without a query each; a row refused by the table is looked up directly.
        if (!InsertRefused) {
            if (!StoredEntries)
                ReadStoredEntries();
            if (!StoredEntries->contains({ka, kb}))
                return false;
        }
        if (!FindSt) {
            // The same expression as the unique index of projects made on a server, so
            // that the index finds the row; other files are searched without it.
            FindSt = std::make_unique<qelfb::Statement>(
                Transaction(),
                QStringLiteral("SELECT * FROM %1 WHERE CAST(%2 AS VARCHAR(30)) || '/' || %3 "
                               "= CAST(CAST(? AS TIMESTAMP) AS VARCHAR(30)) || '/' || "
                               "CAST(? AS INTEGER)")
                    .arg(Table, Fields[Natural.first].Name, Fields[Natural.second].Name));
            FindColumns = MapColumns(FindSt->Row());
        }
        BindField(FindSt->Params(), 0, Natural.first, a);
        BindField(FindSt->Params(), 1, Natural.second, b);
        auto rs = FindSt->Open();
        const bool found = rs->Next();
        if (found)
            stored = ReadRow(FindSt->Row(), FindColumns);
        rs->Close();
        return found;
    }

    TStoredState CheckStored(const QVariant &key, TRow &original) override
    {
        // Also for a local file: cheap (no image), and an update of a row that is no
        // longer there must not pass for saved.
        if (!key.isValid())
            return TStoredState::Same;
        // Every field but the stored images: those never change after a row is
        // made, and comparing them would read each one back.
        if (!CheckSt) {
            CheckSt = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(CheckList(), Table, Fields[Key].Name));
            CheckColumns = MapColumns(CheckSt->Row(), false);
        }
        CheckSt->Params().SetInt(0, key.toLongLong());
        auto rs = CheckSt->Open();
        if (!rs->Next()) {
            rs->Close();
            return TStoredState::Gone;
        }
        const TStoredState state = CompareStored(CheckSt->Row(), original);
        rs->Close();
        return state;
    }

    // A server project's rows are checked, written and read back a block per
    // statement; a local file's one at a time, as each costs no round trip.
    int WriteBlockSize() const override
    {
        for (const TFieldDef &f : Fields)
            if (f.Kind == TFieldKind::String)
                return 1; // no parameter type to declare for it in a block
        return Shared ? kWriteBlock : 1;
    }

    std::vector<TStoredState> CheckStoredMany(const TKeyedOriginals &rows) override
    {
        if (!Shared)
            return TDataSetProvider::CheckStoredMany(rows);
        if (!CheckManySt) {
            CheckManySt = std::make_unique<qelfb::Statement>(
                Transaction(),
                QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                    .arg(CheckList(), Table, Fields[Key].Name, KeyMarks(kCheckBlock)));
            CheckManyColumns = MapColumns(CheckManySt->Row(), false);
        }
        std::vector<std::int64_t> keys;
        for (const auto &row : rows)
            keys.push_back(row.first.toLongLong());
        std::map<std::int64_t, TRow *> originals;
        for (const auto &[k, original] : rows)
            originals.emplace(k.toLongLong(), original);
        std::map<std::int64_t, TStoredState> found;
        ForKeyBlocks(*CheckManySt, keys, kCheckBlock, [&](const qelfb::Message &msg) {
            const std::int64_t key = msg.GetInt(CheckManyColumns[Key]);
            const auto it = originals.find(key);
            if (it != originals.end() && !found.contains(key))
                found[key] = CompareStored(msg, *it->second, CheckManyColumns);
        });
        std::vector<TStoredState> states;
        for (const auto &row : rows) {
            const auto it = found.find(row.first.toLongLong());
            states.push_back(it == found.end() ? TStoredState::Gone : it->second);
        }
        return states;
    }

    std::map<std::int64_t, TRow> RefetchMany(const std::vector<QVariant> &keys) override
    {
        if (!Shared)
            return TDataSetProvider::RefetchMany(keys);
        if (!RefetchManySt) {
            RefetchManySt = std::make_unique<qelfb::Statement>(
                Transaction(),
                QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                    .arg(ReadList(false), Table, Fields[Key].Name, KeyMarks(kCheckBlock)));
            RefetchManyColumns = MapColumns(RefetchManySt->Row());
        }
        std::vector<std::int64_t> wanted;
        for (const QVariant &key : keys)
            wanted.push_back(key.toLongLong());
        std::map<std::int64_t, TRow> rows;
        ForKeyBlocks(*RefetchManySt, wanted, kCheckBlock, [&](const qelfb::Message &msg) {
            TRow row = ReadRow(msg, RefetchManyColumns);
            rows[row[Key].toLongLong()] = std::move(row);
        });
        return rows;
    }

    std::size_t InsertMany(const std::vector<const TRow *> &rows) override
    {
        return WriteBlock(rows, nullptr);
    }

    std::size_t UpdateMany(const TKeyedUpdates &rows) override
    {
        std::vector<const TRow *> values;
        std::vector<QVariant> keys;
        for (const auto &[key, row] : rows) {
            keys.push_back(key);
            values.push_back(row);
        }
        return WriteBlock(values, &keys);
    }

    // Rows read ahead of opening the data set (a refresh that must not empty it when
    // reading fails): FetchAll hands them over once.
    std::optional<std::vector<TRow>> Prefetched;

    std::vector<TRow> FetchAll() override
    {
        if (Prefetched) {
            std::vector<TRow> rows = std::move(*Prefetched);
            Prefetched.reset();
            return rows;
        }
        ProbeResult.reset();
        if (Shared)
            return FetchInTwo();
        qelfb::Statement st(Transaction(), OrderedSelect(WithProbe(ReadList(false))));
        // Prepared now, so that a table without an on-demand column does not open.
        for (int f = 0; f < Fields.size(); ++f)
            if (Fields[f].OnDemand)
                OnDemandStatement(f);
        const std::vector<int> columns = MapColumns(st.Row());
        std::vector<TRow> rows;
        auto rs = st.Open();
        while (rs->Next()) {
            rows.push_back(ReadRow(st.Row(), columns));
            ReadProbe(st.Row());
        }
        rs->Close();
        return rows;
    }

    // FetchAll of a server project: the list with the blobs' ids only, whose small rows
    // the engine fetches a few hundred at a time, then the blobs that are there, short
    // ones inside the rows of one select of their own (an id that select no longer
    // finds is read as a blob).
    std::vector<TRow> FetchInTwo()
    {
        QStringList names;
        for (const TFieldDef &f : Fields)
            if (!f.OnDemand)
                names << f.Name;
        qelfb::Statement st(Transaction(),
                            OrderedSelect(WithProbe(names.join(QStringLiteral(", ")))));
        for (int f = 0; f < Fields.size(); ++f)
            if (Fields[f].OnDemand)
                OnDemandStatement(f);
        const std::vector<int> columns = MapColumns(st.Row());
        std::vector<TRow> rows;
        std::map<int, std::vector<std::pair<std::size_t, ISC_QUAD>>> blobs; // by field
        auto rs = st.Open();
        while (rs->Next()) {
            const qelfb::Message &msg = st.Row();
            ReadProbe(msg);
            TRow row(Fields.size());
            for (int f = 0; f < Fields.size(); ++f) {
                if (columns[f] < 0)
                    row[f] = QVariant::fromValue(TStoredValue());
                else if (IsInline(f) && !msg.IsNull(columns[f]))
                    blobs[f].emplace_back(rows.size(), msg.GetBlobId(columns[f]));
                else
                    row[f] = ReadField(msg, columns[f], f);
            }
            rows.push_back(std::move(row));
        }
        rs->Close();
        for (const auto &[f, ids] : blobs) {
            qelfb::Statement values(Transaction(),
                                    QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 IS NOT NULL")
                                        .arg(Fields[Key].Name, ColumnOf(f), Table, Fields[f].Name));
            std::map<std::int64_t, QVariant> byKey;
            auto vs = values.Open();
            while (vs->Next())
                byKey[values.Row().GetInt(0)] = ReadField(values.Row(), 1, f);
            vs->Close();
            for (const auto &[row, id] : ids) {
                const auto it = byKey.find(rows[row][Key].toLongLong());
                rows[row][f] = it != byKey.end() ? it->second : qelfb::ReadBlob(Transaction(), id);
            }
        }
        return rows;
    }

    // Every row with every column, on-demand ones included, in FetchAll's order, one
    // at a time.
    void ForEachStoredRow(const std::function<bool(TRow &)> &visit)
    {
        qelfb::Statement st(Transaction(), OrderedSelect(ReadList(true)));
        const std::vector<int> columns = MapColumns(st.Row());
        auto rs = st.Open();
        while (rs->Next()) {
            TRow row = ReadRow(st.Row(), columns);
            if (!visit(row))
                break;
        }
        rs->Close();
    }

    bool Refetch(const QVariant &key, TRow &row) override
    {
        if (!key.isValid())
            return false;
        if (!RefetchSt) {
            RefetchSt = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(ReadList(false), Table, Fields[Key].Name));
            RefetchColumns = MapColumns(RefetchSt->Row());
        }
        RefetchSt->Params().SetInt(0, key.toLongLong());
        auto rs = RefetchSt->Open();
        const bool found = rs->Next();
        if (found)
            row = ReadRow(RefetchSt->Row(), RefetchColumns);
        rs->Close();
        return found;
    }

    QVariant ReadOnDemand(const QVariant &key, int field, const TRow &listed,
                          QByteArray spare) override
    {
        TOnDemand &od = OnDemandStatement(field);
        od.St->Params().SetInt(0, key.toLongLong());
        auto rs = od.St->Open();
        if (!rs->Next())
            throw EDatabaseError(QStringLiteral("В проекте больше нет записи %1 = %2: она удалена "
                                                "другим пользователем.")
                                     .arg(Fields[Key].Name, key.toString()));
        const qelfb::Message &msg = od.St->Row();
        // The row must still be the one the list shows: a stored row whose read-only
        // values differ is another result now, and its value is not this row's.
        if (const int f = ChangedIdentity(od, msg, listed); f >= 0)
            throw EDatabaseError(QStringLiteral("Запись %1 = %2 изменена другим "
                                                "пользователем (%3).")
                                     .arg(Fields[Key].Name, key.toString(), Fields[f].Name));
        const QVariant value = ReadField(msg, 0, field, std::move(spare));
        rs->Close();
        return value;
    }

    // A project on a server reads the on-demand values of a block of rows in one
    // statement, the small ones inside the rows (InlineBytes).
    int OnDemandBlockSize() const override { return Shared ? kOnDemandBlock : 1; }

    std::map<std::int64_t, QVariant> ReadOnDemandBlock(int field, const TKeyedRows &rows) override
    {
        std::map<std::int64_t, QVariant> values;
        TOnDemand &od = BlockSt[field];
        if (!od.St) {
            od.St = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("SELECT %1, %2 FROM %3 WHERE %2 IN (%4)")
                                   .arg(OnDemandColumns(field, od), Fields[Key].Name, Table,
                                        KeyMarks(kOnDemandBlock)));
        }
        std::map<std::int64_t, const TRow *> listed;
        std::vector<std::int64_t> keys;
        for (const auto &[key, row] : rows) {
            listed[key.toLongLong()] = row;
            keys.push_back(key.toLongLong());
        }
        ForKeyBlocks(*od.St, keys, kOnDemandBlock, [&](const qelfb::Message &msg) {
            const auto it = listed.find(msg.GetInt(msg.Count() - 1));
            if (it != listed.end() && ChangedIdentity(od, msg, *it->second) < 0)
                values[it->first] = ReadField(msg, 0, field);
        });
        return values;
    }

    void Insert(const TRow &row) override
    {
        try {
            InsertRow(row);
        } catch (const EDatabaseError &) {
            // Perhaps stored by a program that does not take the save lock: the
            // entries read at the start of the save no longer tell.
            InsertRefused = true;
            throw;
        }
    }

    void InsertRow(const TRow &row)
    {
        const bool inl = FitsInline(row);
        auto &st = inl ? InsertInlineSt : InsertSt;
        if (!st) {
            QStringList names, marks;
            for (int f = 0; f < Fields.size(); ++f) {
                names << Fields[f].Name;
                marks << ValueMark(f, inl);
            }
            st = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(Table, names.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", "))));
        }
        BindRow(st->Params(), row, inl);
        st->Execute();
    }

    void Update(const QVariant &oldKey, const TRow &row) override
    {
        const bool inl = FitsInline(row);
        auto &st = inl ? UpdateInlineSt : UpdateSt;
        if (!st) {
            QStringList sets;
            for (int f = 0; f < Fields.size(); ++f)
                sets << Fields[f].Name + QStringLiteral(" = ") + ValueMark(f, inl);
            st = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                   .arg(Table, sets.join(QStringLiteral(", ")), Fields[Key].Name));
        }
        BindRow(st->Params(), row, inl);
        st->Params().SetInt(int(Fields.size()), oldKey.toLongLong());
        st->Execute();
    }

    void Delete(const QVariant &oldKey, const QByteArray &note) override
    {
        // A project with a change journal keeps the reason of a deletion: the statement
        // leaves it for the journal's trigger.
        const bool noted = Journaled && !note.isEmpty();
        auto &st = noted ? DeleteNotedSt : DeleteSt;
        if (!st)
            st = std::make_unique<qelfb::Statement>(
                Transaction(),
                noted ? JournalDeleteSql(Table, Fields[Key].Name)
                      : QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Table, Fields[Key].Name));
        st->Params().SetInt(0, oldKey.toLongLong());
        if (noted)
            st->Params().SetText(1, note.left(kJournalReasonBytes));
        st->Execute();
    }

private:
    // Rows checked, written or read back per statement on a server.
    static constexpr int kWriteBlock = 64;
    // What one statement's parameters of a block write may take (the engine's limit for
    // a message is 64 KiB).
    static constexpr int kMessageBytes = 60000;

    // Every field but the stored images (CheckStored compares them).
    QString CheckList() const
    {
        QStringList names;
        for (int f = 0; f < Fields.size(); ++f)
            if (Fields[f].Kind != TFieldKind::Blob)
                names << ColumnOf(f);
        return names.join(QStringLiteral(", "));
    }
    TStoredState CompareStored(const qelfb::Message &msg, TRow &original)
    {
        return CompareStored(msg, original, CheckColumns);
    }
    // The stored row in `msg` against `original`, which takes the stored values when
    // they differ.
    TStoredState CompareStored(const qelfb::Message &msg, TRow &original,
                               const std::vector<int> &columns)
    {
        TStoredState state = TStoredState::Same;
        for (int f = 0; f < Fields.size(); ++f) {
            if (Fields[f].Kind == TFieldKind::Blob)
                continue;
            const QVariant now = ReadField(msg, columns[f], f);
            if (!SameStoredValue(now, original[f])) {
                original[f] = now;
                state = TStoredState::Changed;
            }
        }
        return state;
    }

    // The parameters of a block of `count` keys: "?, ?, ...".
    static QString KeyMarks(int count)
    {
        QStringList marks;
        for (int i = 0; i < count; ++i)
            marks << QStringLiteral("?");
        return marks.join(QStringLiteral(", "));
    }
    // Runs `st`, whose parameters are a block of `block` keys (KeyMarks), for `keys` a
    // block at a time (the places left over repeat the block's first key), visiting
    // every row.
    void ForKeyBlocks(qelfb::Statement &st, const std::vector<std::int64_t> &keys, int block,
                      const std::function<void(const qelfb::Message &)> &visit)
    {
        const auto size = std::size_t(block);
        for (std::size_t at = 0; at < keys.size(); at += size) {
            const std::size_t end = std::min(keys.size(), at + size);
            for (std::size_t i = 0; i < size; ++i)
                st.Params().SetInt(int(i), keys[at + i < end ? at + i : at]);
            auto rs = st.Open();
            while (rs->Next())
                visit(st.Row());
            rs->Close();
        }
    }

    // What the rows of one EXECUTE BLOCK write: the fields (all but the images in an
    // update by key) and the declared length of each blob parameter.
    struct TBlockShape
    {
        bool Update = false;
        std::vector<int> FieldsWritten;
        std::map<int, int> Lengths; // of the blob parameters, by field

        int LengthOf(int f) const
        {
            const auto it = Lengths.find(f);
            return it == Lengths.end() ? 0 : it->second;
        }
    };

    // How many of the first rows of `rows` one block of `shape` holds: as many as its
    // parameters hold within kMessageBytes, each blob no longer than a parameter takes.
    // Sets the blob parameters' lengths (the longest of the block, rounded up, so that
    // the statements repeat). 0: the first row goes alone.
    std::size_t RowsInBlock(const std::vector<const TRow *> &rows, TBlockShape &shape) const
    {
        auto rowBytes = [&](const std::map<int, int> &l) {
            int bytes = shape.Update ? 8 : 0;
            for (int f : shape.FieldsWritten)
                bytes += 8 + (IsInline(f) ? l.at(f) + 2 : 8);
            return bytes;
        };
        std::size_t n = 0;
        for (; n < rows.size() && n < std::size_t(kWriteBlock); ++n) {
            std::map<int, int> next = shape.Lengths;
            bool fits = true;
            for (int f : shape.FieldsWritten) {
                if (!IsInline(f))
                    continue;
                const QVariant &v = (*rows[n])[f];
                const int length =
                    v.typeId() == qMetaTypeId<TStoredValue>() ? 0 : int(v.toByteArray().size());
                fits = fits && length <= InlineBytes(Fields[f].Kind);
                next[f] = std::max({next[f], 1024, (length + 1023) / 1024 * 1024});
            }
            if (!fits || (n > 0 && int(n + 1) * rowBytes(next) > kMessageBytes))
                break;
            shape.Lengths = std::move(next);
        }
        return n;
    }

    static QString BlockParamType(TFieldKind kind, int length)
    {
        switch (kind) {
        case TFieldKind::Integer:
            return QStringLiteral("INTEGER");
        case TFieldKind::DateTime:
            return QStringLiteral("TIMESTAMP");
        default:
            return QStringLiteral("VARCHAR(%1) CHARACTER SET OCTETS").arg(length);
        }
    }

    // The statement that writes `n` rows of `shape`, their parameters in row order
    // (each row's key last in an update).
    QString BlockSql(std::size_t n, const TBlockShape &shape) const
    {
        QStringList declared, body;
        for (std::size_t j = 0; j < n; ++j) {
            QStringList names, values, sets;
            for (int f : shape.FieldsWritten) {
                const QString p = QStringLiteral("P%1_%2").arg(j).arg(f);
                declared << p + QLatin1Char(' ') +
                                BlockParamType(Fields[f].Kind, shape.LengthOf(f)) +
                                QStringLiteral(" = ?");
                names << Fields[f].Name;
                values << QLatin1Char(':') + p;
                sets << Fields[f].Name + QStringLiteral(" = :") + p;
            }
            if (shape.Update) {
                declared << QStringLiteral("K%1 INTEGER = ?").arg(j);
                body << QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :K%4;")
                            .arg(Table, sets.join(QStringLiteral(", ")), Fields[Key].Name)
                            .arg(j);
            } else {
                body << QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
                            .arg(Table, names.join(QStringLiteral(", ")),
                                 values.join(QStringLiteral(", ")));
            }
        }
        return QStringLiteral("EXECUTE BLOCK (%1) AS BEGIN %2 END")
            .arg(declared.join(QStringLiteral(", ")), body.join(QLatin1Char(' ')));
    }

    // Writes the first rows of `rows` in one EXECUTE BLOCK (RowsInBlock). With `keys`,
    // an UPDATE of each row by its key of every field but the images; else an INSERT of
    // every field. A first row whose blob is too long for a parameter goes alone, as
    // Insert or Update writes it. Returns the rows written.
    std::size_t WriteBlock(const std::vector<const TRow *> &rows, const std::vector<QVariant> *keys)
    {
        TBlockShape shape;
        shape.Update = keys != nullptr;
        for (int f = 0; f < Fields.size(); ++f)
            if (!shape.Update || Fields[f].Kind != TFieldKind::Blob)
                shape.FieldsWritten.push_back(f);
        const std::size_t n = RowsInBlock(rows, shape);
        if (n == 0) {
            if (shape.Update)
                Update(keys->front(), *rows.front());
            else
                InsertRow(*rows.front());
            return 1;
        }
        const QString sql = BlockSql(n, shape);
        auto &st = BlockWriteSt[sql];
        if (!st)
            st = std::make_unique<qelfb::Statement>(Transaction(), sql);
        int p = 0;
        for (std::size_t j = 0; j < n; ++j) {
            for (int f : shape.FieldsWritten)
                BindField(st->Params(), p++, f, (*rows[j])[f], true);
            if (shape.Update)
                st->Params().SetInt(p++, (*keys)[j].toLongLong());
        }
        st->Execute();
        return n;
    }

    // The transaction of the connection; throws while there is none.
    qelfb::Transaction &Transaction() const
    {
        if (!Tr)
            throw EDisconnected(
                QStringLiteral("Нет связи с сервером проекта: данные, которые есть только на "
                               "сервере, будут прочитаны после подключения (сохранение или "
                               "«Обновить»)."));
        return *Tr;
    }

    // An entry value (date-time or integer) as exact bits; false for null.
    static bool EntryBits(const QVariant &v, std::uint64_t &bits)
    {
        if (!v.isValid() || v.isNull())
            return false;
        if (v.typeId() == QMetaType::Double) {
            const double d = v.toDouble();
            std::memcpy(&bits, &d, sizeof bits);
            return true;
        }
        bits = std::uint64_t(v.toLongLong());
        return true;
    }

    void ReadStoredEntries()
    {
        StoredEntries.emplace();
        qelfb::Statement st(Transaction(), QStringLiteral("SELECT %1, %2 FROM %3")
                                               .arg(Fields[Natural.first].Name,
                                                    Fields[Natural.second].Name, Table));
        auto rs = st.Open();
        while (rs->Next()) {
            std::uint64_t ka = 0, kb = 0;
            if (EntryBits(ReadField(st.Row(), 0, Natural.first), ka) &&
                EntryBits(ReadField(st.Row(), 1, Natural.second), kb))
                StoredEntries->insert({ka, kb});
        }
        rs->Close();
    }

    // The statement reading one on-demand field by key, with the read-only fields the
    // list keeps, to see that the row is still the same.
    struct TOnDemand
    {
        std::unique_ptr<qelfb::Statement> St;
        std::vector<int> Checked; // fields in columns First..First+n-1
        int First = 1;
    };

    TOnDemand &OnDemandStatement(int field)
    {
        TOnDemand &od = OnDemand[field];
        if (!od.St)
            od.St = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(OnDemandColumns(field, od), Table, Fields[Key].Name));
        return od;
    }

    // The value of on-demand field `field` (one column, two for a server's
    // InlineBytes), then the identity fields; fills od.Checked and od.First.
    QString OnDemandColumns(int field, TOnDemand &od) const
    {
        QStringList columns{ColumnOf(field)};
        od.First = IsInline(field) ? 2 : 1;
        od.Checked.clear();
        for (int f = 0; f < Fields.size(); ++f)
            if (IsIdentityField(Fields[f])) {
                columns << Fields[f].Name;
                od.Checked.push_back(f);
            }
        return columns.join(QStringLiteral(", "));
    }

    // The first identity field whose stored value differs from the listed row's; -1
    // when the stored row is still the one listed.
    int ChangedIdentity(const TOnDemand &od, const qelfb::Message &msg, const TRow &listed) const
    {
        for (std::size_t i = 0; i < od.Checked.size(); ++i) {
            const int f = od.Checked[i];
            const int c = int(i) + od.First;
            const QVariant stored = msg.IsNull(c) ? QVariant() : ReadScalar(msg, c, f);
            if (stored != listed[f])
                return f;
        }
        return -1;
    }

    // The fields that tell one stored row from another beside its key: the read-only
    // integers and date-times. An on-demand value is given only when the stored row
    // still holds the values the list shows in these.
    static bool IsIdentityField(const TFieldDef &field)
    {
        return field.ReadOnly && !field.OnDemand &&
               (field.Kind == TFieldKind::Integer || field.Kind == TFieldKind::DateTime);
    }

    // A select of `columns` of every row in the data set's order.
    QString WithProbe(const QString &columns) const
    {
        if (Probe.isEmpty())
            return columns;
        // "*" cannot stand beside another column: the table's name qualifies it.
        return (columns == QLatin1String("*") ? Table + QStringLiteral(".*") : columns) +
               QStringLiteral(", ") + Probe + QStringLiteral(" AS ") + QLatin1String(kProbeAlias);
    }
    void ReadProbe(const qelfb::Message &row)
    {
        if (Probe.isEmpty() || ProbeResult)
            return;
        for (int c = row.Count() - 1; c >= 0; --c)
            if (row.FieldName(c) == QLatin1String(kProbeAlias)) {
                ProbeResult = row.IsNull(c) ? 0 : row.GetInt(c);
                return;
            }
    }
    static constexpr const char *kProbeAlias = "QEL_PROBE";

    QString OrderedSelect(const QString &columns) const
    {
        QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, Table);
        if (!OrderBy.isEmpty())
            sql += QLatin1Char('\n') + OrderBy;
        return sql;
    }

    // The columns a data set keeps in memory (with the on-demand ones: every column):
    // "*" unless some are read on demand. On a server the blobs come as ColumnOf says.
    QString ReadList(bool withOnDemand) const
    {
        QStringList names;
        bool all = true;
        for (int f = 0; f < Fields.size(); ++f) {
            if (Fields[f].OnDemand && !withOnDemand)
                all = false;
            else
                names << ColumnOf(f);
            all = all && !IsInline(f);
        }
        return all ? QStringLiteral("*") : names.join(QStringLiteral(", "));
    }

    // A blob of a project on a server comes inside the row when it is at most this many
    // bytes (a row of the engine's messages holds 64 KiB), else by its blob id. One statement then
    // reads a block of rows with their images in a few round trips, where opening, reading and
    // closing each blob costs several for every row. The engine fetches rows in batches by the
    // declared length of a row (ten of 32 KB, a few hundred of a few dozen bytes): a comment,
    // mostly short, is declared short.
    static int InlineBytes(TFieldKind kind) { return kind == TFieldKind::Blob ? 32000 : 1000; }
    // On-demand values read in one statement.
    static constexpr int kOnDemandBlock = 32;
    // Rows checked against the stored ones, or read again, in one statement (no image
    // comes with them: the rows are short).
    static constexpr int kCheckBlock = 256;

    bool IsInline(int f) const
    {
        return Shared &&
               (Fields[f].Kind == TFieldKind::Blob || Fields[f].Kind == TFieldKind::TextBlob);
    }

    // Field `f` in a select list. A server's blob is two columns side by side: its
    // bytes as octets when it is small (else null), and its blob id when it is large
    // (else null); ReadField takes them together.
    QString ColumnOf(int f) const
    {
        const QString &name = Fields[f].Name;
        if (!IsInline(f))
            return name;
        const int n = InlineBytes(Fields[f].Kind);
        return QStringLiteral("CASE WHEN OCTET_LENGTH(%1) <= %2 THEN CAST(SUBSTRING(%1 FROM 1 "
                              "FOR %2) AS VARCHAR(%2) CHARACTER SET OCTETS) END AS %1, CASE WHEN "
                              "OCTET_LENGTH(%1) > %2 THEN %1 END AS %1_LONG")
            .arg(name)
            .arg(n);
    }

    // Position of each data-set field in the statement's columns; -1 when missing
    // (and for the on-demand fields, or every field left out when not `all`).
    std::vector<int> MapColumns(const qelfb::Message &row, bool all = true) const
    {
        std::vector<int> columns(Fields.size(), -1);
        for (int c = 0; c < row.Count(); ++c)
            for (int f = 0; f < Fields.size(); ++f)
                if (row.FieldName(c).compare(Fields[f].Name, Qt::CaseInsensitive) == 0)
                    columns[f] = c;
        for (int f = 0; f < Fields.size() && all; ++f)
            if (columns[f] < 0 && !Fields[f].OnDemand)
                throw EDatabaseError(
                    QStringLiteral("Column %1 not found in %2").arg(Fields[f].Name, Table));
        return columns;
    }

    // An integer or date-time column as the data set holds it.
    static QVariant ReadScalar(const qelfb::Message &msg, int column, TFieldKind kind)
    {
        if (kind == TFieldKind::DateTime)
            return TimestampToDateTime(msg.GetTimestamp(column));
        return int(msg.GetInt(column));
    }
    QVariant ReadScalar(const qelfb::Message &msg, int column, int field) const
    {
        return ReadScalar(msg, column, Fields[field].Kind);
    }

    TRow ReadRow(const qelfb::Message &msg, const std::vector<int> &columns)
    {
        TRow row(Fields.size());
        for (int f = 0; f < Fields.size(); ++f)
            row[f] = columns[f] < 0 ? QVariant::fromValue(TStoredValue())
                                    : ReadField(msg, columns[f], f);
        return row;
    }

    // Column `c` of `msg` as the value of field `f`.
    // `spare`: storage a blob read may reuse (see TDataSetProvider::ReadOnDemand).
    QVariant ReadField(const qelfb::Message &msg, int c, int f, QByteArray spare = QByteArray())
    {
        if (IsInline(f) && msg.Type(c) == SQL_VARYING) {
            // Small: the bytes (as a blob reads them: none is a null array); large: by
            // its blob id in the next column.
            if (!msg.IsNull(c)) {
                const QByteArray bytes = msg.GetText(c);
                return bytes.isEmpty() ? QByteArray() : bytes;
            }
            if (c + 1 < msg.Count() && !msg.IsNull(c + 1))
                return qelfb::ReadBlob(Transaction(), msg.GetBlobId(c + 1), std::move(spare));
            return QVariant();
        }
        if (msg.IsNull(c))
            return QVariant();
        switch (Fields[f].Kind) {
        case TFieldKind::Integer:
            return int(msg.GetInt(c));
        case TFieldKind::DateTime:
            return TimestampToDateTime(msg.GetTimestamp(c));
        case TFieldKind::Blob:
        case TFieldKind::TextBlob:
            return qelfb::ReadBlob(Transaction(), msg.GetBlobId(c), std::move(spare));
        case TFieldKind::String: {
            QByteArray text = msg.GetText(c);
            qsizetype n = text.size();
            while (n > 0 && text[n - 1] == ' ')
                --n;
            text.truncate(n);
            return QString::fromLatin1(text);
        }
        }
        return QVariant();
    }

    // Whether a row of a project on a server goes with its blobs as octets parameters
    // (each at most InlineBytes): one round trip for the row, where writing each blob
    // takes several of its own.
    bool FitsInline(const TRow &row) const
    {
        for (int f = 0; f < Fields.size(); ++f)
            if (IsInline(f) && row[f].typeId() != qMetaTypeId<TStoredValue>() &&
                row[f].toByteArray().size() > InlineBytes(Fields[f].Kind))
                return false;
        return Shared;
    }
    // The parameter of field `f` in a written row: a blob given as bytes (`inl`) is a
    // VARCHAR of octets, which the server stores as the blob.
    QString ValueMark(int f, bool inl) const
    {
        if (!inl || !IsInline(f))
            return QStringLiteral("?");
        return QStringLiteral("CAST(? AS VARCHAR(%1) CHARACTER SET OCTETS)")
            .arg(InlineBytes(Fields[f].Kind));
    }

    void BindRow(qelfb::Message &params, const TRow &row, bool inl = false)
    {
        for (int f = 0; f < Fields.size(); ++f)
            BindField(params, f, f, row[f], inl);
    }

    // Parameter `p` from value `v` of field `f`; a blob as its bytes when `inl`.
    void BindField(qelfb::Message &params, int p, int f, const QVariant &v, bool inl = false)
    {
        // A value that lies in the file only is never written as empty bytes.
        if (v.typeId() == qMetaTypeId<TStoredValue>())
            throw EDatabaseError(
                QStringLiteral("%1 of %2 was not read before writing").arg(Fields[f].Name, Table));
        if (!v.isValid() || v.isNull()) {
            params.SetNull(p);
            return;
        }
        switch (Fields[f].Kind) {
        case TFieldKind::Integer:
            params.SetInt(p, v.toLongLong());
            break;
        case TFieldKind::DateTime:
            if (const auto ts = DateTimeToTimestamp(v.toDouble()))
                params.SetTimestamp(p, *ts);
            else
                params.SetNull(p);
            break;
        case TFieldKind::Blob:
        case TFieldKind::TextBlob: {
            const QByteArray bytes = v.toByteArray();
            if (inl && IsInline(f))
                params.SetText(p, bytes);
            else
                params.SetBlobId(p,
                                 qelfb::WriteBlob(Transaction(), bytes.constData(), bytes.size()));
            break;
        }
        case TFieldKind::String:
            params.SetText(p, v.toString().toLatin1());
            break;
        }
    }

    qelfb::Transaction *Tr;
    QString Table;
    QString OrderBy;
    QList<TFieldDef> Fields;
    int Key;
    std::pair<int, int> Natural{-1, -1};
    bool Shared = false;
    bool Journaled = false;
    QString Probe;
    std::optional<std::int64_t> ProbeResult;
    bool InsertRefused = false;
    struct TEntryHash
    {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t> &e) const noexcept
        {
            return std::hash<std::uint64_t>()(e.first * 0x9E3779B97F4A7C15ull ^ e.second);
        }
    };
    std::optional<std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, TEntryHash>>
        StoredEntries;
    std::unique_ptr<qelfb::Statement> RefetchSt, InsertSt, UpdateSt, DeleteSt, DeleteNotedSt,
        CheckSt, FindSt;
    std::unique_ptr<qelfb::Statement> InsertInlineSt, UpdateInlineSt;
    std::vector<int> RefetchColumns, FindColumns, CheckColumns, CheckManyColumns,
        RefetchManyColumns;
    std::unique_ptr<qelfb::Statement> CheckManySt, RefetchManySt;
    std::map<QString, std::unique_ptr<qelfb::Statement>> BlockWriteSt; // by statement
    std::map<int, TOnDemand> OnDemand;                                 // by field
    std::map<int, TOnDemand> BlockSt; // by field: ReadOnDemandBlock's
};
