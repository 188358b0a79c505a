// Connections to a project's server: encrypted and logged in by SRP unless the user
// allows an older server in. Three private servers on 127.0.0.1: one as a laboratory's
// should be (encryption required, SRP), one that cannot encrypt (WireCrypt = Disabled)
// and one of the old kind (the legacy login only).
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/LabServer.h"
#include "tests/support/ProgramRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace testutil;

namespace {

// What the server reports about one attachment, kept as trimmed text so it can be compared
// directly with the expected auth and encrypted columns.
struct TServerFacts
{
    QString AuthMethod;
    QString Encrypted; // the engine's "TRUE" or "FALSE"
};

// How the server sees a connection made with `params`: its login method and whether
// the wire is encrypted.
TServerFacts AskServer(const QString &path, const qelfb::Attachment::Params &params)
{
    // This attaches through qelfb directly rather than through TMainDataModule, so the facts come
    // from the server's own monitoring table. The transaction is read-only and read-committed.
    // CURRENT_CONNECTION limits the query to this attachment.
    auto db = qelfb::Attachment::Attach(path, params);
    qelfb::Transaction tr(*db, {isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version});
    qelfb::Statement st(
        tr, QStringLiteral("SELECT CAST(MON$AUTH_METHOD AS VARCHAR(40)), "
                           "CAST(RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') AS VARCHAR(10)) "
                           "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
    auto rows = st.Open();
    TServerFacts facts;
    // With no row, both fields stay empty and the comparisons in connectionByServerKind fail.
    if (rows->Next())
        facts = {QString::fromLatin1(rows->Row().GetText(0)).trimmed(),
                 QString::fromLatin1(rows->Row().GetText(1)).trimmed()};
    // Teardown runs in the reverse order of setup: rows, then the transaction, then the
    // attachment.
    rows->Close();
    tr.Commit();
    db->Detach();
    return facts;
}

} // namespace

class TestServerSecurity : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    // Keyed by "strict", "unencrypted" and "legacy" and filled by initTestCase. at() in Server
    // throws on any other kind.
    std::map<QString, std::unique_ptr<TLabServer>> Servers;

    TLabServer &Server(const QString &kind) { return *Servers.at(kind); }

    // The opt-in is set on the module before it opens or creates anything, because those calls are
    // where the refusal is decided.
    std::unique_ptr<TMainDataModule> Module(TLabServer &server, bool plainAllowed)
    {
        auto dm = server.Module();
        dm->SetPlainConnectionAllowed(plainAllowed);
        return dm;
    }

    // Runs qel-cli with the server's login and a 120 s limit, copies its stderr into err (which
    // must not be null), and returns the exit code.
    int Cli(TLabServer &server, const QStringList &args, QString *err)
    {
        const TRun r = RunProgram(QStringLiteral(QEL_CLI_PATH), args, 120000, server.CliLogin());
        *err = r.Err;
        return r.Code;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        // A null WireCrypt or Auth leaves that server setting at its default. "strict" changes
        // neither.
        struct
        {
            const char *Kind, *WireCrypt, *Auth;
        } const kinds[] = {{"strict", nullptr, nullptr},
                           {"unencrypted", "Disabled", nullptr},
                           {"legacy", "Enabled", "Legacy_Auth"}};
        for (const auto &k : kinds) {
            auto server = std::make_unique<TLabServer>(Scratch.filePath(QLatin1String(k.Kind)));
            if (k.WireCrypt)
                server->SetWireCrypt(QLatin1String(k.WireCrypt));
            if (k.Auth)
                server->SetAuthServer(QLatin1String(k.Auth));
            QVERIFY2(server->Start(), qPrintable(server->Error()));
            // Every server holds one project with a result, made with the opt-in.
            auto maker = Module(*server, true);
            const QString path = server->Path(QStringLiteral("p.fdb"));
            QVERIFY2(maker->CreateProjectDatabase(path), qPrintable(maker->LastError()));
            QVERIFY(maker->OpenProjectDatabase(path));
            TMsrResult r = MakeResult(MakeDateTime(2024, 5, 1, 9, 0, 0), 1);
            QCOMPARE(maker->AddResult(r), arAdded);
            maker->ApplyChanges();
            maker->CloseProjectDatabase();
            // The server joins the map only after its setup passes. A failed check returns early
            // and the unique_ptr stops it.
            Servers[QLatin1String(k.Kind)] = std::move(server);
        }
    }

    void cleanupTestCase() { Servers.clear(); }

    // Opening and creating, without and with the opt-in; a refusal names its reason.
    // Where the connection is made, the server says how it sees it.
    void connectionByServerKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("plainAllowed");
        QTest::addColumn<QString>("reason"); // its start; empty: the connection is made
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("encrypted");
        const QString noCrypt = QStringLiteral("Сервер не шифрует соединение");
        const QString noSrp = QStringLiteral("Сервер не предлагает защищённый вход (SRP)");
        QTest::newRow("strict server") << "strict" << false << QString() << "Srp256"
                                       << "TRUE";
        // Allowing plain connections only permits them: the strict server still reports SRP and an
        // encrypted wire.
        QTest::newRow("strict server, plain allowed: still encrypted")
            << "strict" << true << QString() << "Srp256"
            << "TRUE";
        // On refused rows, auth and encrypted stay empty because AskServer is never reached.
        QTest::newRow("unencrypted server refused")
            << "unencrypted" << false << noCrypt << QString() << QString();
        QTest::newRow("unencrypted server allowed")
            << "unencrypted" << true << QString() << "Srp256"
            << "FALSE";
        QTest::newRow("legacy-only server refused")
            << "legacy" << false << noSrp << QString() << QString();
        QTest::newRow("legacy-only server allowed")
            << "legacy" << true << QString() << "Legacy_Auth"
            << "FALSE";
    }

