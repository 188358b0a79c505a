// Projects on a Firebird server: a private server on 127.0.0.1 that the test starts
// itself, reached by qel-cli and by data modules as a laboratory's workstations would.
#include "measure/MsrResult.h"
#include "project/FbTimestamp.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/LabServer.h"
#include "tests/support/ProgramRun.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ibase.h>

#include <chrono>

using namespace testutil;

namespace {

void StartCli(QProcess &p, const QProcessEnvironment &env, const QStringList &args,
              const QString &scenario = {})
{
    p.setProcessEnvironment(env);
    if (scenario.isEmpty())
        p.start(QStringLiteral(QEL_CLI_PATH), args);
    else
        p.start(QStringLiteral(QEL_VIRTUAL_INSTRUMENT_PATH),
                QStringList{scenario, QStringLiteral("--"), QStringLiteral(QEL_CLI_PATH)} + args);
}

TRun Finish(QProcess &p)
{
    return FinishProgram(p, 180000);
}

TRun Cli(const QProcessEnvironment &env, const QStringList &args, const QString &scenario = {})
{
    QProcess p;
    StartCli(p, env, args, scenario);
    return Finish(p);
}

TDateTime Day(int i)
{
    return MakeDateTime(2024, 3, 1 + i / 100, 8 + (i % 100) / 10, (i % 10) * 5, 0);
}

// The (date-time, number) pairs of a project's rows, in list order.
QList<QPair<double, int>> Entries(TMainDataModule &dm)
{
    QList<QPair<double, int>> entries;
    for (int row = 0; row < dm.GetResultCount(); ++row)
        entries.append({dm.ResultDataSet->Value(row, rfMeasureDate).toDouble(),
                        dm.ResultDataSet->Value(row, rfMeasureNumber).toInt()});
    return entries;
}

} // namespace

