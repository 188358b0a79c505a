// qel-cli delete / history / journal and the operator on real project files: a deletion
// journaled with its reason and the operator from --operator, QEL_OPERATOR or the
// account; history printing and writing exactly what the window's data module reads;
// refused deletions changing nothing; an older project without a journal until
// `journal --start`.
#include "QelVersion.h"
#include "output/JournalExport.h"
#include "project/ChangeJournal.h"
#include "project/MainDataModuleUnit.h"
#include "project/OperatorName.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/FreezingForwarder.h"
#include "tests/support/LabServer.h"
#include "tests/support/ProgramRun.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace testutil;

namespace {

// qel-cli under the locale `lang`, with QEL_OPERATOR set only when `operatorName` is.
TRun Cli(const QStringList &args, const QByteArray &lang = "C",
         const QString &operatorName = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(lang));
    env.remove(QStringLiteral("QEL_OPERATOR"));
    if (!operatorName.isNull())
        env.insert(QStringLiteral("QEL_OPERATOR"), operatorName);
    return RunProgram(QStringLiteral(QEL_CLI_PATH), args, 120000, env);
}

// The journal as the window reads it through `dm` (logged in for a server), newest first.
std::vector<TJournalEntry> Journal(TMainDataModule &dm, const QString &path,
                                   const TJournalQuery &query = {})
{
    std::vector<TJournalEntry> entries;
    if (!dm.OpenProjectDatabase(path)) {
        qWarning("open: %s", qPrintable(dm.LastError()));
        return entries;
    }
    dm.ReadJournal(query, [&entries](TJournalEntry &&e) {
        entries.push_back(std::move(e));
        return true;
    });
    dm.CloseProjectDatabase();
    return entries;
}

std::vector<TJournalEntry> Journal(const QString &path, const TJournalQuery &query = {})
{
    TMainDataModule dm;
    return Journal(dm, path, query);
}

// What `history` must print for `entries` (of a project on a server: `server`).
QString HistoryOf(const std::vector<TJournalEntry> &entries, bool server = false)
{
    QString text = QStringLiteral("when\twho\taction\ttest\twas\tbecame\treason\n");
    for (const TJournalEntry &e : entries)
        text += JournalTsvLine(JournalEntryTexts(e, server)) + QLatin1Char('\n');
    return text;
}

qint64 Count(const QString &path, const char *table)
{
    return RawScalar(path, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
}

} // namespace

class TestCliJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;
    QStringList Images; // three tests, numbers 1 to 3, in the order of the list
    int Serial = 0;
    QString Untouched; // the project the refused deletions leave as it was

    // A new project made by `cli` holding the three tests; its path.
    QString ProjectWithThreeTests(const std::function<TRun(const QStringList &)> &cli =
                                      [](const QStringList &args) { return Cli(args); })
    {
        const QString path = Dir.filePath(QStringLiteral("j%1.fdb").arg(++Serial));
        TRun r = cli({"new", path});
        if (r.Code != 0)
            qWarning("new: %s", qPrintable(r.Err));
        r = cli(QStringList{"add", path} + Images);
        if (r.Out != QLatin1String("added 3 of 3\n"))
            qWarning("add: %s", qPrintable(r.Err));
        return path;
    }

