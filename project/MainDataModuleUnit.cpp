#include "MainDataModuleUnit.h"

#include "FbApi.h"
#include "FbTimestamp.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTime>

#include <ibase.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include <unistd.h>

namespace {

const char *const kProjectPassword = "pinecrest";
constexpr int kDialect = 3;

// Write access, no wait on lock conflicts, read committed with record versions.
const std::vector<std::uint8_t> kTransactionParams = {isc_tpb_write, isc_tpb_nowait,
                                                      isc_tpb_rec_version, isc_tpb_read_committed};
// On a server other programs save into the same project: a save waits (a bounded
// time) for another one to finish instead of failing at once.
constexpr std::uint8_t kServerLockTimeoutSeconds = 30;
const std::vector<std::uint8_t> kServerTransactionParams = {isc_tpb_write,
                                                            isc_tpb_wait,
                                                            isc_tpb_lock_timeout,
                                                            4,
                                                            kServerLockTimeoutSeconds,
                                                            0,
                                                            0,
                                                            0,
                                                            isc_tpb_rec_version,
                                                            isc_tpb_read_committed};

// New projects refuse a second row of the same result, so that two saves racing each
// other cannot both store it. The key is one text of date-time and number: it is NULL
// when either is, and NULL keys never clash, as rows without a date or number are
// never duplicates (a two-column key would count (NULL, 7) twice as a clash). The
// text is exact: the engine writes a TIMESTAMP to its 100-microsecond unit.
const char *const kResultUniqueIndex =
    "CREATE UNIQUE INDEX MEASURE_RESULT_DATE_NUMBER ON MEASURE_RESULT_TABLE COMPUTED BY "
    "(CAST(MEASURE_DATE AS VARCHAR(30)) || '/' || MEASURE_NUMBER);";

const char *const kSchema[] = {
    "CREATE TABLE SYSTEM_TABLE(SYSTEM_TABLE_PK INTEGER NOT NULL,DEVICE_NAME "
    "CHAR(32),DEVICE_DATA_VERSION INTEGER,PROJECT_DESCRIPTION BLOB SUB_TYPE 0 SEGMENT SIZE "
    "256,PRIMARY KEY (SYSTEM_TABLE_PK));",
    "CREATE GENERATOR SYSTEM_TABLE_GEN;",
    "CREATE TRIGGER CREATE_SYSTEM_RECORD FOR SYSTEM_TABLE ACTIVE BEFORE INSERT POSITION 0 AS "
    "BEGIN  if (NEW.SYSTEM_TABLE_PK is null) then   NEW.SYSTEM_TABLE_PK = "
    "gen_id(SYSTEM_TABLE_GEN, 1); END;",
    nullptr, // the system record
    "CREATE TABLE MEASURE_RESULT_TABLE(MEASURE_RESULT_TABLE_PK INTEGER NOT NULL,MEASURE_DATE "
    "TIMESTAMP,MEASURE_TIME TIMESTAMP,MEASURE_NUMBER INTEGER,MEASURE_DATA BLOB SUB_TYPE 0 "
    "SEGMENT SIZE 256,MEASURE_COMMENT BLOB SUB_TYPE 0 SEGMENT SIZE 256,PRIMARY KEY "
    "(MEASURE_RESULT_TABLE_PK));",
    "CREATE GENERATOR MEASURE_RESULT_TABLE_GEN;",
    "CREATE TRIGGER CREATE_MEASURE_RESULT_RECORD FOR MEASURE_RESULT_TABLE ACTIVE BEFORE INSERT "
    "POSITION 0 AS BEGIN  if (NEW.MEASURE_RESULT_TABLE_PK is null) then   "
    "NEW.MEASURE_RESULT_TABLE_PK = gen_id(MEASURE_RESULT_TABLE_GEN, 1); END;",
};

QList<TFieldDef> ResultFields()
{
    return {
        {"MEASURE_DATE", TFieldKind::DateTime, QStringLiteral("Дата"), 10, "dd.mm.yyyy", true,
         true},
        {"MEASURE_TIME", TFieldKind::DateTime, QStringLiteral("Время"), 10, "hh:mm:ss", true, true},
        {"MEASURE_NUMBER", TFieldKind::Integer, QStringLiteral("№"), 8, QString(), true, true},
        // The images stay in the file: the list keeps a row's key and reads its image
        // when it is needed.
        {"MEASURE_DATA", TFieldKind::Blob, QString(), 0, QString(), false, false, true},
        {"MEASURE_COMMENT", TFieldKind::TextBlob, QString(), 0, QString(), false, false},
        {"MEASURE_RESULT_TABLE_PK", TFieldKind::Integer, QString(), 0, QString(), false, false},
    };
}

QList<TFieldDef> DescriptionFields()
{
    return {
        {"DEVICE_DATA_VERSION", TFieldKind::Integer, QString(), 0, QString(), false, false},
        {"PROJECT_DESCRIPTION", TFieldKind::TextBlob, QString(), 0, QString(), false, false},
        {"SYSTEM_TABLE_PK", TFieldKind::Integer, QString(), 0, QString(), false, false},
        {"DEVICE_NAME", TFieldKind::String, QString(), 32, QString(), false, false},
    };
}

// A date-time exactly as the file will give it back, so that a duplicate is the same
// before and after the project is reopened. Null when it has no TIMESTAMP form.
QVariant StoredDateTime(TDateTime value)
{
    const auto ts = DateTimeToTimestamp(value);
    return ts ? QVariant(TimestampToDateTime(*ts)) : QVariant();
}

// A quote inside a literal is doubled: otherwise a name like "O'Brien.fdb" breaks
// the statement and a crafted one could smuggle SQL into it.
QByteArray SqlLiteral(QByteArray text)
{
    text.replace("'", "''");
    return "'" + text + "'";
}

QByteArray CreateStatement(const QString &path, const QString &user, const QString &password)
{
    return "CREATE DATABASE " + SqlLiteral(QFile::encodeName(path)) + " USER " +
           SqlLiteral(user.toUtf8()) + " PASSWORD " + SqlLiteral(password.toUtf8()) + "\r\n" +
           "PAGE_SIZE = 4096\r\n" + "DEFAULT CHARACTER SET ASCII\r\n";
}

// An empty text blob reads as no text: both mean a row without a comment.
bool SameValue(const QVariant &a, const QVariant &b)
{
    const bool aEmpty = !a.isValid() || a.isNull() || a.toByteArray().isEmpty();
    const bool bEmpty = !b.isValid() || b.isNull() || b.toByteArray().isEmpty();
    if (aEmpty || bEmpty)
        return aEmpty == bEmpty;
    return a == b;
}

bool IsConnectionLost(const EDatabaseError &e)
{
    if (dynamic_cast<const EConnectionLost *>(&e))
        return true;
    for (long code : {isc_network_error, isc_net_read_err, isc_net_write_err,
                      isc_lost_db_connection, isc_conn_lost, isc_att_shutdown, isc_shutdown})
        if (e.HasEngineCode(code))
            return true;
    return false;
}

// A refused login is said in words a user understands, with the engine's own text.
QString LoginErrorText(const EDatabaseError &e)
{
    if (e.HasEngineCode(isc_login))
        return QStringLiteral("неверное имя пользователя или пароль (%1)").arg(e.Message);
    return e.Message;
}

// A name in the same folder that nothing else uses, hidden, for a project being built.
// A folder whose path holds a ':' is not reached by the engine: then the nearest one
// above it on the same file system, from where the rename moves the file into place.
QString BuildingName(const QString &path)
{
    const QFileInfo info(path);
    QDir folder = info.absoluteDir();
    if (folder.absolutePath().contains(QLatin1Char(':'))) {
        const QString usable = qelfb::ColonFreeFolder(folder.absolutePath());
        if (usable.isEmpty())
            return QString();
        folder.setPath(usable);
    }
    for (;;) {
        const QString candidate = folder.filePath(
            QStringLiteral(".%1.%2.part")
                .arg(info.fileName().replace(QLatin1Char(':'), QLatin1Char('_')))
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// Why a local project file could not be opened, in the user's words, when the file
// itself says so; empty when the engine's text is all there is.
QString LocalOpenFailure(const QString &path, const QString &engineText)
{
    if (qelfb::IsServerPath(path))
        return QString();
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("Файл не найден");
    const QByteArray name = QFile::encodeName(path);
    if (access(name.constData(), R_OK) != 0)
        return QStringLiteral("Нет доступа к файлу проекта");
    if (access(name.constData(), W_OK) != 0)
        return QStringLiteral("Файл проекта доступен только для чтения");
    if (engineText.contains(QLatin1String("already opened"), Qt::CaseInsensitive) ||
        engineText.contains(QLatin1String("\"lock\" operation"), Qt::CaseInsensitive))
        return QStringLiteral("Проект открыт другой программой");
    return QString();
}

} // namespace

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

    // The connection is gone: its statements go with it.
    virtual void Forget()
    {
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
            // The same expression as the unique index of new projects, so that the
            // index finds the row; older projects are searched without it.
            FindSt = std::make_unique<qelfb::Statement>(
                *Tr, QStringLiteral("SELECT * FROM %1 WHERE CAST(%2 AS VARCHAR(30)) || '/' || %3 "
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
                *Tr, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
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
        qelfb::Statement st(*Tr, OrderedSelect(SelectList()));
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
        qelfb::Statement st(*Tr, OrderedSelect(QStringLiteral("*")));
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
                *Tr, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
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
            value = qelfb::ReadBlob(*Tr, msg.GetBlobId(0));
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
                *Tr, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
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
                *Tr, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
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
                *Tr, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Table, Fields[Key].Name));
        DeleteSt->Params().SetInt(0, oldKey.toLongLong());
        DeleteSt->Execute();
    }

private:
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
        qelfb::Statement st(
            *Tr, QStringLiteral("SELECT %1, %2 FROM %3")
                     .arg(Fields[Natural.first].Name, Fields[Natural.second].Name, Table));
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
                *Tr, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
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
            return qelfb::ReadBlob(*Tr, msg.GetBlobId(c));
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
            params.SetBlobId(p, qelfb::WriteBlob(*Tr, bytes.constData(), bytes.size()));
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
};

class TMainDataModule::TResultProvider : public TTableProvider
{
public:
    explicit TResultProvider(qelfb::Transaction &tr)
        : TTableProvider(tr, QStringLiteral("MEASURE_RESULT_TABLE"),
                         QStringLiteral("ORDER BY MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER DESC"),
                         ResultFields(), rfMeasureResultTablePk)
    {
        SetNaturalKey(rfMeasureDate, rfMeasureNumber);
    }
    void Forget() override
    {
        KeySt.reset();
        TTableProvider::Forget();
    }
    std::unique_ptr<qelfb::Statement> KeySt;
};

class TMainDataModule::TDescriptionProvider : public TTableProvider
{
public:
    explicit TDescriptionProvider(qelfb::Transaction &tr)
        : TTableProvider(tr, QStringLiteral("SYSTEM_TABLE"), QString(), DescriptionFields(),
                         dfSystemTablePk)
    {}
};

// Keeps the controls suspended for a scope, also when it is left by an error, so a
// failed operation never leaves the views frozen.
class TMainDataModule::TControlsGuard
{
public:
    explicit TControlsGuard(TMainDataModule &module) : Module(module)
    {
        Module.DisableDataControls();
    }
    ~TControlsGuard() { Module.EnableDataControls(); }

private:
    TMainDataModule &Module;
};

// A connection and its one transaction, made before the data module takes them.
struct TMainDataModule::TConnection
{
    std::unique_ptr<qelfb::Attachment> Db;
    std::unique_ptr<qelfb::Transaction> Tr; // goes before Db
};

// What opening a server project reads, on the runner's thread, before the data module
// takes it over.
struct TMainDataModule::TOpening
{
    TConnection Connection;
    std::unique_ptr<TDescriptionProvider> Description;
    std::unique_ptr<TResultProvider> Results;
};

TMainDataModule::TMainDataModule(QObject *parent)
    : QObject(parent),
      ResultDataSet(new TCachedDataSet(QStringLiteral("ResultDataSet"), ResultFields(),
                                       rfMeasureResultTablePk, this)),
      DescriptionDataSet(new TCachedDataSet(QStringLiteral("DescriptionDataSet"),
                                            DescriptionFields(), dfSystemTablePk, this)),
      Watch(std::make_shared<qelfb::ConnectionWatch>())
{
    ResultDataSet->SetLookupFields(rfMeasureDate, rfMeasureNumber);
    connect(ResultDataSet, &TCachedDataSet::AfterScroll, this,
            &TMainDataModule::ResultDataSetAfterScroll);
}

TMainDataModule::~TMainDataModule()
{
    try {
        CloseProjectDatabase();
    } catch (...) {
        // Nothing can be reported at program end; what was saved is committed already.
    }
}

// ---------------------------------------------------------------- the file

bool TMainDataModule::CreateProjectDatabase(const QString &path)
{
    LastErrorText.clear();
    if (MainDatabase) {
        LastErrorText = QStringLiteral("A project is open");
        return false;
    }
    const bool local = !qelfb::IsServerPath(path);
    if (local && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        LastErrorText = QStringLiteral("File exists");
        return false;
    }
    const QString building = local ? BuildingName(path) : path;
    if (building.isEmpty()) {
        LastErrorText = QStringLiteral("No folder to build the project in");
        return false;
    }
    try {
        MainDatabase = qelfb::Attachment::CreateDatabase(
            CreateStatement(building, !local && LoginSet ? LoginUser : QStringLiteral("SYSDBA"),
                            !local && LoginSet ? LoginPassword : QLatin1String(kProjectPassword)),
            kDialect);
    } catch (const EDatabaseError &e) {
        LastErrorText = LoginErrorText(e);
        // The engine may leave what it had written (a full disk); the name was free.
        if (local)
            QFile::remove(building);
        return false;
    }
    try {
        for (const char *statement : kSchema) {
            if (statement)
                ExecuteSQL(QString::fromLatin1(statement));
            else
                ExecuteSQL(QStringLiteral("INSERT INTO SYSTEM_TABLE (DEVICE_NAME, "
                                          "DEVICE_DATA_VERSION) VALUES ('%1',%2);")
                               .arg(QLatin1String(ProjectDeviceName))
                               .arg(DeviceDataVersion));
        }
        ExecuteSQL(QString::fromLatin1(kResultUniqueIndex));
        CloseConnection(true);
    } catch (...) {
        // A half-built file is no project: nothing may open it later by mistake.
        if (local) {
            try {
                CloseConnection(false);
            } catch (...) {
            }
            QFile::remove(building);
        } else {
            // The file lies on the server: only the engine can remove it.
            try {
                pFIBTransaction.reset();
                if (MainDatabase)
                    MainDatabase->Drop();
            } catch (...) {
            }
            MainDatabase.reset();
        }
        throw;
    }
    // Complete: it takes its name now, never over a file that appeared meanwhile.
    if (local && !QFile::rename(building, path)) {
        LastErrorText = QFileInfo::exists(path) ? QStringLiteral("File exists")
                                                : QStringLiteral("Cannot name the new file");
        QFile::remove(building);
        return false;
    }
    return true;
}

bool TMainDataModule::OpenProjectDatabase(const QString &path)
{
    LastErrorText.clear();
    if (IsProjectOpen() || MainDatabase) {
        LastErrorText = QStringLiteral("A project is open");
        return false;
    }
    try {
        if (Runner && qelfb::IsServerPath(path)) {
            // Connecting and reading run through the runner; the rows are taken here.
            auto opening = std::make_shared<TOpening>();
            RunEngine(
                [opening, path, params = ConnectParams(path), rows = ResultRowsKept] {
                    Connect(opening->Connection, path, params);
                    qelfb::Transaction &tr = *opening->Connection.Tr;
                    opening->Description = std::make_unique<TDescriptionProvider>(tr);
                    opening->Description->SetShared(true);
                    opening->Description->Prefetched = opening->Description->FetchAll();
                    opening->Results = std::make_unique<TResultProvider>(tr);
                    opening->Results->SetShared(true);
                    if (rows)
                        opening->Results->Prefetched = opening->Results->FetchAll();
                },
                path, true);
            MainDatabase = std::move(opening->Connection.Db);
            pFIBTransaction = std::move(opening->Connection.Tr);
            DescriptionProvider = std::move(opening->Description);
            ResultProvider = std::move(opening->Results);
        } else {
            AttachTo(path);
        }
        TControlsGuard guard(*this);
        if (!DescriptionProvider)
            DescriptionProvider = std::make_unique<TDescriptionProvider>(*pFIBTransaction);
        DescriptionDataSet->Open(DescriptionProvider.get());
        bool identity = false;
        if (!DescriptionDataSet->IsEmpty()) {
            const QVariant name = DescriptionDataSet->Value(0, dfDeviceName);
            const QVariant version = DescriptionDataSet->Value(0, dfDeviceDataVersion);
            identity = name.isValid() && name.toString() == QLatin1String(ProjectDeviceName) &&
                       (version.isValid() ? version.toInt() : 0) == DeviceDataVersion;
        }
        if (!identity) {
            LastErrorText = QStringLiteral("Not a project of the %1").arg(ProjectDeviceName);
        } else {
            if (!ResultProvider)
                ResultProvider = std::make_unique<TResultProvider>(*pFIBTransaction);
            const bool shared = qelfb::IsServerPath(path);
            ResultProvider->SetShared(shared);
            DescriptionProvider->SetShared(shared);
            if (ResultRowsKept)
                ResultDataSet->Open(ResultProvider.get());
            OpenPath = path;
            ConnectionLost = false;
            return true;
        }
    } catch (const EDatabaseError &e) {
        const QString cause = LocalOpenFailure(path, e.Message);
        const QString engine = LoginErrorText(e);
        LastErrorText = cause.isEmpty() ? engine : cause + QStringLiteral(": ") + engine;
    }
    ResultDataSet->Close();
    DescriptionDataSet->Close();
    try {
        CloseConnection(false, path);
    } catch (const EDatabaseError &) {
        // Not open after all; the reason above is the one that counts.
    }
    return false;
}

void TMainDataModule::SetServerLogin(const QString &user, const QString &password)
{
    LoginUser = user;
    LoginPassword = password;
    LoginSet = true;
}

bool TMainDataModule::IsServerProject() const
{
    return !OpenPath.isEmpty() && qelfb::IsServerPath(OpenPath);
}

qelfb::Attachment::Params TMainDataModule::ConnectParams(const QString &path) const
{
    const bool server = qelfb::IsServerPath(path);
    qelfb::Attachment::Params params;
    params.User = server && LoginSet ? LoginUser.toStdString() : std::string("SYSDBA");
    params.Password =
        server && LoginSet ? LoginPassword.toStdString() : std::string(kProjectPassword);
    params.LcCtype = "ASCII";
    params.Dialect = kDialect;
    // Database triggers stay off where the program is the owner; a server's users
    // may not ask for that, and the server's own triggers are the laboratory's.
    params.NoDbTriggers = !server;
    if (server)
        params.Watch = Watch;
    return params;
}

void TMainDataModule::Connect(TConnection &connection, const QString &path,
                              const qelfb::Attachment::Params &params)
{
    connection.Db = qelfb::Attachment::Attach(path, params);
    connection.Tr = std::make_unique<qelfb::Transaction>(
        *connection.Db, params.Watch ? kServerTransactionParams : kTransactionParams);
}

void TMainDataModule::AttachTo(const QString &path)
{
    TConnection connection;
    Connect(connection, path, ConnectParams(path));
    MainDatabase = std::move(connection.Db);
    pFIBTransaction = std::move(connection.Tr);
}

void TMainDataModule::RunEngine(const std::function<void()> &work, const QString &path,
                                bool abandonable)
{
    if (Runner)
        Runner->Run(work, Watch, qelfb::ServerOfPath(path), abandonable);
    else
        work();
}

bool TMainDataModule::OpenProjectForReading(const QString &path)
{
    ResultRowsKept = false;
    const bool open = OpenProjectDatabase(path);
    ResultRowsKept = true;
    return open;
}

void TMainDataModule::ReadStoredResults(const std::function<bool(TCachedDataSet::TRow &)> &visit)
{
    if (!ResultProvider)
        throw EDatabaseError(QStringLiteral("No project is open"));
    ResultProvider->ForEachStoredRow(visit);
}

void TMainDataModule::CloseProjectDatabase()
{
    ResultDataSet->Close();
    DescriptionDataSet->Close();
    const bool server = IsServerProject();
    const QString path = std::exchange(OpenPath, QString());
    ConnectionLost = false;
    try {
        CloseConnection(true, path);
    } catch (const EDatabaseError &e) {
        // Every save was committed when it was made: a server that has gone away
        // takes nothing with it that the user was told is saved.
        if (!server || !IsConnectionLost(e))
            throw;
    }
}

void TMainDataModule::DropConnection()
{
    // Statements go before their transaction, the transaction before the attachment;
    // on a dead connection each release fails quietly.
    LockSt.reset();
    if (ResultProvider)
        ResultProvider->Forget();
    if (DescriptionProvider)
        DescriptionProvider->Forget();
    pFIBTransaction.reset();
    MainDatabase.reset();
    ConnectionLost = true;
}

template <typename F> void TMainDataModule::WithConnection(F &&work)
{
    if (ConnectionLost) {
        // Made apart and taken only when complete: the runner may stop waiting for a
        // connection that does not come.
        auto connection = std::make_shared<TConnection>();
        try {
            RunEngine([connection, path = OpenPath,
                       params = ConnectParams(OpenPath)] { Connect(*connection, path, params); },
                      OpenPath, true);
        } catch (const EDatabaseError &e) {
            const QString text =
                QStringLiteral("Нет связи с сервером проекта. Изменения остаются в памяти: "
                               "сохраните их, когда сервер снова будет доступен, или "
                               "отмените.\n%1")
                    .arg(LoginErrorText(e));
            if (e.HasEngineCode(isc_login))
                throw EDatabaseError(text, e.SqlCode);
            throw EConnectionLost(text, e.Message, e.SqlCode);
        }
        MainDatabase = std::move(connection->Db);
        pFIBTransaction = std::move(connection->Tr);
        ConnectionLost = false;
        ResultProvider->Rebind(*pFIBTransaction);
        DescriptionProvider->Rebind(*pFIBTransaction);
    }
    try {
        if (IsServerProject())
            RunEngine(work, OpenPath);
        else
            work();
    } catch (const EDatabaseError &e) {
        if (!IsServerProject() || !IsConnectionLost(e))
            throw;
        DropConnection();
        throw EConnectionLost(
            QStringLiteral("Связь с сервером проекта потеряна. Изменения остаются в памяти: "
                           "сохраните их, когда сервер снова будет доступен, или отмените.\n%1")
                .arg(e.Message),
            e.Message, e.SqlCode);
    }
}

void TMainDataModule::LockForSave()
{
    // Saves of several programs into one project take turns: each holds the lock on
    // the system row until its work is committed, so that its look for results
    // stored meanwhile sees every other save that came first.
    if (!LockSt)
        LockSt = std::make_unique<qelfb::Statement>(
            *pFIBTransaction, QStringLiteral("SELECT SYSTEM_TABLE_PK FROM SYSTEM_TABLE WITH LOCK"));
    const qelfb::ConnectionWatch::TActivityScope waiting(*Watch,
                                                         qelfb::ConnectionWatch::WaitingForLock);
    try {
        auto rs = LockSt->Open();
        while (rs->Next()) {
        }
        rs->Close();
    } catch (const EDatabaseError &e) {
        if (!e.HasEngineCode(isc_lock_timeout) && !e.HasEngineCode(isc_deadlock) &&
            !e.HasEngineCode(isc_update_conflict))
            throw;
        throw ESaveLockBusy(QStringLiteral("Другой клиент сохраняет проект; попробуйте сохранить "
                                           "ещё раз.\n%1")
                                .arg(e.Message),
                            e.SqlCode);
    }
}

// A server connection being closed: everything on it, taken from the data module so
// that the closing is work a runner may stop waiting for.
struct TMainDataModule::TClosing
{
    TConnection Connection;
    std::unique_ptr<TResultProvider> Results;
    std::unique_ptr<TDescriptionProvider> Description;
    std::unique_ptr<qelfb::Statement> Lock; // the members go in reverse order

    void Close(bool commit)
    {
        Lock.reset();
        Results.reset();
        Description.reset();
        if (commit)
            Connection.Tr->Commit();
        Connection.Tr.reset();
        Connection.Db->Detach();
    }
};

void TMainDataModule::CloseConnection(bool commit, const QString &path)
{
    if (Runner && MainDatabase && MainDatabase->Watch() && pFIBTransaction) {
        // A server that stops answering must not hold the window up at the close.
        auto closing = std::make_shared<TClosing>();
        closing->Connection.Db = std::move(MainDatabase);
        closing->Connection.Tr = std::move(pFIBTransaction);
        closing->Results = std::move(ResultProvider);
        closing->Description = std::move(DescriptionProvider);
        closing->Lock = std::move(LockSt);
        RunEngine([closing, commit] { closing->Close(commit); }, path, true);
        return;
    }
    // Statements go before their transaction, the transaction before the attachment.
    LockSt.reset();
    ResultProvider.reset();
    DescriptionProvider.reset();
    if (!MainDatabase)
        return;
    try {
        if (pFIBTransaction && commit)
            pFIBTransaction->Commit();
        pFIBTransaction.reset(); // rolls back what was not committed
        MainDatabase->Detach();
    } catch (...) {
        pFIBTransaction.reset();
        MainDatabase.reset();
        throw;
    }
    MainDatabase.reset();
}

void TMainDataModule::StartTransactionIfNeeded()
{
    if (!MainDatabase)
        throw EDatabaseError(QStringLiteral("No project is open"));
    if (!pFIBTransaction || !pFIBTransaction->Active())
        pFIBTransaction = std::make_unique<qelfb::Transaction>(*MainDatabase, kTransactionParams);
}

void TMainDataModule::CommitRetaining()
{
    if (pFIBTransaction && pFIBTransaction->Active())
        pFIBTransaction->CommitRetaining();
}

bool TMainDataModule::ExecuteSQL(const QString &sql)
{
    StartTransactionIfNeeded();
    qelfb::ExecuteImmediate(*pFIBTransaction, sql);
    CommitRetaining();
    return true;
}

// ---------------------------------------------------------------- queries

bool TMainDataModule::IsProjectOpen() const
{
    return ResultDataSet->Active() || DescriptionDataSet->Active();
}

bool TMainDataModule::IsResultTableEmpty() const
{
    return !ResultDataSet->Active() || ResultDataSet->IsEmpty();
}

int TMainDataModule::GetResultCount() const
{
    return ResultDataSet->Active() ? ResultDataSet->RecordCount() : 0;
}

bool TMainDataModule::IsModified() const
{
    auto changed = [](const TCachedDataSet *d) {
        return d->UpdatesPending() || d->State() == TDataSetState::Edit ||
               d->State() == TDataSetState::Insert;
    };
    return changed(ResultDataSet) || changed(DescriptionDataSet);
}

// ---------------------------------------------------------------- cached changes

void TMainDataModule::PostEdits()
{
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet})
        if (d->State() == TDataSetState::Edit || d->State() == TDataSetState::Insert)
            d->Post();
}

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
    if (when.isValid()) {
        const double dt = when.toDouble();
        const double days = std::floor(dt);
        const QDateTime t(QDate(1899, 12, 30).addDays(qint64(days)),
                          QTime(0, 0).addMSecs(int(std::llround((dt - days) * 86400000.0))));
        what += QStringLiteral(" от ") + t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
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

} // namespace

