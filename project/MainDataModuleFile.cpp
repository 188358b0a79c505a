#include "project/MainDataModuleParts.h"

#include "project/FbApi.h"
#include "project/FbTimestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <ibase.h>

#include <unistd.h>

namespace {

const char *const kProjectPassword = "pinecrest";
constexpr int kDialect = 3;
// A new project file's page size and default character set.
constexpr int kPageSize = 4096;
const char *const kCharacterSet = "ASCII";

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

// New projects on a server refuse a second row of the same result, so that two
// clients' saves racing each other cannot both store it. A local file has one program
// at a time and keeps exactly the schema every program of the instrument makes: another
// program may insert a re-imported result before it deletes the old row in one save,
// which the index would refuse. The key is one text of date-time and number: it is NULL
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

// The tables of a new project on `transaction`, each statement committed; the unique
// index with them on a server; the change journal.
void WriteSchema(qelfb::Transaction &transaction, bool server)
{
    for (const char *statement : kSchema) {
        qelfb::ExecuteImmediate(transaction,
                                statement ? QString::fromLatin1(statement)
                                          : QStringLiteral("INSERT INTO SYSTEM_TABLE (DEVICE_NAME, "
                                                           "DEVICE_DATA_VERSION) VALUES ('%1',%2);")
                                                .arg(QLatin1String(ProjectDeviceName))
                                                .arg(DeviceDataVersion));
        transaction.CommitRetaining();
    }
    if (server) {
        qelfb::ExecuteImmediate(transaction, QString::fromLatin1(kResultUniqueIndex));
        transaction.CommitRetaining();
    }
    // Every project made from now on keeps its change journal beside those tables.
    WriteJournalSchema(transaction);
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
           "PAGE_SIZE = " + QByteArray::number(kPageSize) + "\r\n" + "DEFAULT CHARACTER SET " +
           kCharacterSet + "\r\n";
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

const QString kNotAProjectText = QStringLiteral("Файл не является проектом %1");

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

// Why a project did not open, by the kind of the engine's error, in one line of the
// user's words. `attached`: the engine took the file as a database, and the error
// came while the project's tables were read.
QString OpenFailureReason(const QString &path, const EDatabaseError &e, bool attached,
                          bool plainAllowed)
{
    const QString local = LocalOpenFailure(path, e.Message);
    if (!local.isEmpty())
        return local;
    const QString insecure = InsecureServerText(e, plainAllowed);
    if (!insecure.isEmpty())
        return insecure;
    if (e.HasEngineCode(isc_login))
        return QStringLiteral("Неверное имя пользователя или пароль");
    // Ended by the user or by the time-out while it waited: its first line says which.
    if (dynamic_cast<const EConnectionLost *>(&e))
        return e.Message.section(QLatin1Char('\n'), 0, 0);
    if (e.HasEngineCode(isc_wrong_ods) || e.HasEngineCode(isc_badodsver))
        return QStringLiteral("Формат файла не поддерживается");
    if (attached && (e.HasEngineCode(isc_dsql_relation_err) || e.HasEngineCode(isc_dsql_field_err)))
        return kNotAProjectText.arg(QLatin1String(ProjectDeviceName));
    const bool server = qelfb::IsServerPath(path);
    if (e.HasEngineCode(isc_bad_db_format) || e.HasEngineCode(isc_db_corrupt) ||
        e.HasEngineCode(isc_bug_check) || (!server && e.HasEngineCode(isc_io_error)))
        return QStringLiteral("Файл не является базой данных Firebird или повреждён");
    if (server && IsConnectionLost(e))
        return QStringLiteral("Нет связи с сервером проекта");
    return QStringLiteral("Ошибка базы данных");
}

} // namespace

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

QString InsecureServerText(const EDatabaseError &e, bool plainAllowed)
{
    if (plainAllowed)
        return QString();
    static const QString kPlainRemedy = QStringLiteral(
        "«Разрешить соединение без шифрования» в окне сервера, qel-cli --allow-plain");
    // The client requires encryption and offers SRP alone (qelfb::Attachment::Params::
    // PlainAllowed); these are the engine's answers when the server cannot follow.
    if (e.HasEngineCode(isc_wirecrypt_incompatible) || e.HasEngineCode(isc_miss_wirecrypt) ||
        e.HasEngineCode(isc_wirecrypt_key) || e.HasEngineCode(isc_wirecrypt_plugin))
        return QStringLiteral(
                   "Сервер не шифрует соединение: пароль и данные шли бы по сети открыто. Включите "
                   "на сервере шифрование (WireCrypt = Required) или разрешите для этого сервера "
                   "соединение без шифрования (%1)")
            .arg(kPlainRemedy);
    if (e.HasEngineCode(isc_login_error))
        return QStringLiteral(
                   "Сервер не предлагает защищённый вход (SRP), только устаревший: пароль шёл бы "
                   "по "
                   "сети без защиты. Включите на сервере вход SRP (AuthServer = Srp256, Srp) или "
                   "разрешите для этого сервера соединение без шифрования (%1)")
            .arg(kPlainRemedy);
    return QString();
}

QString LoginErrorText(const EDatabaseError &e, bool plainAllowed)
{
    const QString insecure = InsecureServerText(e, plainAllowed);
    if (!insecure.isEmpty())
        return QStringLiteral("%1 (%2)").arg(insecure, e.Message);
    if (e.HasEngineCode(isc_login))
        return QStringLiteral("неверное имя пользователя или пароль (%1)").arg(e.Message);
    return e.Message;
}

// ---------------------------------------------------------------- the file

bool TMainDataModule::CreateProjectDatabase(const QString &path)
{
    LastErrorText.clear();
    if (MainDatabase) {
        LastErrorText = QStringLiteral("A project is open");
        return false;
    }
    if (qelfb::IsServerPath(path))
        return CreateServerProject(path);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        LastErrorText = QStringLiteral("File exists");
        return false;
    }
    const QString building = BuildingName(path);
    if (building.isEmpty()) {
        LastErrorText = QStringLiteral("No folder to build the project in");
        return false;
    }
    try {
        MainDatabase = qelfb::Attachment::CreateDatabase(
            CreateStatement(building, QStringLiteral("SYSDBA"), QLatin1String(kProjectPassword)),
            kDialect);
    } catch (const EDatabaseError &e) {
        LastErrorText = LoginErrorText(e, false);
        // The engine may leave what it had written (a full disk); the name was free.
        QFile::remove(building);
        return false;
    }
    // A half-built file is no project: nothing may open it later by mistake.
    const auto dropBuilding = [this, &building] {
        try {
            CloseConnection(false);
        } catch (...) {
            // The detach of a file whose schema just failed may fail too (the same full
            // disk, an engine error of any type); the file is removed all the same, and
            // the schema's error is the one that says why.
        }
        QFile::remove(building);
    };
    try {
        StartTransactionIfNeeded();
        WriteSchema(*pFIBTransaction, false);
        CloseConnection(true);
    } catch (...) {
        // After the file was made, a failure is a fault of the engine, not an outcome:
        // its error reaches the user with the engine's text (the window's message, the
        // command's line).
        dropBuilding();
        throw;
    }
    // Complete: it takes its name now, never over a file that appeared meanwhile.
    if (!QFile::rename(building, path)) {
        LastErrorText = QFileInfo::exists(path) ? QStringLiteral("File exists")
                                                : QStringLiteral("Cannot name the new file");
        QFile::remove(building);
        return false;
    }
    return true;
}

