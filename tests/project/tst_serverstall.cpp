// A server that stops answering: the connection's watch ends a stuck call from
// another thread (what the window's "Отключиться" and qel-cli's --timeout do), and
// nothing is lost or stored twice. Between client and server stands a forwarder that
// can freeze both directions while the connections stay open, as a cut network does.
#include "project/ConnectionWatch.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/FreezingForwarder.h"
#include "tests/support/LabServer.h"
#include "tests/support/ProgramRun.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ibase.h>

#include <algorithm>
#include <chrono>

using namespace testutil;
using namespace std::chrono_literals;

namespace {

TDateTime Day(int i)
{
    return MakeDateTime(2024, 4, 1 + i / 1000, (i / 100) % 10 + 8, (i / 10) % 10 * 5, i % 10 * 5);
}

// Ends the connection of `watch` from another thread once a call has waited `after`.
TWhenCallWaits AbortLater(const std::shared_ptr<qelfb::ConnectionWatch> &watch,
                          std::chrono::milliseconds after)
{
    return TWhenCallWaits(watch, after, [watch] { watch->Abort(); });
}

} // namespace

class TestServerStall : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    std::unique_ptr<TLabServer> Server;
    std::unique_ptr<TFreezingForwarder> Forwarder;

    // The path of `name` reached through the forwarder.
    QString ForwardedPath(const QString &name) const
    {
        return Server->PathThrough(Forwarder->Port(), name);
    }

    QString MakeProject(const QString &name, int count)
    {
        Server->MakeProject(name, count, [](int i) { return MakeResult(Day(i), i + 1); });
        return name;
    }

    // The forwarder holds back the server's answers from the request that is `dm`'s
    // commit on. `sizes`, when given, gets the sizes of the pieces clients sent, the
    // commit's last: what another process doing the same save sends.
    void HoldTheCommitsAnswer(const TMainDataModule &dm,
                              std::shared_ptr<std::vector<std::int64_t>> sizes = nullptr)
    {
        Forwarder->HoldAnswersWhen(
            [this, watch = dm.ServerWatch(), sizes, last = Forwarder->ClientBytes()]() mutable {
                if (sizes)
                    sizes->push_back(Forwarder->ClientBytes() - last);
                last = Forwarder->ClientBytes();
                return watch->Activity() == qelfb::ConnectionWatch::Committing;
            });
    }
    // Holds back the answers once the last pieces clients sent had `signature`'s sizes.
    void HoldAnswersAfter(std::vector<std::int64_t> signature)
    {
        Forwarder->HoldAnswersWhen([this, signature, seen = std::vector<std::int64_t>(),
                                    last = Forwarder->ClientBytes()]() mutable {
            seen.push_back(Forwarder->ClientBytes() - last);
            last = Forwarder->ClientBytes();
            return seen.size() >= signature.size() &&
                   std::equal(signature.rbegin(), signature.rend(), seen.rbegin());
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        Server = std::make_unique<TLabServer>(Scratch.filePath(QStringLiteral("server")));
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
        Forwarder = std::make_unique<TFreezingForwarder>(std::uint16_t(Server->GetPort()));
        QVERIFY2(Forwarder->Start(), Forwarder->Error().c_str());
    }
    void init() { Forwarder->Resume(); }
    void cleanupTestCase()
    {
        Forwarder.reset();
        Server.reset();
    }

    // The server's log lies in the server's own folder: a server stopped while a
    // client is connected writes so there (a new server may log nothing at its start).
    void serverLogInItsFolder()
    {
        TLabServer own(Scratch.filePath(QStringLiteral("logged")));
        QVERIFY2(own.Start(), qPrintable(own.Error()));
        if (own.Error().contains(QLatin1String("no mount namespace")))
            qWarning("%s", qPrintable(own.Error()));
        else
            QCOMPARE(own.GetLogDir(), own.Dir + QStringLiteral("/log"));
        TMainDataModule dm;
        own.LogIn(dm);
        QVERIFY2(dm.CreateProjectDatabase(own.Path(QStringLiteral("p.fdb"))),
                 qPrintable(dm.LastError()));
        QVERIFY2(dm.OpenProjectDatabase(own.Path(QStringLiteral("p.fdb"))),
                 qPrintable(dm.LastError()));
        own.Stop();
        dm.CloseProjectDatabase();
        // On a machine that can make a mount namespace that is DIR/log.
        const QDir log(own.GetLogDir());
        const auto logged = [&log] {
            for (const QString &name : log.entryList(QDir::Files)) {
                QFile file(log.filePath(name));
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Shutting down"))
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(logged, 10000)) // what the server did say, for the record
            for (const QString &name : log.entryList(QDir::Files)) {
                QFile file(log.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    qWarning("%s: %s", qPrintable(name), file.readAll().constData());
            }
        QVERIFY(logged());
    }

    // A frozen connection during a save of 1,000 results, during refresh and during an
    // image read: the abort ends the call within 2 s; the unsaved rows stay, and once
    // the network is back a second save stores every one of them once.
    void abortEndsAStuckCall_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("save") << QStringLiteral("save");
        QTest::newRow("refresh") << QStringLiteral("refresh");
        QTest::newRow("image") << QStringLiteral("image");
    }
    void abortEndsAStuckCall()
    {
        QFETCH(QString, during);
        const QString name = MakeProject(during + QStringLiteral(".fdb"), 3);
        auto dm = Server->Module();
        QVERIFY2(dm->OpenProjectDatabase(ForwardedPath(name)), qPrintable(dm->LastError()));
        constexpr int kNew = 1000;
        for (int i = 0; i < kNew; ++i) {
            TMsrResult r = MakeResult(Day(100 + i), 100 + i, 200);
            QCOMPARE(dm->AddResult(r), arAdded);
        }
        const int rows = dm->GetResultCount();

        bool lost = false;
        {
            // Freeze in the middle of the save's inserts, at once otherwise.
            if (during == QLatin1String("save"))
                Forwarder->FreezeAfterClientBytes(200 * 1024);
            else
                Forwarder->Freeze();
            const auto abort = AbortLater(dm->ServerWatch(), 1000ms);
            try {
                if (during == QLatin1String("save"))
                    dm->ApplyChanges();
                else if (during == QLatin1String("refresh"))
                    dm->RefreshProject();
                else {
                    dm->ResultDataSet->First();
                    TMsrResult r;
                    dm->GetCurrentResult(r);
                }
            } catch (const EConnectionLost &) {
                lost = true;
            }
            QVERIFY(lost);
            QVERIFY2(abort.SinceAction() >= 0 && abort.SinceAction() < 2000,
                     qPrintable(QString::number(abort.SinceAction())));
        }
        QVERIFY(Forwarder->Frozen());
        QCOMPARE(dm->GetResultCount(), rows);
        QVERIFY(dm->IsModified());
        Forwarder->Resume();
        dm->ApplyChanges(); // connects again
        QVERIFY(!dm->IsModified());
        // Images are read on the new connection (never through a statement of the old).
        dm->ResultDataSet->First();
        TMsrResult first;
        QCOMPARE(dm->GetCurrentResult(first), crRead);
        dm->CloseProjectDatabase();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3 + kNew), qint64(3 + kNew)));
    }

    // An abort while the connection is still being made (no handle yet): the open fails
    // once the connection arrives, and it is closed.
    void abortWhileConnecting()
    {
        const QString name = MakeProject(QStringLiteral("connecting.fdb"), 1);
        auto dm = Server->Module();
        Forwarder->Freeze();
        bool opened = false;
        {
            // Half a second into the open its connection is being made: the abort comes
            // then, and the network after it.
            const auto watch = dm->ServerWatch();
            const TWhenCallWaits later(watch, 500ms, [this, watch] {
                watch->Abort();
                Forwarder->Resume();
            });
            opened = dm->OpenProjectDatabase(ForwardedPath(name));
            QVERIFY(later.SinceAction() >= 0);
        }
        QVERIFY(!opened);
        QVERIFY(!dm->IsProjectOpen());
        QCOMPARE(Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                                     "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                                                     "MON$REMOTE_PROTOCOL IS NOT NULL")),
                 qint64(0));
        // The watch does not keep later connections from being made.
        QVERIFY2(dm->OpenProjectDatabase(ForwardedPath(name)), qPrintable(dm->LastError()));
        QCOMPARE(dm->GetResultCount(), 1);
    }

    // Two clients save overlapping results; one of them is frozen in its save and
    // abandoned. The file holds every distinct result once.
    void twoClientsOneAbandoned()
    {
        const QString name = MakeProject(QStringLiteral("two.fdb"), 0);
        auto frozen = Server->Module();
        auto other = Server->Module();
        QVERIFY(frozen->OpenProjectDatabase(ForwardedPath(name)));
        QVERIFY(other->OpenProjectDatabase(Server->Path(name)));
        for (int i = 0; i < 600; ++i) {
            TMsrResult a = MakeResult(Day(i), i + 1, 100);
            frozen->AddResult(a);
            TMsrResult b = MakeResult(Day(i + 300), i + 301, 100);
            other->AddResult(b);
        }
        Forwarder->FreezeAfterClientBytes(100 * 1024);
        {
            const auto abandon = AbortLater(frozen->ServerWatch(), 1000ms);
            QVERIFY_THROWS_EXCEPTION(EConnectionLost, frozen->ApplyChanges());
        }
        // The network comes back: the server sees the abandoned connection go, undoes
        // its unfinished save and lets the other client's save take the lock.
        Forwarder->Resume();
        other->ApplyChanges();
        other->CloseProjectDatabase();
        frozen->ApplyChanges();
        frozen->CloseProjectDatabase();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(900), qint64(900)));
    }

    // qel-cli --timeout: a list stuck on a frozen connection (from the start, or in the
    // middle of the rows) ends within the time-out and a little, with status 5.
    void cliTimeout_data()
    {
        QTest::addColumn<bool>("midway");
        QTest::newRow("from the start") << false;
        QTest::newRow("in the rows") << true;
    }
    void cliTimeout()
    {
        QFETCH(bool, midway);
        const QString name = QStringLiteral("cli-%1.fdb").arg(midway);
        MakeProject(name, 3000);
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        const QStringList args{QStringLiteral("--timeout"), QStringLiteral("5"),
                               QStringLiteral("list"), ForwardedPath(name)};
        if (midway) {
            // How much a whole list sends, then a freeze in its rows. The rows come a
            // block per request, so the requests are a small part of what the client
            // sends (the login and the statements come first): the freeze comes late.
            const std::int64_t before = Forwarder->ClientBytes();
            p.start(QStringLiteral(QEL_CLI_PATH), args);
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 0);
            Forwarder->FreezeAfterClientBytes((Forwarder->ClientBytes() - before) * 9 / 10);
        } else {
            Forwarder->Freeze();
        }
        // Measured from the moment the connection froze (a loaded machine may take a
        // while to start the process and read the first half).
        QElapsedTimer stuck;
        if (!midway)
            stuck.start();
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QDeadlineTimer limit(30000);
        while (!p.waitForFinished(10) && !limit.hasExpired())
            if (!stuck.isValid() && Forwarder->Frozen())
                stuck.start();
        QCOMPARE(p.state(), QProcess::NotRunning);
        QVERIFY(stuck.isValid());
        const qint64 took = stuck.elapsed();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 5);
        // Well before the 30 s the test waits; the margin over the 5 s asked for holds the
        // start of a program built with ThreadSanitizer, which takes a second or two.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        // A command that only reads says nothing about saves.
        QVERIFY2(err.startsWith(QStringLiteral("qel-cli: no answer from 127.0.0.1/%1 for 5 s\n")
                                    .arg(Forwarder->Port())),
                 qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("save")) &&
                     !err.contains(QStringLiteral("Изменения остаются")),
                 qPrintable(err));
        if (midway)
            QVERIFY(p.readAllStandardOutput().count('\n') > 1);
    }

    // A list that loses its server part-way prints every row it read before the loss,
    // in order, then the error: here fewer rows than one batch handed between its
    // threads, so none would show if the unfinished batch were dropped.
    void cliListPrintsRowsReadBeforeTheLoss()
    {
        const QString name = MakeProject(QStringLiteral("list-loss.fdb"), 200);
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        const QStringList args{QStringLiteral("--timeout"), QStringLiteral("2"),
                               QStringLiteral("list"), ForwardedPath(name)};
        // The rows are most of what the server sends: a freeze two thirds of the way
        // through its bytes lands among them.
        const std::int64_t before = Forwarder->ServerBytes();
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QList<QByteArray> whole = p.readAllStandardOutput().split('\n');
        QCOMPARE(whole.size(), 1 + 200 + 1);
        Forwarder->FreezeAfterServerBytes((Forwarder->ServerBytes() - before) * 2 / 3);
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 5);
        QVERIFY(Forwarder->Frozen());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // every line ends
        QVERIFY2(lines.size() > 1 + 10 && lines.size() < 1 + 200,
                 qPrintable(QStringLiteral("%1 lines; %2").arg(lines.size()).arg(err)));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], whole[i]);
        QVERIFY2(err.contains(QLatin1String("\nqel-cli list: ")), qPrintable(err));
    }

    // The network goes after a save's commit was sent and before its answer came: the
    // server stored the save, the client cannot know. It says so (no count of what was
    // saved), the rows keep their marks, and the next save stores nothing twice and
    // takes the user's own change, found stored, for no conflict.
    void commitAnswerLost()
    {
        const QString name = MakeProject(QStringLiteral("commit.fdb"), 3);
        auto dm = Server->Module();
        QVERIFY(dm->OpenProjectDatabase(ForwardedPath(name)));
        for (int i = 0; i < 40; ++i) {
            TMsrResult r = MakeResult(Day(100 + i), 100 + i, 300);
            QCOMPARE(dm->AddResult(r), arAdded);
        }
        dm->ResultDataSet->First();
        dm->ResultDataSet->Edit();
        dm->ResultDataSet->SetFieldValue(rfMeasureComment, QStringLiteral("проверено"));
        dm->PostEdits();
        HoldTheCommitsAnswer(*dm);
        QString message;
        {
            const auto abort = AbortLater(dm->ServerWatch(), 1000ms);
            try {
                dm->ApplyChanges();
            } catch (const ECommitUnconfirmed &e) {
                message = e.Message;
            }
        }
        QVERIFY(Forwarder->AnswersHeld());
        QVERIFY2(message.startsWith(QStringLiteral("Сервер не подтвердил сохранение")),
                 qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("подключитесь снова и сравните")));
        QVERIFY(dm->IsModified());
        Forwarder->Resume();
        // All of it was stored.
        QCOMPARE(Server->Counted(name), qMakePair(qint64(43), qint64(43)));
        QCOMPARE(
            Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                                "MEASURE_COMMENT IS NOT NULL")),
            qint64(1));
        dm->ApplyChanges(); // no conflict
        QVERIFY(!dm->IsModified());
        QCOMPARE(dm->LastApplyCounts().AlreadyStored, 40);
        QCOMPARE(Server->Counted(name), qMakePair(qint64(43), qint64(43)));
        dm->CloseProjectDatabase();
    }

    // The same through qel-cli add: it says the server did not confirm the save, never
    // "saved 0 of N"; run again, it adds nothing twice.
    void cliCommitAnswerLost()
    {
        QStringList images;
        for (int i = 0; i < 30; ++i)
            images << WriteImage(Scratch, QStringLiteral("unconfirmed-%1.msr").arg(i),
                                 MakeResult(Day(i), i + 1, 500));
        for (const QString &name :
             {QStringLiteral("cli-commit-a.fdb"), QStringLiteral("cli-commit-b.fdb")})
            MakeProject(name, 0);
        // What qel-cli add sends last up to and with its commit: the same steps here, on
        // a project alike (the connection's own first pieces differ from process to
        // process, the save's do not).
        auto sizes = std::make_shared<std::vector<std::int64_t>>();
        {
            auto dm = Server->Module();
            QVERIFY(dm->OpenProjectDatabase(ForwardedPath(QStringLiteral("cli-commit-a.fdb"))));
            {
                const TDataControlsBlocker blocker(*dm);
                for (int i = 0; i < 30; ++i) {
                    TMsrResult r = MakeResult(Day(i), i + 1, 500);
                    dm->AddResult(r);
                }
                dm->SortResults();
                dm->ResultDataSet->Last();
            }
            HoldTheCommitsAnswer(*dm, sizes);
            const auto abort = AbortLater(dm->ServerWatch(), 500ms);
            QVERIFY_THROWS_EXCEPTION(ECommitUnconfirmed, dm->ApplyChanges());
        }
        QVERIFY(sizes->size() > 5);
        Forwarder->Resume();
        const QString name = QStringLiteral("cli-commit-b.fdb");
        const QStringList args = QStringList{QStringLiteral("--timeout"), QStringLiteral("2"),
                                             QStringLiteral("add"), ForwardedPath(name)} +
                                 images;
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        // The last small pieces only: a long message before them (a block of rows) is cut
        // into pieces as the connection happens to take it.
        HoldAnswersAfter(std::vector<std::int64_t>(sizes->end() - 5, sizes->end()));
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(Forwarder->AnswersHeld(), qPrintable(err));
        QCOMPARE(p.exitCode(), 5);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QVERIFY2(err.contains(QLatin1String("qel-cli add: the server did not confirm the save; run "
                                            "the command again: results already stored are "
                                            "skipped")),
                 qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("saved 0")) && !err.contains(QLatin1String("nothing")),
                 qPrintable(err));
        Forwarder->Resume();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(30), qint64(30)));
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray("added 0 of 30\n"));
        QCOMPARE(Server->Counted(name), qMakePair(qint64(30), qint64(30)));
    }

    // A lost server during add says what was saved and to run the command again.
    void cliAddLost()
    {
        const QString name = MakeProject(QStringLiteral("add-lost.fdb"), 0);
        QStringList args{QStringLiteral("--timeout"), QStringLiteral("3"), QStringLiteral("add"),
                         ForwardedPath(name)};
        for (int i = 0; i < 50; ++i)
            args << WriteImage(Scratch, QStringLiteral("add-%1.msr").arg(i),
                               MakeResult(Day(i), i + 1, 2000));
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        Forwarder->FreezeAfterClientBytes(30 * 1024); // after the open, inside the save
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(20000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 5);
        QVERIFY2(err.contains(QStringLiteral("the connection to the server was lost: saved 0 of "
                                             "50; run the command again")),
                 qPrintable(err));
        Forwarder->Resume();
        QCOMPARE(Server->Counted(name).first, qint64(0));
        p.start(QStringLiteral(QEL_CLI_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(Server->Counted(name), qMakePair(qint64(50), qint64(50)));
    }

    // A qel-cli new cut short between the statements of its schema leaves a file on the
    // server that is no project yet. The next new says so and how to go on; with
    // --replace it builds the project anew. A file that is more than that is never
    // replaced.
    void cliNewCutShort()
    {
        const QString name = QStringLiteral("cut-short.fdb");
        const QString file = QStringLiteral("%1/projects/%2").arg(Server->Dir, name);
        const auto cli = [this](const QStringList &args, int timeoutMs = 60000) {
            QProcess p;
            p.setProcessEnvironment(Server->CliLogin());
            p.start(QStringLiteral(QEL_CLI_PATH), args);
            TRun r;
            if (!p.waitForFinished(timeoutMs))
                return r;
            r.Code = p.exitCode();
            r.Out = QString::fromUtf8(p.readAllStandardOutput());
            r.Err = QString::fromUtf8(p.readAllStandardError());
            return r;
        };
        // What a whole new sends (a name of the same length), then a freeze half-way.
        std::int64_t before = Forwarder->ClientBytes();
        QCOMPARE(cli({QStringLiteral("new"), ForwardedPath(QStringLiteral("cut-whole.fdb"))}).Code,
                 0);
        const std::int64_t whole = Forwarder->ClientBytes() - before;
        Forwarder->FreezeAfterClientBytes(whole / 2);
        TRun r = cli({QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("new"),
                      ForwardedPath(name)},
                     30000);
        QCOMPARE(r.Code, 5);
        QVERIFY(Forwarder->Frozen());
        Forwarder->Resume();
        QVERIFY2(QFileInfo::exists(file), "the freeze came before the file was made");
        // The server lets the cut connection go once the network is back.
        QTRY_COMPARE_WITH_TIMEOUT(
            Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                                "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                                                "MON$REMOTE_PROTOCOL IS NOT NULL")),
            qint64(0), 20000);

        r = cli({QStringLiteral("new"), Server->Path(name)});
        QCOMPARE(r.Code, 4);
        QVERIFY2(r.Err.contains(QStringLiteral("проект, создание которого было прервано")),
                 qPrintable(r.Err));
        QVERIFY2(r.Err.contains(QLatin1String("\"qel-cli new --replace\" builds it anew")),
                 qPrintable(r.Err));
        r = cli({QStringLiteral("new"), QStringLiteral("--replace"), Server->Path(name)});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        const QString image = WriteImage(Scratch, QStringLiteral("cut.msr"), MakeResult(Day(1), 1));
        r = cli({QStringLiteral("add"), Server->Path(name), image});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
        QCOMPARE(Server->Counted(name), qMakePair(qint64(1), qint64(1)));

        // A project with a result is no half-built one: it stays.
        r = cli({QStringLiteral("new"), QStringLiteral("--replace"), Server->Path(name)});
        QCOMPARE(r.Code, 4);
        QVERIFY2(r.Err.contains(QStringLiteral("не заменён")), qPrintable(r.Err));
        QCOMPARE(Server->Counted(name), qMakePair(qint64(1), qint64(1)));
        // --replace where nothing is: an ordinary new.
        r = cli({QStringLiteral("new"), QStringLiteral("--replace"),
                 Server->Path(QStringLiteral("cut-fresh.fdb"))});
        QVERIFY2(r.Code == 0, qPrintable(r.Err));
    }

    // Another client holds the save lock: the save says so in words, nothing written.
    void cliSaveLockBusy()
    {
        const QString name = MakeProject(QStringLiteral("busy.fdb"), 0);
        auto holder = Server->Direct(name);
        qelfb::Transaction tr(*holder, kRawTpb);
        qelfb::ExecuteImmediate(tr, QStringLiteral("UPDATE SYSTEM_TABLE SET "
                                                   "PROJECT_DESCRIPTION = PROJECT_DESCRIPTION"));
        const QString image =
            WriteImage(Scratch, QStringLiteral("busy.msr"), MakeResult(Day(1), 1));
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        p.start(QStringLiteral(QEL_CLI_PATH), {QStringLiteral("add"), Server->Path(name), image});
        QVERIFY(p.waitForFinished(90000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 QStringLiteral("qel-cli add: another client is saving this project; try again\n"));
        tr.Rollback();
        holder->Detach();
        QCOMPARE(Server->Counted(name).first, qint64(0));
    }

    // A project whose ON CONNECT trigger loops: the attach never returns; qel-cli ends
    // by its time-out.
    void loopingConnectTrigger()
    {
        const QString name = MakeProject(QStringLiteral("looping.fdb"), 1);
        Server->Execute(name,
                        QStringLiteral("CREATE TRIGGER QEL_LOOP ON CONNECT AS "
                                       "DECLARE I INTEGER = 0; BEGIN WHILE (1 = 1) DO I = I + 1; "
                                       "END"));
        QProcess p;
        p.setProcessEnvironment(Server->CliLogin());
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(QEL_CLI_PATH), {QStringLiteral("--timeout"), QStringLiteral("3"),
                                               QStringLiteral("list"), Server->Path(name)});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 5);
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        // The looping attachments are ended by the server's SYSDBA.
        Server->Execute(name,
                        QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                                       "CURRENT_CONNECTION"));
        Server->Execute(name, QStringLiteral("DROP TRIGGER QEL_LOOP"));
    }
};

QTEST_GUILESS_MAIN(TestServerStall)
#include "tst_serverstall.moc"