void TMainDataModule::ApplyChanges()
{
    ApplyCounts = {};
    if (!IsProjectOpen())
        return;
    TControlsGuard guard(*this);
    ApplyCounts.Total =
        ResultDataSet->PendingUpdateCount() + DescriptionDataSet->PendingUpdateCount();
    TCachedDataSet::TUpdateBatch results, description;
    // The writing is the engine's work (a server's runs through the runner); the marks
    // go only with rows the file has taken for good, after the commit, on this thread.
    bool committed = false;
    auto commitWritten = [&] {
        try {
            CommitRetaining();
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
                throw;
            }
            // Saved means saved: a crash after this point loses nothing.
            commitWritten();
        });
    } catch (...) {
        try {
            confirmWritten();
        } catch (...) {
        }
        throw;
    }
    confirmWritten();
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

void TMainDataModule::RefreshProject()
{
    if (!IsProjectOpen())
        return;
    const QVariant key =
        ResultDataSet->IsEmpty() ? QVariant() : ResultDataSet->FieldValue(rfMeasureResultTablePk);
    TControlsGuard guard(*this);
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
    TControlsGuard guard(*this);
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        // Also an edit that was typed but never posted goes: the user asked to
        // discard every change.
        if (d->State() == TDataSetState::Edit || d->State() == TDataSetState::Insert)
            d->Cancel();
        d->CancelUpdates();
    }
}

