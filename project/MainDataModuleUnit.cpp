#include "MainDataModuleUnit.h"

#include "FbApi.h"
#include "FbTimestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <ibase.h>

#include <cmath>
#include <limits>
#include <map>

#include <unistd.h>

namespace {

const char *const kProjectPassword = "pinecrest";
constexpr int kDialect = 3;

// Write access, no wait on lock conflicts, read committed with record versions.
const std::vector<std::uint8_t> kTransactionParams = {isc_tpb_write, isc_tpb_nowait,
                                                      isc_tpb_rec_version, isc_tpb_read_committed};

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

QByteArray CreateStatement(const QString &path)
{
    // A quote inside the literal is doubled: otherwise a name like "O'Brien.fdb"
    // breaks the statement and a crafted one could smuggle SQL into it.
    QByteArray file = QFile::encodeName(path);
    file.replace("'", "''");
    return "CREATE DATABASE '" + file + "' " + "USER 'SYSDBA' PASSWORD '" + kProjectPassword +
           "'\r\n" + "PAGE_SIZE = 4096\r\n" + "DEFAULT CHARACTER SET ASCII\r\n";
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
        engineText.contains(QLatin1String("lock"), Qt::CaseInsensitive))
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
        : Tr(transaction), Table(std::move(table)), OrderBy(std::move(orderBy)),
          Fields(std::move(fields)), Key(keyField)
    {}

    std::vector<TRow> FetchAll() override
    {
        qelfb::Statement st(Tr, OrderedSelect(SelectList()));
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
    void ForEachStoredRow(const std::function<bool(const TRow &)> &visit)
    {
        qelfb::Statement st(Tr, OrderedSelect(QStringLiteral("*")));
        const std::vector<int> columns = MapColumns(st.Row());
        auto rs = st.Open();
        while (rs->Next())
            if (!visit(ReadRow(st.Row(), columns)))
                break;
        rs->Close();
    }

    bool Refetch(const QVariant &key, TRow &row) override
    {
        if (!key.isValid())
            return false;
        if (!RefetchSt) {
            RefetchSt = std::make_unique<qelfb::Statement>(
                Tr, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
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
            value = qelfb::ReadBlob(Tr, msg.GetBlobId(0));
        rs->Close();
        return value;
    }

    void Insert(const TRow &row) override
    {
        if (!InsertSt) {
            QStringList names, marks;
            for (const TFieldDef &f : Fields) {
                names << f.Name;
                marks << QStringLiteral("?");
            }
            InsertSt = std::make_unique<qelfb::Statement>(
                Tr, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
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
                Tr, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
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
                Tr, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Table, Fields[Key].Name));
        DeleteSt->Params().SetInt(0, oldKey.toLongLong());
        DeleteSt->Execute();
    }

private:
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
                Tr, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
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
        for (int f = 0; f < Fields.size(); ++f) {
            const int c = columns[f];
            if (c < 0) {
                row[f] = QVariant::fromValue(TStoredValue());
                continue;
            }
            if (msg.IsNull(c))
                continue;
            switch (Fields[f].Kind) {
            case TFieldKind::Integer:
            case TFieldKind::DateTime:
                row[f] = ReadScalar(msg, c, Fields[f].Kind);
                break;
            case TFieldKind::Blob:
            case TFieldKind::TextBlob:
                row[f] = qelfb::ReadBlob(Tr, msg.GetBlobId(c));
                break;
            case TFieldKind::String: {
                QByteArray text = msg.GetText(c);
                qsizetype n = text.size();
                while (n > 0 && text[n - 1] == ' ')
                    --n;
                text.truncate(n);
                row[f] = QString::fromLatin1(text);
                break;
            }
            }
        }
        return row;
    }

    void BindRow(qelfb::Message &params, const TRow &row)
    {
        for (int f = 0; f < Fields.size(); ++f) {
            const QVariant &v = row[f];
            // A value that lies in the file only is never written as empty bytes.
            if (v.typeId() == qMetaTypeId<TStoredValue>())
                throw EDatabaseError(QStringLiteral("%1 of %2 was not read before writing")
                                         .arg(Fields[f].Name, Table));
            if (!v.isValid() || v.isNull()) {
                params.SetNull(f);
                continue;
            }
            switch (Fields[f].Kind) {
            case TFieldKind::Integer:
                params.SetInt(f, v.toLongLong());
                break;
            case TFieldKind::DateTime:
                if (const auto ts = DateTimeToTimestamp(v.toDouble()))
                    params.SetTimestamp(f, *ts);
                else
                    params.SetNull(f);
                break;
            case TFieldKind::Blob:
            case TFieldKind::TextBlob: {
                const QByteArray bytes = v.toByteArray();
                params.SetBlobId(f, qelfb::WriteBlob(Tr, bytes.constData(), bytes.size()));
                break;
            }
            case TFieldKind::String:
                params.SetText(f, v.toString().toLatin1());
                break;
            }
        }
    }

    qelfb::Transaction &Tr;
    QString Table;
    QString OrderBy;
    QList<TFieldDef> Fields;
    int Key;
    std::unique_ptr<qelfb::Statement> RefetchSt, InsertSt, UpdateSt, DeleteSt;
    std::vector<int> RefetchColumns;
    std::map<int, TOnDemand> OnDemand; // by field
};

class TMainDataModule::TResultProvider : public TTableProvider
{
public:
    explicit TResultProvider(qelfb::Transaction &tr)
        : TTableProvider(tr, QStringLiteral("MEASURE_RESULT_TABLE"),
                         QStringLiteral("ORDER BY MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER DESC"),
                         ResultFields(), rfMeasureResultTablePk)
    {}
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

TMainDataModule::TMainDataModule(QObject *parent)
    : QObject(parent),
      ResultDataSet(new TCachedDataSet(QStringLiteral("ResultDataSet"), ResultFields(),
                                       rfMeasureResultTablePk, this)),
      DescriptionDataSet(new TCachedDataSet(QStringLiteral("DescriptionDataSet"),
                                            DescriptionFields(), dfSystemTablePk, this))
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
        MainDatabase = qelfb::Attachment::CreateDatabase(CreateStatement(building), kDialect);
    } catch (const EDatabaseError &e) {
        LastErrorText = e.Message;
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
        CloseConnection(true);
    } catch (...) {
        // A half-built file is no project: nothing may open it later by mistake.
        try {
            CloseConnection(false);
        } catch (...) {
        }
        if (local)
            QFile::remove(building);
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
        qelfb::Attachment::Params params;
        params.User = "SYSDBA";
        params.Password = kProjectPassword;
        params.LcCtype = "ASCII";
        params.Dialect = kDialect;
        params.NoDbTriggers = true;
        MainDatabase = qelfb::Attachment::Attach(path, params);
        StartTransactionIfNeeded();
        TControlsGuard guard(*this);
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
            ResultProvider = std::make_unique<TResultProvider>(*pFIBTransaction);
            if (ResultRowsKept)
                ResultDataSet->Open(ResultProvider.get());
            return true;
        }
    } catch (const EDatabaseError &e) {
        const QString cause = LocalOpenFailure(path, e.Message);
        LastErrorText = cause.isEmpty() ? e.Message : cause + QStringLiteral(": ") + e.Message;
    }
    ResultDataSet->Close();
    DescriptionDataSet->Close();
    try {
        CloseConnection(false);
    } catch (const EDatabaseError &) {
        // Not open after all; the reason above is the one that counts.
    }
    return false;
}

