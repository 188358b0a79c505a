// The program ended by SIGTERM, SIGINT or SIGHUP with a typed, unsaved comment: it ends
// within seconds with 128 + the signal, as "Выход" answered "Нет" does.
#include "tests/app/AppTestFixture.h"
#include "tests/support/LabServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

class TestQelSignals : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

    QString MakeProject(const QString &name)
    {
        TMainDataModule maker;
        return MakeProjectWith(maker, Dir.filePath(name), 1);
    }

    static QString ProbePath()
    {
        return QCoreApplication::applicationDirPath() + "/qel-signal-probe";
    }

    // The probe with `args`, offscreen, with a runtime folder of its own.
    void StartProbe(QProcess &qel, const QStringList &args,
                    const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (env.contains("QEL_PROBE_ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("QEL_PROBE_ASAN_OPTIONS"));
        QDir(Dir.path()).mkpath("run");
        QFile::setPermissions(Dir.filePath("run"), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", Dir.filePath("run"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        qel.setProcessEnvironment(env);
        qel.start(ProbePath(), args);
    }

private slots:
    void signalEndsTheProgramInOrder_data()
    {
        QTest::addColumn<QList<int>>("sent");
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
        QTest::newRow("SIGINT") << QList<int>{SIGINT};
        QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
        QTest::newRow("SIGTERM, then SIGINT while ending") << QList<int>{SIGTERM, SIGINT};
    }
    void signalEndsTheProgramInOrder()
    {
        QFETCH(QList<int>, sent);
        const QString project = MakeProject(QStringLiteral("p%1.fdb").arg(QTest::currentDataTag()));
        const QString settings = ProbePath() + ".ini";
        QFile::remove(settings);
        QProcess qel;
        StartProbe(qel, {project});
        QVERIFY(qel.waitForStarted());
        QVERIFY(qel.waitForReadyRead(60000));
        QCOMPARE(qel.readLine().trimmed(), QByteArray("ready 1"));

        QElapsedTimer ending;
        ending.start();
        // A later signal goes only once the program has seen the first: two pending
        // signals are delivered lowest number first, whatever order they were sent in.
        for (qsizetype i = 0; i < sent.size(); ++i) {
            if (i > 0) {
                while (!qel.canReadLine())
                    QVERIFY2(qel.waitForReadyRead(60000), "the program never began to end");
                QCOMPARE(qel.readLine().trimmed(), QByteArray("ending"));
            }
            ::kill(pid_t(qel.processId()), sent[i]);
        }
        // A few seconds normally; the limit is generous for a loaded machine (the
        // settings check below tells an orderly end from the watchdog's).
        QVERIFY2(qel.waitForFinished(60000), "the program did not end within 60 s");
        qInfo("ended %lld ms after the signal", ending.elapsed());
        QCOMPARE(qel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(qel.exitCode(), 128 + sent.first());

        // Nothing unsaved was written, the file opens again at once, the settings
        // were written (which the watchdog's forced end would not do).
        TMainDataModule reader;
        QVERIFY2(reader.OpenProjectDatabase(project), qPrintable(reader.LastError()));
        QCOMPARE(reader.GetResultCount(), 1);
        QVERIFY(!reader.ResultDataSet->Value(0, rfMeasureComment).isValid());
        QVERIFY(QFile::exists(settings));
    }

    // SIGTERM while the program waits for a server that never answers its open: it
    // ends within a bounded time with the signal's status, without spinning meanwhile
    // (its processor time stays small). The server here is a socket that takes
    // connections and never says a word.
    void signalDuringAFrozenOpen()
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        const auto closeListener = qScopeGuard([listener] { close(listener); });
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                listen(listener, 8) == 0 &&
                getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        // The program's own run with a login known, as after the server dialog (a server
        // path given on the command line asks for the login first).
        QProcessEnvironment extra;
        extra.insert("QEL_PROBE_PASSWORD", "masterkey");
        QProcess qel;
        StartProbe(qel,
                   {QStringLiteral("127.0.0.1/%1:/projects/frozen.fdb").arg(ntohs(addr.sin_port))},
                   extra);
        QVERIFY(qel.waitForStarted());
        // The connection comes; the program waits in its wait window a while.
        pollfd waiting{listener, POLLIN, 0};
        QVERIFY2(poll(&waiting, 1, 60000) == 1, "the program never connected");
        QTest::qWait(2500);
        QCOMPARE(qel.state(), QProcess::Running);
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(qel.processId()), SIGTERM);
        QVERIFY2(qel.waitForFinished(60000), "the program did not end within 60 s");
        const qint64 took = ending.elapsed();
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
        const qint64 cpu =
            ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        qInfo("ended %lld ms after the signal, %lld ms of processor time in all", took, cpu);
        QCOMPARE(qel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(qel.exitCode(), 128 + SIGTERM);
        // Within a second and a little for a loaded machine (the watchdog's forced end
        // comes after 8 s; spinning would take as long of a core, and the engine's
        // orderly shutdown waits 5 s for the connection that never came).
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QVERIFY2(cpu < 4000, qPrintable(QString::number(cpu)));
    }

    // A project on a server whose connection was lost, with an unsaved comment, while
    // the message about the loss is on screen: SIGTERM ends the program in order with
    // 128 + SIGTERM (discarding needs no server), and the stored project is as it was.
    void signalEndsADisconnectedServerProject()
    {
        TLabServer server(Dir.filePath("server"));
        QVERIFY2(server.Start(), qPrintable(server.Error()));
        const QString project = server.Path("gone.fdb");
        MakeProjectWith(*server.Module(), project, 2);
        QProcessEnvironment extra;
        extra.insert("QEL_PROBE_PASSWORD", server.Password);
        QProcess qel;
        StartProbe(qel, {project, "disconnected"}, extra);
        QVERIFY(qel.waitForStarted());
        while (!qel.canReadLine())
            QVERIFY2(qel.waitForReadyRead(60000), "the probe never lost its connection");
        QCOMPARE(qel.readLine().trimmed(), QByteArray("ready 1"));
        ::kill(pid_t(qel.processId()), SIGTERM);
        QVERIFY2(qel.waitForFinished(60000), "the program did not end within 60 s");
        QCOMPARE(qel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(qel.exitCode(), 128 + SIGTERM);
        QCOMPARE(server.Counted("gone.fdb"), qMakePair(qint64(2), qint64(2)));
        QCOMPARE(server.Scalar("gone.fdb", "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                           "MEASURE_COMMENT IS NOT NULL"),
                 0);
    }
};

QTEST_GUILESS_MAIN(TestQelSignals)
#include "tst_qelsignals.moc"