void TMainDataModule::DeleteAllResults()
{
    if (!ResultDataSet->Active())
        return;
    TControlsGuard guard(*this);
    // From the end: each deletion then shifts no other row, so a large project is
    // emptied in linear time. The outcome is the same as walking from the first row.
    ResultDataSet->Last();
    while (!ResultDataSet->IsEmpty())
        ResultDataSet->Delete();
}

// ---------------------------------------------------------------- suspension

void TMainDataModule::DisableDataControls()
{
    ++DisableCount;
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        d->DisableControls();
        d->DisableScrollEvents();
    }
}

void TMainDataModule::EnableDataControls()
{
    if (DisableCount > 0)
        --DisableCount;
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        d->EnableScrollEvents();
        d->EnableControls();
    }
}

// ---------------------------------------------------------------- results

void TMainDataModule::SortResults()
{
    PostEdits();
    ResultDataSet->SortBy({rfMeasureDate, rfMeasureTime, rfMeasureNumber});
}

int TMainDataModule::FindResult(const TMsrResult &result)
{
    const int row = ResultDataSet->Locate(StoredDateTime(result.MeasureDateTime),
                                          QVariant(int(result.MeasureNumber)));
    if (row < 0)
        return -1;
    ResultDataSet->SetRecNo(row + 1);
    return 0;
}