private slots:
    void initTestCase()
    {
        for (int i = 1; i <= 3; ++i)
            Images << WriteImage(Dir, QStringLiteral("t%1.img").arg(i),
                                 MakeResult(MakeDateTime(2026, 2, 3, 8 + i, 0, 0), i, 60));
    }

    // A deletion is journaled whole, with its reason and whoever the command says
    // works; history prints, and --csv writes, what the window reads, under either
    // locale; --row gives the entries of one test, a deleted one stored again included.
    void deletionJournaledWithItsOperator_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QStringList>("options"); // before the command
        QTest::addColumn<QString>("environment"); // QEL_OPERATOR; null: not set
        QTest::addColumn<QString>("expected");
        const QString petrov = QStringLiteral("Петров Пётр");
        QTest::newRow("C, --operator")
            << QByteArray("C") << QStringList{"--operator", "Иванова Ирина Петровна"} << QString()
            << QStringLiteral("Иванова Ирина Петровна");
        QTest::newRow("ru_RU, QEL_OPERATOR")
            << QByteArray("ru_RU.UTF-8") << QStringList() << petrov << petrov;
        QTest::newRow("C, --operator over QEL_OPERATOR")
            << QByteArray("C") << QStringList{"--operator=Сидоров"} << petrov
            << QStringLiteral("Сидоров");
        QTest::newRow("ru_RU, the account's name")
            << QByteArray("ru_RU.UTF-8") << QStringList() << QString() << DefaultOperatorName();
    }
    void deletionJournaledWithItsOperator()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QStringList, options);
        QFETCH(QString, environment);
        QFETCH(QString, expected);
        const auto cli = [&](const QStringList &args) {
            return Cli(options + args, lang, environment);
        };
        const QString path = ProjectWithThreeTests(cli);

        const QString reason = QStringLiteral("Ошибка ввода;\tповтор \"№ 2\"");
        TRun r = cli({"delete", path, "2", "--reason", reason});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, QStringLiteral("deleted 1\n"));
        QCOMPARE(r.Err, QString());
        QCOMPARE(cli({"add", path, Images[1]}).Out, QStringLiteral("added 1 of 1\n"));

        const std::vector<TJournalEntry> entries = Journal(path);
        QCOMPARE(int(entries.size()), 5);
        QCOMPARE(entries[1].Action, TJournalAction::Deleted);
        QCOMPARE(entries[1].Reason, reason);
        QCOMPARE(entries[1].Old.Number.toInt(), 2);
        for (const TJournalEntry &e : entries) {
            QCOMPARE(e.Operator, expected);
            QCOMPARE(e.Program, QStringLiteral("qel-cli " QEL_VERSION_STRING));
        }
        r = cli({"history", path});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, HistoryOf(entries));
        const QStringList deleted =
            r.Out.split(QLatin1Char('\n')).filter(QStringLiteral("\tУдалено\t"));
        QCOMPARE(deleted.size(), 1);
        const QStringList fields = deleted[0].split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields[1], expected);
        QCOMPARE(fields[3], QStringLiteral("03.02.2026 10:00:00, № 2"));
        QCOMPARE(fields[6], QStringLiteral("Ошибка ввода;\\tповтор \"№ 2\""));

        // Row 2 is the test deleted and stored again: its three entries, found by its
        // date and number, not by its key in the file.
        r = cli({"history", path, "--row", "2"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        TJournalQuery one;
        one.OneTest = true;
        one.TestDate = MakeDateTime(2026, 2, 3, 10, 0, 0);
        one.TestNumber = 2;
        const std::vector<TJournalEntry> own = Journal(path, one);
        QCOMPARE(int(own.size()), 3);
        QCOMPARE(r.Out, HistoryOf(own));

        const QString csv = Dir.filePath(QStringLiteral("journal-%1.csv").arg(Serial));
        r = cli({"history", path, "--csv", csv});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, QString());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains(QStringLiteral("Когда;Кто;Действие").toUtf8()));
        QCOMPARE(bytes, GetJournalCsvData(entries, false));
    }

    // A deletion without a reason, or of rows the project does not have, deletes
    // nothing: not even the rows that exist.
    void refusedDeletionChangesNothing_data()
    {
        QTest::addColumn<QStringList>("args"); // after the project
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        const QString usage =
            QStringLiteral("usage: qel-cli delete PROJECT.fdb ROWS --reason TEXT");
        QTest::newRow("no --reason") << QStringList{"2"} << 2 << usage;
        QTest::newRow("--reason without its text") << QStringList{"2", "--reason"} << 2 << usage;
        QTest::newRow("empty reason") << QStringList{"2", "--reason", ""} << 2 << usage;
        QTest::newRow("blank reason") << QStringList{"2", "--reason", " \t "} << 2 << usage;
        QTest::newRow("not a list of rows") << QStringList{"2,x", "--reason", "r"} << 2 << usage;
        QTest::newRow("backwards range") << QStringList{"3-2", "--reason", "r"} << 2 << usage;
        QTest::newRow("a row past the end")
            << QStringList{"1,4", "--reason", "r"} << 1
            << QStringLiteral("qel-cli delete: no row 4 (the project has 3)");
        QTest::newRow("row 0") << QStringList{"0-1", "--reason", "r"} << 1
                               << QStringLiteral("qel-cli delete: no row 0 (the project has 3)");
    }
    void refusedDeletionChangesNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, err);
        if (Untouched.isEmpty())
            Untouched = ProjectWithThreeTests();
        const QString &path = Untouched;
        const TRun r = Cli(QStringList{"delete", path} + args);
        QCOMPARE(r.Code, code);
        QCOMPARE(r.Out, QString());
        QVERIFY2(r.Err.contains(err), qPrintable(r.Err));
        QCOMPARE(Count(path, "MEASURE_RESULT_TABLE"), 3);
        QCOMPARE(Count(path, "CHANGE_JOURNAL"), 3);
    }

    // A project made before the journal: deletions work without their reason (said),
    // history is refused until the journal is started; its first entry then says who
    // started it.
    void olderProjectUntilJournalStarted()
    {
        const QString path = ProjectWithThreeTests();
        DropJournal(path);
        TRun r = Cli({"journal", path});
        QCOMPARE(r.Out, QStringLiteral("change journal: not kept\n"));
        QCOMPARE(r.Code, 0);
        r = Cli({"history", path});
        QCOMPARE(r.Code, 1);
        QCOMPARE(r.Out, QString());
        QCOMPARE(r.Err, QStringLiteral("qel-cli history: the project keeps no change journal\n"));

        r = Cli({"delete", path, "1,3", "--reason", "повтор"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, QStringLiteral("deleted 2\n"));
        QCOMPARE(r.Err, QStringLiteral("qel-cli delete: the project keeps no change journal; "
                                       "the reason is not recorded\n"));
        QCOMPARE(Count(path, "MEASURE_RESULT_TABLE"), 1);
        QCOMPARE(RawScalar(path, QStringLiteral("SELECT MEASURE_NUMBER FROM MEASURE_RESULT_TABLE")),
                 2);
        r = Cli({"--operator", "Кузнецова", "journal", path, "--start"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, QStringLiteral("change journal: started\n"));
        r = Cli({"journal", "--start", path});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out, QStringLiteral("the project keeps a change journal already\n"));
        QCOMPARE(Cli({"journal", path}).Out, QStringLiteral("change journal: kept\n"));

        const std::vector<TJournalEntry> entries = Journal(path);
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries[0].Action, TJournalAction::Started);
        QCOMPARE(entries[0].Operator, QStringLiteral("Кузнецова"));
        r = Cli({"history", path});
        QCOMPARE(r.Code, 0);
        QCOMPARE(r.Out, HistoryOf(entries));
    }

    // On a server: the journal starts only where no other connection has the project
    // open (refused with the reason, nothing started), and history names the login
    // beside the operator, as the window does.
    void onServer()
    {
        QTemporaryDir scratch;
        TLabServer server(scratch.filePath(QStringLiteral("server")));
        QVERIFY2(server.Start(), qPrintable(server.Error()));
        const QString name = QStringLiteral("older.fdb");
        server.MakeProject(
            name, 2, [](int i) { return MakeResult(MakeDateTime(2026, 2, 4, 9, i, 0), i + 1); });
        for (const char *drop :
             {"DROP TRIGGER CHANGE_JOURNAL_RESULTS", "DROP TRIGGER CHANGE_JOURNAL_SYSTEM",
              "DROP TABLE CHANGE_JOURNAL_NOTE", "DROP TABLE CHANGE_JOURNAL",
              "DROP GENERATOR CHANGE_JOURNAL_GEN"})
            server.Execute(name, QString::fromLatin1(drop));
        const QString path = server.Path(name);
        const auto cli = [env = server.CliLogin()](const QStringList &args) {
            return RunProgram(QStringLiteral(QEL_CLI_PATH),
                              QStringList{"--operator", "Кузнецова"} + args, 120000, env);
        };
        {
            const auto other = server.Module(); // another workstation
            QVERIFY(other->OpenProjectDatabase(path));
            const TRun r = cli({"journal", path, "--start"});
            QCOMPARE(r.Code, 1);
            QVERIFY2(r.Err.startsWith(QStringLiteral("qel-cli journal: Проект открыт ещё "
                                                     "одним подключением")),
                     qPrintable(r.Err));
            QCOMPARE(r.Out, QString());
        }
        QCOMPARE(cli({"journal", path}).Out, QStringLiteral("change journal: not kept\n"));
        TRun r = cli({"journal", path, "--start"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        r = cli({"delete", path, "2", "--reason", "брак"});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, QStringLiteral("deleted 1\n"));

        const std::vector<TJournalEntry> entries = Journal(*server.Module(), path);
        QCOMPARE(int(entries.size()), 2);
        QCOMPARE(entries[0].Action, TJournalAction::Deleted);
        QCOMPARE(entries[1].Action, TJournalAction::Started);
        r = cli({"history", path});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(r.Out, HistoryOf(entries, true));
        QCOMPARE(r.Out.split(QLatin1Char('\n')).value(1).section(QLatin1Char('\t'), 1, 1),
                 QStringLiteral("SYSDBA (Кузнецова)"));

        // A server that stops answering inside the save: nothing deleted, and never the
        // advice to run the same deletion again (its rows would be others by then).
        const QString lost = QStringLiteral("lost.fdb");
        server.MakeProject(
            lost, 6, [](int i) { return MakeResult(MakeDateTime(2026, 2, 5, 9, i, 0), i + 1); });
        TFreezingForwarder forwarder(std::uint16_t(server.GetPort()));
        QVERIFY2(forwarder.Start(), forwarder.Error().c_str());
        forwarder.FreezeAfterClientBytes(30 * 1024); // after the open, inside the save
        r = cli({"--timeout", "3", "delete", server.PathThrough(forwarder.Port(), lost), "1-5",
                 "--reason", QString(20000, QChar(u'ж'))});
        forwarder.Resume();
        QCOMPARE(r.Code, 5);
        QCOMPARE(r.Out, QString());
        QVERIFY2(r.Err.contains(QStringLiteral(
                     "qel-cli delete: the connection to the server was lost: saved 0 of 5; look "
                     "at the project (qel-cli list) before deleting again (the rows are numbered "
                     "anew): ")),
                 qPrintable(r.Err));
        QVERIFY2(!r.Err.contains(QLatin1String("run the command again")), qPrintable(r.Err));
        QCOMPARE(server.Counted(lost).first, 6);
    }
};

QTEST_GUILESS_MAIN(TestCliJournal)
#include "tst_clijournal.moc"