namespace {

const QString kHalfBuiltText =
    QStringLiteral("На сервере уже есть файл с этим именем: проект, создание которого было "
                   "прервано (в нём нет ни одного результата). Его можно заменить новым.");

// Whether the database at `path` is a project of this program whose building was cut
// short: no table but the project's and its journal's, no result, no description, no
// journal entry, and some part of the schema missing. With `drop`, such a file is
// removed. Runs as a runner's work: it owns its connection.
bool HalfBuiltProject(const QString &path, const qelfb::Attachment::Params &params, bool drop)
{
    auto db = qelfb::Attachment::Attach(path, params);
    bool halfBuilt = false;
    {
        qelfb::Transaction tr(*db, kTransactionParams);
        const auto count = [&tr](const QString &sql) {
            qelfb::Statement st(tr, sql);
            auto rs = st.Open();
            const std::int64_t n = rs->Next() ? st.Row().GetInt(0) : 0;
            rs->Close();
            return n;
        };
        const auto has = [&count](const char *table) {
            return count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                        "RDB$RELATION_NAME = '%1'")
                             .arg(QLatin1String(table))) > 0;
        };
        const bool others =
            count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                 "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$RELATION_NAME NOT IN "
                                 "('SYSTEM_TABLE', 'MEASURE_RESULT_TABLE', 'CHANGE_JOURNAL', "
                                 "'CHANGE_JOURNAL_NOTE')")) > 0;
        const bool journal = has("CHANGE_JOURNAL");
        const bool entries =
            journal && count(QStringLiteral("SELECT COUNT(*) FROM CHANGE_JOURNAL")) > 0;
        // The journal's last statement is the grant of its note table to every user.
        const bool journalWhole =
            count(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = "
                                 "'PUBLIC' AND RDB$RELATION_NAME = 'CHANGE_JOURNAL_NOTE' AND "
                                 "RDB$PRIVILEGE = 'D'")) > 0;
        const bool system = has("SYSTEM_TABLE");
        const bool results = has("MEASURE_RESULT_TABLE");
        const bool stored =
            results && count(QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE")) > 0;
        const bool described =
            system && count(QStringLiteral("SELECT COUNT(*) FROM SYSTEM_TABLE WHERE "
                                           "PROJECT_DESCRIPTION IS NOT NULL")) > 0;
        const bool identified = system && count(QStringLiteral("SELECT COUNT(*) FROM "
                                                               "SYSTEM_TABLE")) > 0;
        const bool indexed = count(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE "
                                                  "RDB$INDEX_NAME = "
                                                  "'MEASURE_RESULT_DATE_NUMBER'")) > 0;
        halfBuilt = !others && !stored && !described && !entries &&
                    !(results && identified && indexed && journalWhole);
        tr.Rollback();
    }
    if (halfBuilt && drop)
        db->Drop();
    else
        db->Detach();
    return halfBuilt;
}

} // namespace