int TMainDataModule::NextResultKey()
{
    if (!ResultProvider)
        throw EDatabaseError(QStringLiteral("No project is open"));
    std::int64_t key = 0;
    WithConnection([&] {
        auto &st = ResultProvider->KeySt;
        if (!st)
            st = std::make_unique<qelfb::Statement>(
                *pFIBTransaction,
                QStringLiteral("SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, 1) FROM RDB$DATABASE"));
        st->Execute();
        key = st->Row().GetInt(0);
    });
    // The key column is a 32-bit INTEGER: a larger value would be cut to another key.
    if (key < std::numeric_limits<std::int32_t>::min() ||
        key > std::numeric_limits<std::int32_t>::max())
        throw EDatabaseError(
            QStringLiteral("The result key generator gave %1, which does not fit the key column")
                .arg(key));
    return int(key);
}

int TMainDataModule::AddResult(TMsrResult &result)
{
    if (FindResult(result) == 0)
        return 0;
    // The key first: when the generator fails, nothing is added and the caller's
    // record still has its samples.
    const int key = NextResultKey();
    const std::vector<std::uint8_t> image = EncodeMsrImage(result);
    std::vector<float>().swap(result.Samples);
    const QVariant when = StoredDateTime(result.MeasureDateTime);
    TCachedDataSet::TRow row(ResultDataSet->FieldCount());
    row[rfMeasureDate] = when;
    row[rfMeasureTime] = when;
    row[rfMeasureNumber] = int(result.MeasureNumber);
    row[rfMeasureData] =
        QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
    row[rfMeasureResultTablePk] = key;
    ResultDataSet->AppendRow(row);
    return -1;
}