bool TMainDataModule::OpenProjectForReading(const QString &path)
{
    ResultRowsKept = false;
    const bool open = OpenProjectDatabase(path);
    ResultRowsKept = true;
    return open;
}

void TMainDataModule::ReadStoredResults(
    const std::function<bool(const TCachedDataSet::TRow &)> &visit)
{
    if (!ResultProvider)
        throw EDatabaseError(QStringLiteral("No project is open"));
    ResultProvider->ForEachStoredRow(visit);
}

void TMainDataModule::CloseProjectDatabase()
{
    ResultDataSet->Close();
    DescriptionDataSet->Close();
    CloseConnection(true);
}

void TMainDataModule::CloseConnection(bool commit)
{
    // Statements go before their transaction, the transaction before the attachment.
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

void TMainDataModule::ApplyChanges()
{
    ApplyCounts = {};
    if (!IsProjectOpen())
        return;
    TControlsGuard guard(*this);
    ApplyCounts.Total =
        ResultDataSet->PendingUpdateCount() + DescriptionDataSet->PendingUpdateCount();
    TCachedDataSet::TUpdateBatch results, description;
    // The marks go only with rows the file has taken for good: after a commit.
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
        ResultDataSet->ConfirmUpdates(results);
        DescriptionDataSet->ConfirmUpdates(description);
        ApplyCounts.Saved = ApplyCounts.Total - ResultDataSet->PendingUpdateCount() -
                            DescriptionDataSet->PendingUpdateCount();
    };
    try {
        ResultDataSet->WriteUpdates(results);
        DescriptionDataSet->WriteUpdates(description);
    } catch (...) {
        // What was written before the failing row is kept when the file takes it; the
        // failing row and the rest keep their marks.
        try {
            commitWritten();
        } catch (...) {
        }
        throw;
    }
    // Saved means saved: a crash after this point loses nothing.
    commitWritten();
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
    auto &st = ResultProvider->KeySt;
    if (!st)
        st = std::make_unique<qelfb::Statement>(
            *pFIBTransaction,
            QStringLiteral("SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, 1) FROM RDB$DATABASE"));
    st->Execute();
    // The key column is a 32-bit INTEGER: a larger value would be cut to another key.
    const std::int64_t key = st->Row().GetInt(0);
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
    const QByteArray image = ResultDataSet->FieldValue(rfMeasureData).toByteArray();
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