bool TMainDataModule::ReplaceHalfBuiltProject(const QString &path)
{
    LastErrorText.clear();
    HalfBuiltFound = false;
    if (MainDatabase) {
        LastErrorText = QStringLiteral("A project is open");
        return false;
    }
    if (!qelfb::IsServerPath(path))
        return CreateProjectDatabase(path); // a local project is never left half-built
    return CreateServerProject(path, true);
}

bool TMainDataModule::CreateServerProject(const QString &path, bool replaceHalfBuilt)
{
    HalfBuiltFound = false;
    // A file that is more than a half-built project stays as it is.
    if (replaceHalfBuilt) {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        bool exists = true;
        try {
            RunEngine([path, params = ConnectParams(path),
                       dropped] { *dropped = HalfBuiltProject(path, params, true); },
                      path, true);
        } catch (const EDatabaseError &e) {
            if (IsConnectionLost(e) || !e.HasEngineCode(isc_io_error)) {
                LastErrorText = LoginErrorText(e, PlainConnectionAllowed);
                return false;
            }
            exists = false; // no file there: nothing to replace
        }
        if (exists && !*dropped) {
            LastErrorText = QStringLiteral("Файл на сервере не является прерванным при "
                                           "создании проектом; он не заменён.");
            return false;
        }
    }
    // Built on a connection of its own, as work a runner may stop waiting for (a
    // server that stops answering): a connection that arrives after the wait was
    // ended is ended too (ConnectionWatch::Hold). An existing file on the server is
    // never replaced: the engine refuses.
    try {
        RunEngine(
            [path, params = ConnectParams(path)] {
                auto db = qelfb::Attachment::Create(path, params, kPageSize, kCharacterSet);
                try {
                    qelfb::Transaction tr(*db, kTransactionParams);
                    WriteSchema(tr, true);
                    tr.Commit();
                } catch (...) {
                    // A half-built file is no project, and on a server only the engine
                    // can remove it; a connection that was lost cannot, and the file
                    // stays for the next create to find (ReplaceHalfBuiltProject).
                    try {
                        db->Drop();
                    } catch (...) {
                        // The drop fails the way the schema did (the connection gone,
                        // the runner's wait ended) or with an error of its own; either
                        // way the schema's error is the one that says why the create
                        // failed, and it goes on below.
                    }
                    throw;
                }
                db->Detach();
            },
            path, true);
    } catch (const EDatabaseError &e) {
        LastErrorText = LoginErrorText(e, PlainConnectionAllowed);
        if (!IsConnectionLost(e) && e.HasEngineCode(isc_io_error)) {
            // The name is taken: by a project whose building was cut short?
            auto halfBuilt = std::make_shared<std::atomic<bool>>(false);
            try {
                RunEngine([path, params = ConnectParams(path),
                           halfBuilt] { *halfBuilt = HalfBuiltProject(path, params, false); },
                          path, true);
            } catch (const EDatabaseError &) {
                // The look only words the failure better: a file that cannot be looked
                // at is no half-built project of ours, and the create's reason stands.
            }
            HalfBuiltFound = *halfBuilt;
            if (HalfBuiltFound)
                LastErrorText = kHalfBuiltText + QLatin1Char('\n') + LastErrorText;
        }
        return false;
    }
    return true;
}

