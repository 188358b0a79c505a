// One copy at a time, decided between real processes.
#include "app/SingleInstanceGuard.h"

#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

    // The helper program lies next to the test executable. It takes a mode and the folder that
    // holds the lock.
    QString Probe() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/qel-instance-probe");
    }

    // Runs a "try" probe to its end: its exit code and what it printed.
    std::pair<int, QString> TryStart()
    {
        QProcess p;
        p.start(Probe(), {QStringLiteral("try"), Dir.path()});
        // A probe that does not end within 30 seconds is reported as code -1 with no output, so
        // the test fails instead of hanging.
        if (!p.waitForFinished(30000))
            return {-1, QString()};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
    }

    // Starts a probe that takes the lock and keeps it. This returns only after the probe has
    // printed 'held', so the lock is surely taken before any second copy tries.
    void StartHolder(QProcess &holder, const char *mode)
    {
        holder.start(Probe(), {QString::fromLatin1(mode), Dir.path()});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    }

private slots:
    void secondCopyIsRefusedWithTheMessage()
    {
        QProcess first;
        StartHolder(first, "hold");

        // Exit code 3 means the second copy was refused. Its single output line joins the
        // message's fields with '|': a title, the icon and the button as numbers, and then the
        // text.
        const auto [code, output] = TryStart();
        QCOMPARE(code, 3);
        const QString expected = QStringLiteral("message|QEL-1.0|%1|%2|")
                                     .arg(int(QMessageBox::Critical))
                                     .arg(int(QMessageBox::Ok)) +
                                 QStringLiteral("Копия данной программы уже запущена.\n"
                                                "Повторный запуск программы не разрешен.");
        QCOMPARE(output, expected);

        // The running copy is not disturbed, and once it has ended a start succeeds.
        QCOMPARE(first.state(), QProcess::Running);
        // Closing its input is what ends the holder here. Once it has gone, a fresh try must get
        // the lock and print 'held'.
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(TryStart(), std::make_pair(0, QStringLiteral("held")));
    }

    void crashedCopyDoesNotBlock()
    {
        QProcess crashed;
        StartHolder(crashed, "crash");
        QVERIFY(crashed.waitForFinished(30000));
        // The guard is used here only to learn LockFilePath for this folder.
        TSingleInstanceGuard probe(Dir.path());
        QVERIFY(QFileInfo::exists(probe.LockFilePath())); // left behind by the crash
        // A lock file left by a dead process must not count as a running copy.
        QCOMPARE(TryStart(), std::make_pair(0, QStringLiteral("held")));
    }

    void nameTakenByAnotherKindOfObject()
    {
        QTemporaryDir other;
        TSingleInstanceGuard guard(other.path());
        // A directory sitting at the lock file's path must make TryAcquire fail, not be taken as a
        // free or stale lock.
        QVERIFY(QDir().mkdir(guard.LockFilePath()));
        QVERIFY(!guard.TryAcquire());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