void TMainDataModule::SaveResultPosition()
{
    SavedRecNo = ResultDataSet->RecNo();
}

void TMainDataModule::RestoreResultPosition()
{
    ResultDataSet->MoveBy(SavedRecNo - ResultDataSet->RecNo());
}

int TMainDataModule::GetCurrentResult(TMsrResult &result)
{
    std::vector<float>().swap(result.Samples);
    if (!ResultDataSet->Active())
        return -1;
    if (ResultDataSet->State() == TDataSetState::Edit ||
        ResultDataSet->State() == TDataSetState::Insert)
        ResultDataSet->Post();
    if (ResultDataSet->IsEmpty())
        return -1;
    QByteArray image;
    if (IsServerProject() &&
        ResultDataSet->IsStoredOnly(ResultDataSet->CurrentRow(), rfMeasureData))
        // Read from the server: a lost connection is said as such and the next read
        // connects again.
        WithConnection([&] { image = ResultDataSet->FieldValue(rfMeasureData).toByteArray(); });
    else
        image = ResultDataSet->FieldValue(rfMeasureData).toByteArray();
    if (image.isEmpty())
        return -1;
    // A damaged image (shorter than its header says) counts as no result rather than
    // a result with invented samples.
    const auto status = DecodeMsrImage(
        std::span(reinterpret_cast<const std::uint8_t *>(image.constData()), image.size()), result);
    return status == TMsrImageStatus::Ok ? 0 : -1;
}

void TMainDataModule::ResultDataSetAfterScroll(TCachedDataSet *dataSet)
{
    if (dataSet->State() == TDataSetState::Browse)
        emit OnResultChanged(dataSet);
}
