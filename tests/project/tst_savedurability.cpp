// Saved means saved: a process killed right after ApplyChanges loses nothing.
#include "project/MainDataModuleUnit.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSaveDurability : public QObject
{
    Q_OBJECT

private slots:
    void savedResultsSurviveAKill();
};

// The child started from APPLY_AND_WAIT_PATH is given the project path and prints "applied" once
// it has saved; it is then killed. The checks after the reopen expect what it saved: three
// results, the project description, and result number 3 as the last row.
void TestSaveDurability::savedResultsSurviveAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.fdb");
    {
        // This module lives in its own scope, so it is destroyed before the child starts working
        // on the same file.
        TMainDataModule dm;
        QVERIFY(dm.CreateProjectDatabase(path));
    }
    QProcess child;
    child.start(QStringLiteral(APPLY_AND_WAIT_PATH), {path});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // Output builds up in out across reads, so a marker split over two reads is still found. Each
    // wait takes at most 60 s, and the loop also ends if the child stops running.
    while (!out.contains("applied") && child.state() == QProcess::Running)
        if (child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
    // If the marker never came, the child's stderr becomes the failure message.
    QVERIFY2(out.contains("applied"), child.readAllStandardError().constData());
    child.kill(); // SIGKILL: no commit at close, no destructors
    QVERIFY(child.waitForFinished(30000));
    // CrashExit shows that the kill ended the child, and that it did not exit normally after
    // printing the marker.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    TMainDataModule dm;
    QVERIFY2(dm.OpenProjectDatabase(path), qPrintable(dm.LastError()));
    QCOMPARE(dm.GetResultCount(), 3);
    QCOMPARE(dm.DescriptionDataSet->FieldValue(dfProjectDescription).toString(),
             QStringLiteral("после сбоя"));
    TMsrResult r;
    // The last row is the one the checks expect to hold result number 3.
    dm.ResultDataSet->Last();
    QCOMPARE(dm.GetCurrentResult(r), crRead);
    QCOMPARE(r.MeasureNumber, 3);
}

QTEST_GUILESS_MAIN(TestSaveDurability)
#include "tst_savedurability.moc"
