// qel-virtual-instrument running qel-cli: the programs as a user runs them.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "measure/MsrResult.h"

namespace {

// The outcome of one run. exitCode stays -1 when the run times out and is set to -2 when the
// process did not exit normally.
struct Run
{
    int exitCode = -1;
    QString out, err;
};

// Writes the scenario JSON into a fresh temporary folder and starts the virtual instrument with
// it. The instrument in turn runs the command-line program named after '--', passing it cliArgs.
// Both program paths come from build-time macros. The folder and the scenario inside it are
// removed on return, after the process has already finished.
Run RunUnderInstrument(const QByteArray &scenario, const QStringList &cliArgs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scenario.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(scenario);
    f.close();
    QProcess p;
    p.start(QStringLiteral(QEL_VIRTUAL_INSTRUMENT),
            QStringList{path, "--", QStringLiteral(QEL_CLI)} + cliArgs);
    Run r;
    // Waits up to a minute. On a timeout the default Run is returned, with exit code -1 and no
    // output.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestDeviceCli : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a scenario, the expected exit code and a piece of text that must appear: on
    // standard output on success, on standard error otherwise. An absent instrument gives code 3,
    // and a timeout on command 1 gives code 2 with a communication error number.
    void deviceInfo_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        // Only the result list is set, so the other reply fields printed are the instrument's
        // values when nothing overrides them.
        QTest::newRow("valid")
            << QByteArray(R"({"results": [{}, {}]})") << 0
            << "NameLength: 8\nDataVersion: 65537\nResultCount: 2\nName: QEL-1.0\n";
        QTest::newRow("absent") << QByteArray(R"({"attached": false})") << 3
                                << QStringLiteral("Прибор не подключен!");
        QTest::newRow("silent") << QByteArray(R"({"faults": [{"command": 1, "kind": "timeout"}]})")
                                << 2 << QStringLiteral("Ошибка связи 60000007");
        // Shown as it is, so that a wrong instrument can be told apart.
        QTest::newRow("other instrument")
            << QByteArray(R"({"name_reply": "\u0000QEL-2.0"})") << 0 << "Name: QEL-2.0\n";
    }
    void deviceInfo()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        const Run r = RunUnderInstrument(scenario, {"device-info"});
        QCOMPARE(r.exitCode, exitCode);
        // When the text is missing, both streams are shown in the failure message.
        QVERIFY2((exitCode == 0 ? r.out : r.err).contains(text), qPrintable(r.out + r.err));
    }

    void downloadWritesImages()
    {
        QTemporaryDir out;
        const QString images = out.filePath("images");
        // The second result is a ramp of 3000 raw samples from 2000 in steps of 1, so its last raw
        // value is 4999. Decoding its image must give 4999 times 0.01 as a float.
        const Run r = RunUnderInstrument(
            R"({"results": [{"number": 1, "samples": [2000, 2010]},
                            {"number": 2, "ramp": {"count": 3000, "first": 2000, "step": 1}}]})",
            {"download", "--images", images});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("read 2\n"));
        // Each image file is named by its result number in four digits.
        QCOMPARE(QDir(images).entryList(QDir::Files), (QStringList{"0001.img", "0002.img"}));
        QFile second(QDir(images).filePath("0002.img"));
        QVERIFY(second.open(QIODevice::ReadOnly));
        const QByteArray bytes = second.readAll();
        TMsrResult result;
        QCOMPARE(DecodeMsrImage(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                          std::size_t(bytes.size())),
                                result),
                 TMsrImageStatus::Ok);
        QCOMPARE(result.MeasureNumber, 2);
        QCOMPARE(result.SampleCount, 3000u);
        QCOMPARE(result.Samples.back(), float(4999 * 0.01));
    }

    void failedDownloadWritesNothing()
    {
        QTemporaryDir out;
        const QString images = out.filePath("images");
        // The third use of command 5 fails partway through the download. Exit code 2, and no
        // images folder at all, show that nothing from the earlier results is kept.
        const Run r = RunUnderInstrument(
            R"({"results": [{"samples": [1, 2]}, {"samples": [3, 4]}, {"samples": [5, 6]}],
                "faults": [{"command": 5, "occurrence": 3, "kind": "short"}]})",
            {"download", "--images", images});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("Ошибка связи 70000003")), qPrintable(r.err));
        QVERIFY(!QDir(images).exists());
    }

    // An image that cannot be written ends the command; the images written before it
    // are taken back, so a partial set never passes for the instrument's contents.
    void unwritableImageWritesNothing()
    {
        QTemporaryDir out;
        const QString images = out.filePath("images");
        // A directory named like the second image blocks that file. The run must end with code 1,
        // name the file in the error, and leave no regular file, including 0001.img, which was
        // written before it.
        QVERIFY(QDir().mkpath(QDir(images).filePath("0002.img"))); // a directory in the way
        const Run r = RunUnderInstrument(
            R"({"results": [{"samples": [1, 2]}, {"samples": [3, 4]}, {"samples": [5, 6]}]})",
            {"download", "--images", images});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("0002.img"), qPrintable(r.err));
        QCOMPARE(QDir(images).entryList(QDir::Files), QStringList());
    }

    void badScenario()
    {
        // A misspelt top-level key must be refused with code 2 and named in the error.
        const Run r = RunUnderInstrument(R"({"resuls": []})", {"device-info"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("resuls"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestDeviceCli)
#include "tst_DeviceCli.moc"
