#pragma once

// How the data module's data sets reach their tables in the project file: each
// statement prepared once per connection, values in the data set's field order, the
// checks that keep several programs on one project from overwriting each other.

#include "project/CachedDataSet.h"
#include "project/DatabaseError.h"
#include "project/FbApi.h"
#include "project/FbTimestamp.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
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
        RefetchSt.reset();
        InsertSt.reset();
        UpdateSt.reset();
        DeleteSt.reset();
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
            QStringList names;
            CheckFields.clear();
            for (int f = 0; f < Fields.size(); ++f)
                if (Fields[f].Kind != TFieldKind::Blob) {
                    names << Fields[f].Name;
                    CheckFields.push_back(f);
                }
            CheckSt = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(names.join(QStringLiteral(", ")), Table, Fields[Key].Name));
        }
        CheckSt->Params().SetInt(0, key.toLongLong());
        auto rs = CheckSt->Open();
        if (!rs->Next()) {
            rs->Close();
            return TStoredState::Gone;
        }
        TStoredState state = TStoredState::Same;
        for (int i = 0; i < int(CheckFields.size()); ++i) {
            const int f = CheckFields[i];
            const QVariant now = ReadField(CheckSt->Row(), i, f);
            if (!SameValue(now, original[f])) {
                original[f] = now;
                state = TStoredState::Changed;
            }
        }
        rs->Close();
        return state;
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
        qelfb::Statement st(Transaction(), OrderedSelect(SelectList()));
        // Prepared now, so that a table without an on-demand column does not open.
        for (int f = 0; f < Fields.size(); ++f)
            if (Fields[f].OnDemand)
                OnDemandStatement(f);
        const std::vector<int> columns = MapColumns(st.Row());
        std::vector<TRow> rows;
        auto rs = st.Open();
        while (rs->Next())
            rows.push_back(ReadRow(st.Row(), columns));
        rs->Close();
        return rows;
    }

    // Every row with every column, on-demand ones included, in FetchAll's order, one
    // at a time.
    void ForEachStoredRow(const std::function<bool(TRow &)> &visit)
    {
        qelfb::Statement st(Transaction(), OrderedSelect(QStringLiteral("*")));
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
                                   .arg(SelectList(), Table, Fields[Key].Name));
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

    QVariant ReadOnDemand(const QVariant &key, int field, const TRow &listed) override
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
        for (std::size_t i = 0; i < od.Checked.size(); ++i) {
            const int f = od.Checked[i];
            const int c = int(i) + 1;
            const QVariant stored = msg.IsNull(c) ? QVariant() : ReadScalar(msg, c, f);
            if (stored != listed[f])
                throw EDatabaseError(QStringLiteral("Запись %1 = %2 изменена другим "
                                                    "пользователем (%3).")
                                         .arg(Fields[Key].Name, key.toString(), Fields[f].Name));
        }
        QVariant value;
        if (!msg.IsNull(0))
            value = qelfb::ReadBlob(Transaction(), msg.GetBlobId(0));
        rs->Close();
        return value;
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
        if (!InsertSt) {
            QStringList names, marks;
            for (const TFieldDef &f : Fields) {
                names << f.Name;
                marks << QStringLiteral("?");
            }
            InsertSt = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(Table, names.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", "))));
        }
        BindRow(InsertSt->Params(), row);
        InsertSt->Execute();
    }

    void Update(const QVariant &oldKey, const TRow &row) override
    {
        if (!UpdateSt) {
            QStringList sets;
            for (const TFieldDef &f : Fields)
                sets << f.Name + QStringLiteral(" = ?");
            UpdateSt = std::make_unique<qelfb::Statement>(
                Transaction(), QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                   .arg(Table, sets.join(QStringLiteral(", ")), Fields[Key].Name));
        }
        BindRow(UpdateSt->Params(), row);
        UpdateSt->Params().SetInt(int(Fields.size()), oldKey.toLongLong());
        UpdateSt->Execute();
    }

    void Delete(const QVariant &oldKey) override
    {
        if (!DeleteSt)
            DeleteSt = std::make_unique<qelfb::Statement>(
                Transaction(),
                QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Table, Fields[Key].Name));
        DeleteSt->Params().SetInt(0, oldKey.toLongLong());
        DeleteSt->Execute();
    }

private:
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
        std::vector<int> Checked; // fields in columns 1..n
    };

    TOnDemand &OnDemandStatement(int field)
    {
        TOnDemand &od = OnDemand[field];
        if (!od.St) {
            QStringList columns{Fields[field].Name};
            for (int f = 0; f < Fields.size(); ++f)
                if (IsIdentityField(Fields[f])) {
                    columns << Fields[f].Name;
                    od.Checked.push_back(f);
                }
            od.St = std::make_unique<qelfb::Statement>(
                Transaction(),
                QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                    .arg(columns.join(QStringLiteral(", ")), Table, Fields[Key].Name));
        }
        return od;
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
    QString OrderedSelect(const QString &columns) const
    {
        QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, Table);
        if (!OrderBy.isEmpty())
            sql += QLatin1Char('\n') + OrderBy;
        return sql;
    }

    // The columns a data set keeps in memory: every one ("*") unless some are read on
    // demand.
    QString SelectList() const
    {
        QStringList names;
        bool all = true;
        for (const TFieldDef &f : Fields) {
            if (f.OnDemand)
                all = false;
            else
                names << f.Name;
        }
        return all ? QStringLiteral("*") : names.join(QStringLiteral(", "));
    }

    // Position of each data-set field in the statement's columns; -1 when missing
    // (and for the on-demand fields).
    std::vector<int> MapColumns(const qelfb::Message &row) const
    {
        std::vector<int> columns(Fields.size(), -1);
        for (int c = 0; c < row.Count(); ++c)
            for (int f = 0; f < Fields.size(); ++f)
                if (row.FieldName(c).compare(Fields[f].Name, Qt::CaseInsensitive) == 0)
                    columns[f] = c;
        for (int f = 0; f < Fields.size(); ++f)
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
    QVariant ReadField(const qelfb::Message &msg, int c, int f)
    {
        if (msg.IsNull(c))
            return QVariant();
        switch (Fields[f].Kind) {
        case TFieldKind::Integer:
            return int(msg.GetInt(c));
        case TFieldKind::DateTime:
            return TimestampToDateTime(msg.GetTimestamp(c));
        case TFieldKind::Blob:
        case TFieldKind::TextBlob:
            return qelfb::ReadBlob(Transaction(), msg.GetBlobId(c));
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

    void BindRow(qelfb::Message &params, const TRow &row)
    {
        for (int f = 0; f < Fields.size(); ++f)
            BindField(params, f, f, row[f]);
    }

    // Parameter `p` from value `v` of field `f`.
    void BindField(qelfb::Message &params, int p, int f, const QVariant &v)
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
            params.SetBlobId(p, qelfb::WriteBlob(Transaction(), bytes.constData(), bytes.size()));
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
    std::unique_ptr<qelfb::Statement> RefetchSt, InsertSt, UpdateSt, DeleteSt, CheckSt, FindSt;
    std::vector<int> RefetchColumns, FindColumns, CheckFields;
    std::map<int, TOnDemand> OnDemand; // by field

    // An empty text blob reads as no text: both mean a row without a comment.
    static bool SameValue(const QVariant &a, const QVariant &b)
    {
        const bool aEmpty = !a.isValid() || a.isNull() || a.toByteArray().isEmpty();
        const bool bEmpty = !b.isValid() || b.isNull() || b.toByteArray().isEmpty();
        if (aEmpty || bEmpty)
            return aEmpty == bEmpty;
        return a == b;
    }
};
