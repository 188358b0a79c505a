// The program ended by SIGTERM, SIGINT or SIGHUP with a typed, unsaved comment: it ends
// within seconds with 128 + the signal, as "Выход" answered "Нет" does.
#include "tests/app/AppTestFixture.h"
#include "tests/support/LabServer.h"
#include "tests/support/LabServerSql.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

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

    // A project on a server whose connection was lost, with an unsaved comment, while
    // the message about the loss is on screen: SIGTERM ends the program in order with
    // 128 + SIGTERM (discarding needs no server), and the stored project is as it was.
    void signalEndsADisconnectedServerProject()
    {
        TLabServer server(Dir.filePath("server"));
        QVERIFY2(server.Start(), qPrintable(server.Error()));
        const QString project = server.Path("gone.fdb");
        {
            TMainDataModule maker;
            maker.SetServerLogin("SYSDBA", server.Password);
            MakeProjectWith(maker, project, 2);
        }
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
        QCOMPARE(labsql::Counted(server, "gone.fdb"), qMakePair(qint64(2), qint64(2)));
        QCOMPARE(labsql::Scalar(server, "gone.fdb",
                                "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                "MEASURE_COMMENT IS NOT NULL"),
                 0);
    }
};

QTEST_GUILESS_MAIN(TestQelSignals)
#include "tst_qelsignals.moc"