class TestLabServer : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    std::unique_ptr<TLabServer> Server;
    QProcessEnvironment Env;

    QString WriteImage(const QString &name, const TMsrResult &r)
    {
        return testutil::WriteImage(Scratch, name, r);
    }

    // A new project on the server holding results 1..count; its path.
    QString MakeProject(const QString &name, int count)
    {
        Server->MakeProject(name, count, [](int i) { return MakeResult(Day(i), i + 1); });
        return Server->Path(name);
    }

    static void SetComment(TMainDataModule &dm, int row, const QString &text)
    {
        dm.ResultDataSet->SetRecNo(row + 1);
        dm.ResultDataSet->Edit();
        dm.ResultDataSet->SetFieldValue(rfMeasureComment, text);
        dm.ResultDataSet->Post();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        Server = std::make_unique<TLabServer>(Scratch.filePath(QStringLiteral("server")));
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
        Env = Server->CliLogin();
    }

    void cleanupTestCase() { Server.reset(); }

    // new, add, list, report, export and a download from the instrument, all through
    // the server path; the inet:// form reaches the same file.
    void commandLineThroughServer()
    {
        const QString path = Server->Path(QStringLiteral("cli.fdb"));
        TRun run = Cli(Env, {QStringLiteral("new"), path});
        QVERIFY2(run.Code == 0, qPrintable(run.Err));
        QVERIFY(QFile::exists(Server->ProjectsDir() + QStringLiteral("/cli.fdb")));

        const QString a = WriteImage(QStringLiteral("a.msr"), MakeResult(Day(1), 11));
        const QString b = WriteImage(QStringLiteral("b.msr"), MakeResult(Day(2), 12));
        run = Cli(Env, {QStringLiteral("add"), path, a, b});
        QVERIFY2(run.Code == 0, qPrintable(run.Err));
        QCOMPARE(run.Out, QStringLiteral("added 2 of 2\n"));
        QCOMPARE(run.Err, QString());

        QFile scenario(Scratch.filePath(QStringLiteral("scenario.json")));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write(
            R"({"results":[{"date":[0,30,9,1,3,26],"number":1,"ramp":{"count":200,"first":2000,"step":20}},)"
            R"({"date":[0,30,9,2,3,26],"number":2,"ramp":{"count":200,"first":2000,"step":20}}]})");
        scenario.close();
        run = Cli(Env, {QStringLiteral("download"), path}, scenario.fileName());
        QVERIFY2(run.Code == 0, qPrintable(run.Err + run.Out));
        QCOMPARE(run.Out, QStringLiteral("device 2 added 2\n"));

        run = Cli(Env, {QStringLiteral("list"), Server->InetPath(QStringLiteral("cli.fdb"))});
        QVERIFY2(run.Code == 0, qPrintable(run.Err));
        QCOMPARE(run.Out.count(QLatin1Char('\n')), 1 + 4);

        const QString pdf = Scratch.filePath(QStringLiteral("all.pdf"));
        run = Cli(Env, {QStringLiteral("report"), path, pdf, QStringLiteral("--all")});
        QVERIFY2(run.Code == 0, qPrintable(run.Err));
        QVERIFY(QFileInfo(pdf).size() > 1000);
        const QString txt = Scratch.filePath(QStringLiteral("one.txt"));
        run = Cli(Env, {QStringLiteral("export"), path, QStringLiteral("1"), txt});
        QVERIFY2(run.Code == 0, qPrintable(run.Err));
        QVERIFY(QFileInfo(txt).size() > 100);
    }

    // The login: the environment's for qel-cli, the program's own without it; a
    // refused one is said in words, and the password is never echoed.
    void login()
    {
        const QString path = MakeProject(QStringLiteral("login.fdb"), 1);
        const QString wrong = QStringLiteral("not-the-Password");
        TRun run =
            Cli(Server->CliLogin(QStringLiteral("SYSDBA"), wrong), {QStringLiteral("list"), path});
        QCOMPARE(run.Code, 4);
        QVERIFY2(run.Err.contains(QStringLiteral(
                     "Не удалось открыть проект!\nНеверное имя пользователя или пароль\n")),
                 qPrintable(run.Err));
        QVERIFY(!run.Err.contains(wrong));

        // No ISC_USER: the program's own login, which this server does not know.
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        bare.remove(QStringLiteral("ISC_USER"));
        bare.remove(QStringLiteral("ISC_PASSWORD"));
        run = Cli(bare, {QStringLiteral("list"), path});
        QCOMPARE(run.Code, 4);
        QVERIFY(run.Err.contains(QStringLiteral("Неверное имя пользователя или пароль")));

        TMainDataModule dm;
        dm.SetServerLogin(QStringLiteral("SYSDBA"), wrong);
        QVERIFY(!dm.OpenProjectDatabase(path));
        QCOMPARE(dm.LastOpenReason(), QStringLiteral("Неверное имя пользователя или пароль"));
        QVERIFY(!dm.LastError().contains(wrong));
        QVERIFY(!dm.CreateProjectDatabase(Server->Path(QStringLiteral("refused.fdb"))));
        QVERIFY(dm.LastError().startsWith(QStringLiteral("неверное имя пользователя или пароль")));
        QVERIFY(!QFile::exists(Server->ProjectsDir() + QStringLiteral("/refused.fdb")));
    }

    // Two clients adding overlapping results at the same moment: each result is
    // stored once, and what each says adds up.
    void twoClientsAddAtOnce()
    {
        const QString path = MakeProject(QStringLiteral("race.fdb"), 0);
        QStringList first{QStringLiteral("add"), path}, second{QStringLiteral("add"), path};
        for (int i = 0; i < 300; ++i) {
            const QString image =
                WriteImage(QStringLiteral("race-%1.msr").arg(i), MakeResult(Day(i), i + 1, 400));
            if (i < 200)
                first << image;
            if (i >= 100)
                second << image;
        }
        for (int round = 0; round < 2; ++round) {
            QProcess a, b;
            StartCli(a, Env, first);
            StartCli(b, Env, second);
            const TRun ra = Finish(a), rb = Finish(b);
            QVERIFY2(ra.Code == 0 && rb.Code == 0, qPrintable(ra.Err + rb.Err));
            static const QRegularExpression added(QStringLiteral("^added (\\d+) of 200\n$"));
            const auto ma = added.match(ra.Out), mb = added.match(rb.Out);
            QVERIFY2(ma.hasMatch() && mb.hasMatch(), qPrintable(ra.Out + rb.Out));
            const int total = ma.captured(1).toInt() + mb.captured(1).toInt();
            // The first round stores all 300; the second finds them all there.
            QCOMPARE(total, round == 0 ? 300 : 0);
            static const QRegularExpression meanwhile(
                QStringLiteral("(\\d+) already stored by another client meanwhile"));
            int already = 0;
            for (const QString &err : {ra.Err, rb.Err})
                if (const auto m = meanwhile.match(err); m.hasMatch())
                    already += m.captured(1).toInt();
            // Whoever saved second was told about the overlap it found at saving.
            if (round == 0)
                QVERIFY2(already == 0 || already == 100, qPrintable(ra.Err + rb.Err));
        }
        auto dm = Server->Module();
        QVERIFY(dm->OpenProjectDatabase(path));
        const auto entries = Entries(*dm);
        QCOMPARE(entries.size(), 300);
        const QSet<QPair<double, int>> distinct(entries.begin(), entries.end());
        QCOMPARE(distinct.size(), 300);
    }

    // A result stored by another connection whose insert is not yet committed when
    // this save looks: the save waits, the unique index refuses the second row, and
    // the result counts as already there.
    void saveRacingAnUncommittedInsert()
    {
        const QString path = MakeProject(QStringLiteral("clash.fdb"), 0);
        auto dm = Server->Module();
        QVERIFY(dm->OpenProjectDatabase(path));
        TMsrResult mine = MakeResult(Day(5), 6);
        TMsrResult other = MakeResult(Day(5), 6);
        QCOMPARE(dm->AddResult(mine), arAdded);

        qelfb::Attachment::Params p;
        p.Password = Server->Password.toStdString();
        auto att = qelfb::Attachment::Attach(path, p);
        auto tr = std::make_unique<qelfb::Transaction>(*att, kRawTpb);
        {
            qelfb::Statement st(
                *tr, QStringLiteral("INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK, "
                                    "MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER) VALUES "
                                    "(GEN_ID(MEASURE_RESULT_TABLE_GEN, 1), ?, ?, 6)"));
            const ISC_TIMESTAMP ts = *DateTimeToTimestamp(Day(5));
            st.Params().SetTimestamp(0, ts);
            st.Params().SetTimestamp(1, ts);
            st.Execute();
        }
        {
            // The other insert is committed once the save has been held up by it.
            const TWhenCallWaits committer(dm->ServerWatch(), std::chrono::milliseconds(500),
                                           [&tr] { tr->Commit(); });
            dm->ApplyChanges();
            QVERIFY(committer.SinceAction() >= 0);
        }
        QCOMPARE(dm->LastApplyCounts().AlreadyStored, 1);
        QCOMPARE(dm->LastApplyCounts().Saved, 0);
        QVERIFY(!dm->IsModified());
        dm->CloseProjectDatabase();
        tr.reset();
        att->Detach();
        auto check = Server->Module();
        QVERIFY(check->OpenProjectDatabase(path));
        QCOMPARE(check->GetResultCount(), 1);
    }

    // A project made before the unique index keeps opening and saving.
    void projectWithoutIndexOpens()
    {
        const QString path = MakeProject(QStringLiteral("old.fdb"), 2);
        {
            qelfb::Attachment::Params p;
            p.Password = Server->Password.toStdString();
            auto att = qelfb::Attachment::Attach(path, p);
            {
                qelfb::Transaction tr(*att, kRawTpb);
                qelfb::ExecuteImmediate(tr,
                                        QStringLiteral("DROP INDEX MEASURE_RESULT_DATE_NUMBER"));
                tr.Commit();
            }
            att->Detach();
        }
        auto dm = Server->Module();
        QVERIFY(dm->OpenProjectDatabase(path));
        TMsrResult again = MakeResult(Day(0), 1), fresh = MakeResult(Day(7), 8);
        QCOMPARE(dm->AddResult(again), arAlreadyInProject);
        QCOMPARE(dm->AddResult(fresh), arAdded);
        dm->ApplyChanges();
        QCOMPARE(dm->GetResultCount(), 3);
    }

    // Another client changed or deleted a row this one changes: nothing is
    // overwritten or lost; the user's change stays and a second save writes it.
    void concurrentCommentAndDelete()
    {
        const QString path = MakeProject(QStringLiteral("edit.fdb"), 3);
        auto a = Server->Module(), b = Server->Module();
        QVERIFY(a->OpenProjectDatabase(path));
        QVERIFY(b->OpenProjectDatabase(path));

        // Row 0: both edit the comment. Row 1: A deletes, B edits. Row 2: A edits,
        // B deletes.
        // B types its comments while the rows are still there (so it holds them
        // whole), A saves first.
        SetComment(*b, 0, QStringLiteral("B's text"));
        SetComment(*b, 1, QStringLiteral("B on row 2"));
        SetComment(*a, 0, QStringLiteral("A's text"));
        a->ResultDataSet->SetRecNo(2);
        a->ResultDataSet->Delete();
        SetComment(*a, 1, QStringLiteral("A on row 3"));
        a->ApplyChanges();
        QCOMPARE(a->LastApplyCounts().Saved, 3);

        b->ResultDataSet->SetRecNo(3);
        b->ResultDataSet->Delete();
        QString message;
        try {
            b->ApplyChanges();
        } catch (const EDatabaseError &e) {
            message = e.Message;
        }
        QVERIFY2(message.contains(QStringLiteral("№ 1")) &&
                     message.contains(QStringLiteral("комментарий изменён")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("№ 2")) &&
                     message.contains(QStringLiteral("удалён")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("№ 3")) &&
                     message.contains(QStringLiteral("удаление не записано")),
                 qPrintable(message));
        // Nothing of B's went over A's, and B still has all of its changes.
        QVERIFY(b->IsModified());
        QCOMPARE(b->GetResultCount(), 2);
        QCOMPARE(b->ResultDataSet->Value(0, rfMeasureComment).toString(),
                 QStringLiteral("B's text"));
        QCOMPARE(b->ResultDataSet->Value(1, rfMeasureComment).toString(),
                 QStringLiteral("B on row 2"));
        {
            auto check = Server->Module();
            QVERIFY(check->OpenProjectDatabase(path));
            QCOMPARE(check->GetResultCount(), 2);
            QCOMPARE(check->ResultDataSet->Value(0, rfMeasureComment).toString(),
                     QStringLiteral("A's text"));
        }

        // Saving again writes what B was told about: its comment, the row it edited
        // stored anew, the deletion.
        b->ApplyChanges();
        QVERIFY(!b->IsModified());
        auto check = Server->Module();
        QVERIFY(check->OpenProjectDatabase(path));
        QCOMPARE(check->GetResultCount(), 2);
        QCOMPARE(check->ResultDataSet->Value(0, rfMeasureComment).toString(),
                 QStringLiteral("B's text"));
        QCOMPARE(check->ResultDataSet->Value(1, rfMeasureNumber).toInt(), 2);
        QCOMPARE(check->ResultDataSet->Value(1, rfMeasureComment).toString(),
                 QStringLiteral("B on row 2"));

        // Cancel brings back the other client's text instead.
        SetComment(*a, 0, QStringLiteral("A again"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, a->ApplyChanges());
        a->CancelChanges();
        a->RefreshProject();
        QCOMPARE(a->ResultDataSet->Value(0, rfMeasureComment).toString(),
                 QStringLiteral("B's text"));
    }

    // A row deleted by another client before this one ever read its image cannot be
    // stored again: the save says so and the row leaves the list; the rest is saved
    // the next time.
    void deletedElsewhereBeforeItsImageWasRead()
    {
        const QString path = MakeProject(QStringLiteral("lost.fdb"), 2);
        auto a = Server->Module(), b = Server->Module();
        QVERIFY(a->OpenProjectDatabase(path));
        QVERIFY(b->OpenProjectDatabase(path));
        a->ResultDataSet->SetRecNo(2);
        a->ResultDataSet->Delete();
        a->ApplyChanges();

        SetComment(*b, 0, QStringLiteral("kept"));
        SetComment(*b, 1, QStringLiteral("on a row gone"));
        QString message;
        try {
            b->ApplyChanges();
        } catch (const EDatabaseError &e) {
            message = e.Message;
        }
        QVERIFY2(message.contains(QStringLiteral("№ 2")) &&
                     message.contains(QStringLiteral("убран из списка")),
                 qPrintable(message));
        QCOMPARE(b->GetResultCount(), 1);
        b->ApplyChanges();
        QVERIFY(!b->IsModified());
        auto check = Server->Module();
        QVERIFY(check->OpenProjectDatabase(path));
        QCOMPARE(check->GetResultCount(), 1);
        QCOMPARE(check->ResultDataSet->Value(0, rfMeasureComment).toString(),
                 QStringLiteral("kept"));
    }

    // Images another client changed before this one read them: a replaced image reads
    // as its current bytes; a row that became another result (its number changed) is
    // a clear error, never that result's image.
    void changedElsewhereBeforeItsImageWasRead()
    {
        const QString path = MakeProject(QStringLiteral("changed.fdb"), 2);
        auto a = Server->Module(), b = Server->Module();
        QVERIFY(a->OpenProjectDatabase(path));
        QVERIFY(b->OpenProjectDatabase(path));
        const QByteArray replaced = ImageOf(MakeResult(Day(0), 1, 50));
        QVERIFY(replaced != ImageOf(MakeResult(Day(0), 1)));
        a->ExecuteSQL(QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_DATA = x'%1' "
                                     "WHERE MEASURE_NUMBER = 1")
                          .arg(QString::fromLatin1(replaced.toHex())));
        a->ExecuteSQL(QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_NUMBER = 99 "
                                     "WHERE MEASURE_NUMBER = 2"));
        QCOMPARE(b->ResultDataSet->Value(0, rfMeasureData).toByteArray(), replaced);
        QString message;
        try {
            b->ResultDataSet->Value(1, rfMeasureData);
        } catch (const EDatabaseError &e) {
            message = e.Message;
        }
        QVERIFY2(message.contains(QStringLiteral("другим пользователем")), qPrintable(message));
    }

    // Refresh shows what other clients saved; the cursor stays on its result.
    void refreshShowsOtherSaves()
    {
        const QString path = MakeProject(QStringLiteral("refresh.fdb"), 3);
        auto a = Server->Module(), b = Server->Module();
        QVERIFY(a->OpenProjectDatabase(path));
        QVERIFY(b->OpenProjectDatabase(path));
        a->ResultDataSet->SetRecNo(2);
        TMsrResult r = MakeResult(Day(0) - 1, 99);
        QCOMPARE(b->AddResult(r), arAdded);
        b->ApplyChanges();
        a->RefreshProject();
        QCOMPARE(a->GetResultCount(), 4);
        QCOMPARE(a->ResultDataSet->FieldValue(rfMeasureNumber).toInt(), 2);
    }

    // The server goes away with unsaved rows: a clear error, the rows stay; once it
    // is back, saving stores them.
    void serverStoppedMidSession()
    {
        const QString path = MakeProject(QStringLiteral("gone.fdb"), 2);
        auto dm = Server->Module();
        QVERIFY(dm->OpenProjectDatabase(path));
        TMsrResult r = MakeResult(Day(50), 51);
        QCOMPARE(dm->AddResult(r), arAdded);
        SetComment(*dm, 0, QStringLiteral("typed while the server was away"));

        Server->Stop();
        QString message;
        try {
            dm->ApplyChanges();
        } catch (const EDatabaseError &e) {
            message = e.Message;
        }
        QVERIFY2(message.startsWith(QStringLiteral("Связь с сервером проекта потеряна")),
                 qPrintable(message));
        QVERIFY(dm->IsProjectOpen());
        QVERIFY(dm->IsModified());
        QCOMPARE(dm->GetResultCount(), 3);
        // Still away: saving again says so and keeps everything.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm->ApplyChanges());
        QVERIFY(dm->IsModified());

        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
        dm->ApplyChanges();
        QVERIFY(!dm->IsModified());
        QCOMPARE(dm->LastApplyCounts().Saved, 2);
        dm->CloseProjectDatabase();
        auto check = Server->Module();
        QVERIFY(check->OpenProjectDatabase(path));
        QCOMPARE(check->GetResultCount(), 3);
        QCOMPARE(check->ResultDataSet->Value(0, rfMeasureComment).toString(),
                 QStringLiteral("typed while the server was away"));

        // Closing a project whose server has gone is quiet: everything was saved.
        Server->Stop();
        check->CloseProjectDatabase();
        QVERIFY(!check->IsProjectOpen());
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
    }
    // A project made by the laboratory's administrator (scripts/lab-server.sh), worked
    // in by an engineer who owns nothing: every change of hers journaled with her login
    // and operator's name, a deleted test restored; the journal refuses her any change
    // of its own, and another program's change is journaled as such.
    void journalOfANonOwner()
    {
        const QString name = QStringLiteral("journal.fdb");
        const QString path = Server->Path(name);
        const QString password = QStringLiteral("Iv-Pass'1");
        QProcessEnvironment env = Server->CliLogin();
        env.insert(QStringLiteral("QEL_CLI"), QStringLiteral(QEL_CLI_PATH));
        env.insert(QStringLiteral("ENGINEER_PASSWORD"), password);
        for (const QStringList &args :
             {QStringList{QStringLiteral("project"), path, QStringLiteral("ivanova")},
              QStringList{QStringLiteral("engineer"), path, QStringLiteral("ivanova")}}) {
            QProcess script;
            script.setProcessEnvironment(env);
            script.start(QStringLiteral("bash"),
                         QStringList{QStringLiteral(QEL_LAB_SERVER_SCRIPT)} + args);
            QVERIFY(script.waitForFinished(120000));
            QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
        }
        // Owned by the administrator, not by the engineer.
        QCOMPARE(Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                                     "RDB$RELATION_NAME = 'CHANGE_JOURNAL' AND "
                                                     "RDB$OWNER_NAME = 'SYSDBA'")),
                 1);
        const QString operatorName = QStringLiteral("Иванова Ирина");
        TMainDataModule dm;
        dm.SetServerLogin(QStringLiteral("ivanova"), password);
        dm.SetJournalContext(operatorName, QStringLiteral("qel-test 1"));
        QVERIFY2(dm.OpenProjectDatabase(path), qPrintable(dm.LastError()));
        QVERIFY(dm.HasJournal());
        for (int i = 0; i < 2; ++i) {
            TMsrResult r = MakeResult(Day(i), i + 1);
            dm.AddResult(r);
        }
        dm.ApplyChanges();
        SetComment(dm, 0, QStringLiteral("скол"));
        dm.ApplyChanges();
        dm.ResultDataSet->SetRecNo(2);
        const QByteArray image = dm.ResultImage(1);
        dm.DeleteResult(QStringLiteral("Повтор"));
        dm.ApplyChanges();
        std::vector<TJournalEntry> entries;
        const auto read = [&] {
            entries.clear();
            dm.ReadJournal({}, [&entries](TJournalEntry &&e) {
                entries.push_back(std::move(e));
                return true;
            });
        };
        read();
        QCOMPARE(int(entries.size()), 4);
        {
            const TLocaleScope russian("ru_RU.UTF-8");
            for (const TJournalEntry &e : entries) {
                QCOMPARE(e.Login, QStringLiteral("IVANOVA"));
                QCOMPARE(e.Operator, operatorName);
                QCOMPARE(JournalEntryTexts(e, true)[1], QStringLiteral("IVANOVA (Иванова Ирина)"));
            }
        }
        QCOMPARE(entries[0].Reason, QStringLiteral("Повтор"));
        QCOMPARE(dm.RestoreFromJournal(entries[0]), TRestoreOutcome::Restored);
        QCOMPARE(dm.GetResultCount(), 2);
        QCOMPARE(dm.ResultImage(dm.ResultDataSet->RecNo() - 1), image);

        // Her own connection may read the journal but change none of it.
        const qint64 count =
            Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM CHANGE_JOURNAL"));
        QCOMPARE(count, 5);
        {
            qelfb::Attachment::Params params;
            params.User = "ivanova";
            params.Password = password.toStdString();
            auto att = qelfb::Attachment::Attach(path, params);
            for (const char *sql :
                 {"UPDATE CHANGE_JOURNAL SET REASON = NULL", "DELETE FROM CHANGE_JOURNAL",
                  "INSERT INTO CHANGE_JOURNAL (CHANGE_JOURNAL_PK, CHANGED_AT, ACTION_NAME) "
                  "VALUES (-1, CURRENT_TIMESTAMP, 'ADD')",
                  "ALTER TRIGGER CHANGE_JOURNAL_RESULTS INACTIVE", "DROP TABLE CHANGE_JOURNAL"}) {
                qelfb::Transaction tr(*att, kDirectTpb);
                QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                                         qelfb::ExecuteImmediate(tr, QString::fromLatin1(sql)));
                tr.Rollback();
            }
            att->Detach();
        }
        QCOMPARE(Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM CHANGE_JOURNAL")),
                 count);
        QCOMPARE(Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM CHANGE_JOURNAL WHERE "
                                                     "REASON IS NOT NULL")),
                 1);
        // She creates no projects of her own (their owner could change their journal).
        TMainDataModule maker;
        maker.SetServerLogin(QStringLiteral("ivanova"), password);
        QVERIFY(!maker.CreateProjectDatabase(Server->Path(QStringLiteral("hers.fdb"))));

        // Another program (the administrator's statement): journaled as such.
        Server->Execute(name, QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = "
                                             "x'EEEA' WHERE MEASURE_NUMBER = 1"));
        read();
        QCOMPARE(entries[0].Action, TJournalAction::Changed);
        QCOMPARE(JournalEntryTexts(entries[0], true)[1],
                 QStringLiteral("SYSDBA (другая программа)"));
        QCOMPARE(entries[0].New.Text.toString(), QStringLiteral("ок"));
        dm.CloseProjectDatabase();
    }
};

QTEST_GUILESS_MAIN(TestLabServer)
#include "tst_labserver.moc"