    void connectionByServerKind()
    {
        QFETCH(QString, kind);
        QFETCH(bool, plainAllowed);
        QFETCH(QString, reason);
        QFETCH(QString, auth);
        QFETCH(QString, encrypted);
        TLabServer &server = Server(kind);

        auto dm = Module(server, plainAllowed);
        const bool opened = dm->OpenProjectDatabase(server.Path(QStringLiteral("p.fdb")));
        // A refusal must start with the expected reason, point to --allow-plain and not contain
        // the password.
        QCOMPARE(opened, reason.isEmpty());
        if (opened) {
            QCOMPARE(dm->GetResultCount(), 1);
            dm->CloseProjectDatabase();
        } else {
            QVERIFY2(dm->LastOpenReason().startsWith(reason), qPrintable(dm->LastOpenReason()));
            QVERIFY(dm->LastOpenReason().contains(QStringLiteral("--allow-plain")));
            QVERIFY(!dm->LastOpenReason().contains(server.Password));
        }

        // The kind and 0 or 1 give each row its own file, for example "new-legacy-1.fdb". The
        // check on disk below shows that a refused create leaves no file behind.
        const QString fresh = QStringLiteral("new-%1-%2.fdb").arg(kind).arg(int(plainAllowed));
        const bool created = dm->CreateProjectDatabase(server.Path(fresh));
        QCOMPARE(created, reason.isEmpty());
        if (!created)
            QVERIFY2(dm->LastError().startsWith(reason), qPrintable(dm->LastError()));
        QCOMPARE(QFile::exists(server.ProjectsDir() + QLatin1Char('/') + fresh), created);

        if (!opened)
            return;
        // The direct attachment uses the same PlainAllowed as the module, so it is made under the
        // same rule as the open that succeeded.
        qelfb::Attachment::Params params;
        params.User = "SYSDBA";
        params.Password = server.Password.toStdString();
        params.PlainAllowed = plainAllowed;
        const TServerFacts facts = AskServer(server.Path(QStringLiteral("p.fdb")), params);
        QCOMPARE(facts.AuthMethod, auth);
        QCOMPARE(facts.Encrypted, encrypted);
    }

    // qel-cli: refused by default with the reason on its own line, allowed with
    // --allow-plain; for opening and for creating.
    void commandLineOptIn_data()
    {
        QTest::addColumn<QStringList>("args"); // PATH stands for the project
        QTest::addColumn<int>("code");
        // Code 4 means refused and 0 means allowed, checked for both opening (list) and creating
        // (new).
        QTest::newRow("list refused") << QStringList{"list", "PATH"} << 4;
        QTest::newRow("list allowed") << QStringList{"--allow-plain", "list", "PATH"} << 0;
        QTest::newRow("new refused") << QStringList{"new", "NEW"} << 4;
        QTest::newRow("new allowed") << QStringList{"--allow-plain", "new", "NEW"} << 0;
    }

    void commandLineOptIn()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        TLabServer &server = Server(QStringLiteral("unencrypted"));
        // The data tag with its spaces made into dashes gives each row its own file, for example
        // "cli-new-allowed.fdb".
        const QString fresh = QStringLiteral("cli-%1.fdb")
                                  .arg(QTest::currentDataTag())
                                  .replace(QLatin1Char(' '), QLatin1Char('-'));
        // The placeholders are replaced in every argument, so the option order in the rows is
        // kept.
        args.replaceInStrings(QStringLiteral("PATH"), server.Path(QStringLiteral("p.fdb")));
        args.replaceInStrings(QStringLiteral("NEW"), server.Path(fresh));
        QString err;
        QCOMPARE(Cli(server, args, &err), code);
        // A run that is allowed must print nothing on stderr. A refusal must name the
        // unencrypted-server reason and must not contain the password.
        if (code == 0) {
            QCOMPARE(err, QString());
        } else {
            QVERIFY2(err.contains(QStringLiteral("Сервер не шифрует соединение")), qPrintable(err));
            QVERIFY(!err.contains(server.Password));
        }
    }
};

QTEST_GUILESS_MAIN(TestServerSecurity)
#include "tst_serversecurity.moc"