void TMainDataModule::OpenThroughRunner(const QString &path, bool &attached)
{
    // Connecting and reading run through the runner; the rows are taken here.
    auto opening = std::make_shared<TOpening>();
    try {
        RunEngine(
            [opening, path, params = ConnectParams(path), rows = ResultRowsKept] {
                Connect(opening->Connection, path, params);
                opening->Attached = true;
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
    } catch (const EDatabaseError &) {
        attached = opening->Attached;
        throw;
    }
    MainDatabase = std::move(opening->Connection.Db);
    pFIBTransaction = std::move(opening->Connection.Tr);
    DescriptionProvider = std::move(opening->Description);
    ResultProvider = std::move(opening->Results);
}

bool TMainDataModule::HoldsProjectIdentity()
{
    if (DescriptionDataSet->IsEmpty()) {
        LastErrorText = QStringLiteral("SYSTEM_TABLE holds no row");
        return false;
    }
    const QVariant name = DescriptionDataSet->Value(0, dfDeviceName);
    const QVariant version = DescriptionDataSet->Value(0, dfDeviceDataVersion);
    LastErrorText = QStringLiteral("SYSTEM_TABLE: DEVICE_NAME %1, DEVICE_DATA_VERSION %2")
                        .arg(name.isValid() ? QLatin1Char('"') + name.toString() + QLatin1Char('"')
                                            : QStringLiteral("NULL"),
                             version.isValid() ? version.toString() : QStringLiteral("NULL"));
    return name.isValid() && name.toString() == QLatin1String(ProjectDeviceName) &&
           (version.isValid() ? version.toInt() : 0) == DeviceDataVersion;
}

bool TMainDataModule::OpenProjectDatabase(const QString &path)
{
    LastErrorText.clear();
    LastReasonText.clear();
    if (IsProjectOpen() || MainDatabase) {
        LastErrorText = QStringLiteral("A project is open");
        return false;
    }
    bool attached = false;
    try {
        if (Runner && qelfb::IsServerPath(path)) {
            OpenThroughRunner(path, attached);
        } else {
            AttachTo(path);
        }
        attached = true;
        const TDataControlsBlocker blocker(*this);
        if (!DescriptionProvider) {
            DescriptionProvider = std::make_unique<TDescriptionProvider>(*pFIBTransaction);
            DescriptionProvider->SetShared(qelfb::IsServerPath(path));
        }
        DescriptionDataSet->Open(DescriptionProvider.get());
        Journaled = DescriptionProvider->KeepsJournal();
        if (!HoldsProjectIdentity()) {
            LastReasonText = kNotAProjectText.arg(QLatin1String(ProjectDeviceName));
        } else {
            LastErrorText.clear();
            if (!ResultProvider)
                ResultProvider = std::make_unique<TResultProvider>(*pFIBTransaction);
            const bool shared = qelfb::IsServerPath(path);
            ResultProvider->SetShared(shared);
            ResultProvider->SetJournaled(Journaled);
            DescriptionProvider->SetShared(shared);
            if (ResultRowsKept)
                ResultDataSet->Open(ResultProvider.get());
            OpenPath = path;
            ConnectionLost = false;
            return true;
        }
    } catch (const EDatabaseError &e) {
        LastReasonText = OpenFailureReason(path, e, attached, PlainConnectionAllowed);
        LastErrorText = e.Message;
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

void TMainDataModule::SetPlainConnectionAllowed(bool allowed)
{
    PlainConnectionAllowed = allowed;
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
    params.PlainAllowed = PlainConnectionAllowed;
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
    Journaled = false;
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
    ContextSt.reset();
    if (ResultProvider)
        ResultProvider->Forget();
    if (DescriptionProvider)
        DescriptionProvider->Forget();
    pFIBTransaction.reset();
    MainDatabase.reset();
    ConnectionLost = true;
}

namespace {

bool IsLockConflict(const EDatabaseError &e)
{
    return e.HasEngineCode(isc_lock_timeout) || e.HasEngineCode(isc_deadlock) ||
           e.HasEngineCode(isc_update_conflict) || e.HasEngineCode(isc_lock_conflict);
}

const QString kSaveLockSelect =
    QStringLiteral("SELECT SYSTEM_TABLE_PK FROM SYSTEM_TABLE WITH LOCK");

// Takes the save lock on `transaction`'s behalf; throws the engine's error.
void TakeSaveLock(qelfb::Statement &lock)
{
    auto rs = lock.Open();
    while (rs->Next()) {
    }
    rs->Close();
}

} // namespace

QString TMainDataModule::ChangesKeptText() const
{
    if (IsModified())
        return QStringLiteral(" Изменения остаются в памяти: сохраните их, когда сервер снова "
                              "будет доступен, или отмените.");
    return QString();
}

void TMainDataModule::LockForSave()
{
    // Saves of several programs into one project take turns: each holds the lock on
    // the system row until its work is committed, so that its look for results
    // stored meanwhile sees every other save that came first.
    // The lock's statement also gives the connection the journal's context, so that
    // the journal costs a save no round trip of its own.
    if (!LockSt)
        LockSt = std::make_unique<qelfb::Statement>(*pFIBTransaction, JournalContextSql(true));
    BindJournalContext(LockSt->Params(), SaveContext());
    // Whether another client holds it, asked without waiting: only the server's "lock
    // conflict" tells a wait for another save from a network that stopped answering.
    bool heldElsewhere = false;
    {
        qelfb::Transaction probe(*MainDatabase, kTransactionParams);
        try {
            qelfb::Statement look(probe, kSaveLockSelect);
            TakeSaveLock(look);
        } catch (const EDatabaseError &e) {
            if (!IsLockConflict(e))
                throw;
            heldElsewhere = true;
        }
        probe.Rollback();
    }
    const qelfb::ConnectionWatch::TActivityScope waiting(
        *Watch,
        heldElsewhere ? qelfb::ConnectionWatch::WaitingForLock : qelfb::ConnectionWatch::Working);
    try {
        TakeSaveLock(*LockSt);
    } catch (const EDatabaseError &e) {
        if (!IsLockConflict(e))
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
        ContextSt.reset();
        RunEngine([closing, commit] { closing->Close(commit); }, path, true);
        return;
    }
    // Statements go before their transaction, the transaction before the attachment.
    LockSt.reset();
    ContextSt.reset();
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

void TMainDataModule::ExecuteSQL(const QString &sql)
{
    StartTransactionIfNeeded();
    qelfb::ExecuteImmediate(*pFIBTransaction, sql);
    CommitRetaining();
}
