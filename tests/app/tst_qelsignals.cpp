// The program ended by SIGTERM, SIGINT or SIGHUP with a typed, unsaved comment: it ends
// within seconds with 128 + the signal, as "Выход" answered "Нет" does.
#include "tests/app/AppTestFixture.h"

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
        const QString probe = QCoreApplication::applicationDirPath() + "/qel-signal-probe";
        const QString settings = probe + ".ini";
        QFile::remove(settings);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (env.contains("QEL_PROBE_ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("QEL_PROBE_ASAN_OPTIONS"));
        QDir(Dir.path()).mkpath("run");
        QFile::setPermissions(Dir.filePath("run"), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", Dir.filePath("run"));
        QProcess qel;
        qel.setProcessEnvironment(env);
        qel.start(probe, {project});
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
};

QTEST_GUILESS_MAIN(TestQelSignals)
#include "tst_qelsignals.moc"
