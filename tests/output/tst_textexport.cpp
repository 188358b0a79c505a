// The text export: the bytes of the file, and the Export action over a real project.
#include "output/TextExportUnit.h"
#include "tests/output/OutputTestUtil.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestTextExport : public QObject
{
    Q_OBJECT

private slots:
    void exportData_data();
    void exportData();
    void onlySamplesTheRecordHolds();

    void actionWritesCurrentResult();
    void actionReplacesExistingFile();
    void actionCancelledOrWithoutResultWritesNothing();
    void actionReportsUnwritableFile();

private:
    // The "<missing>" marker makes an unreadable file fail a comparison visibly, even where the
    // expected bytes are empty.
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // One temporary folder serves every test function, so each test names its own files in it.
    QTemporaryDir dir;
};

// SampleCount starts equal to the vector's length; onlySamplesTheRecordHolds changes it afterwards
// to make the two disagree.
static TMsrResult withSamples(std::vector<float> samples)
{
    TMsrResult r;
    r.SampleCount = std::uint32_t(samples.size());
    r.Samples = std::move(samples);
    return r;
}

void TestTextExport::exportData_data()
{
    QTest::addColumn<std::vector<float>>("samples");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("expected");

    // The example of the format: Russian settings, three samples.
    const std::vector<float> example = {101.3251f, 101.29f, 99.9996f};
    // Each value is written with three decimals, rounded: 101.3251 gives 101,325, 101.29 gives
    // 101,290 and 99.9996 rounds up to 100,000. Each line is the index, a tab, the value and CRLF.
    QTest::newRow("comma") << example << ","
                           << QByteArray("0\t101,325\r\n1\t101,290\r\n2\t100,000\r\n");
    QTest::newRow("point") << example << "."
                           << QByteArray("0\t101.325\r\n1\t101.290\r\n2\t100.000\r\n");
    // No samples give empty bytes, not a lone line end.
    QTest::newRow("no samples") << std::vector<float>{} << "," << QByteArray();
    // 0.0004 rounds to 0.000, the sign is kept, and 12345.678 keeps all of its integer digits.
    QTest::newRow("small, negative, large")
        << std::vector<float>{0.0004f, -1.5f, 12345.678f} << "."
        << QByteArray("0\t0.000\r\n1\t-1.500\r\n2\t12345.678\r\n");
}

void TestTextExport::exportData()
{
    QFETCH(std::vector<float>, samples);
    QFETCH(QString, separator);
    QFETCH(QByteArray, expected);
    QCOMPARE(GetTextExportData(withSamples(samples), separator.toStdString()), expected);
}

void TestTextExport::onlySamplesTheRecordHolds()
{
    // A header that claims more samples than were decoded must not invent lines, and
    // extra decoded samples beyond SampleCount are not part of the result.
    TMsrResult r = withSamples({1.0f, 2.0f});
    // Five claimed but two held: only the two lines that exist are written.
    r.SampleCount = 5;
    QCOMPARE(GetTextExportData(r, "."), QByteArray("0\t1.000\r\n1\t2.000\r\n"));
    // One claimed but two held: the second sample is dropped.
    r.SampleCount = 1;
    QCOMPARE(GetTextExportData(r, "."), QByteArray("0\t1.000\r\n"));
}

void TestTextExport::actionWritesCurrentResult()
{
    auto dm =
        outtest::MakeProject(dir.filePath("write.fdb"),
                             {outtest::MakeResult(outtest::MakeDateTime(2011, 3, 1, 10, 0), 1, 3),
                              outtest::MakeResult(outtest::MakeDateTime(2011, 3, 2, 10, 0), 2, 5)});
    QVERIFY(dm);
    dm->ResultDataSet->First();
    ScriptedUserDialogs dialogs;
    const QString out = dir.filePath("first.txt");
    dialogs.fileAnswers.enqueue(out);
    // QLocale::c() gives the point as the separator, which fixes the bytes that the Russian run is
    // compared against.
    QVERIFY(ExportCurrentResult(*dm, dialogs, nullptr, dir.path(), QLocale::c()));

    QCOMPARE(dialogs.fileRequests.size(), 1);
    const FileDialogRequest &request = dialogs.fileRequests.first();
    QCOMPARE(request.kind, FileDialogRequest::Save);
    QCOMPARE(request.title, QStringLiteral("Экспорт данных в .txt"));
    QCOMPARE(request.filterText, QStringLiteral("Файлы (.txt)"));
    QCOMPARE(request.filterPattern, QStringLiteral("*.txt"));
    QCOMPARE(request.defaultSuffix, QStringLiteral("txt"));
    // The dialog opens in the folder passed to ExportCurrentResult.
    QCOMPARE(request.directory, dir.path());
    QVERIFY(request.confirmOverwrite);

    const QByteArray data = readFile(out);
    // Three line ends match the first result's sample argument of 3, not the second's 5, so the
    // row the cursor is on was exported.
    QCOMPARE(data.count("\r\n"), 3);
    QVERIFY(data.startsWith("0\t20.000\r\n1\t"));
    QVERIFY(data.endsWith("\r\n"));
    QVERIFY(dialogs.messages.isEmpty()); // nothing is shown on success
    // Exporting leaves the cursor on the row it was on.
    QCOMPARE(dm->ResultDataSet->RecNo(), 1);

    // The separator of the locale given: only the separator changes.
    const QString ru = dir.filePath("first-ru.txt");
    dialogs.fileAnswers.enqueue(ru);
    QVERIFY(ExportCurrentResult(*dm, dialogs, nullptr, dir.path(), QLocale(QLocale::Russian)));
    QByteArray withComma = readFile(ru);
    QVERIFY(withComma.contains(','));
    // After swapping commas for points the bytes are equal, so the locale changes nothing but the
    // decimal separator.
    QCOMPARE(withComma.replace(',', '.'), data);
}

void TestTextExport::actionReplacesExistingFile()
{
    const TMsrResult result = outtest::MakeResult(outtest::MakeDateTime(2011, 3, 1, 10, 0), 1, 2);
    auto dm = outtest::MakeProject(dir.filePath("replace.fdb"), {result});
    QVERIFY(dm);
    const QString out = dir.filePath("replace.txt");
    {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The old file is longer than the new content, so the comparison below shows it was cut to
        // the new length, not written over in place.
        f.write(QByteArray(10000, 'x'));
    }
    ScriptedUserDialogs dialogs;
    dialogs.fileAnswers.enqueue(out);
    QVERIFY(ExportCurrentResult(*dm, dialogs, nullptr, dir.path(), QLocale::c()));
    const QByteArray expected = GetTextExportData(result, ".");
    QCOMPARE(expected.count("\r\n"), 2);
    QCOMPARE(readFile(out), expected);
}

void TestTextExport::actionCancelledOrWithoutResultWritesNothing()
{
    auto dm = outtest::MakeProject(dir.filePath("empty.fdb"), {});
    QVERIFY(dm);
    ScriptedUserDialogs dialogs;
    QVERIFY(!ExportCurrentResult(*dm, dialogs, nullptr, dir.path())); // cancelled
    const QString out = dir.filePath("none.txt");
    dialogs.fileAnswers.enqueue(out);
    // The project has no rows, so a chosen file still yields failure.
    QVERIFY(!ExportCurrentResult(*dm, dialogs, nullptr, dir.path())); // no current result
    // Neither case creates the file or shows a message.
    QVERIFY(!QFile::exists(out));
    QVERIFY(dialogs.messages.isEmpty());
}

void TestTextExport::actionReportsUnwritableFile()
{
    auto dm =
        outtest::MakeProject(dir.filePath("unwritable.fdb"),
                             {outtest::MakeResult(outtest::MakeDateTime(2011, 3, 1, 10, 0), 1, 3)});
    QVERIFY(dm);
    ScriptedUserDialogs dialogs;
    // The parent folder does not exist, so the file cannot be opened.
    const QString out = dir.filePath("no-such-dir/out.txt");
    dialogs.fileAnswers.enqueue(out);
    QVERIFY(!ExportCurrentResult(*dm, dialogs, nullptr, dir.path()));
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().icon, QMessageBox::Critical);
    // The message names the file in the platform's own separators; on failure its text is printed.
    QVERIFY2(dialogs.messages.first().text.contains(QDir::toNativeSeparators(out)),
             qPrintable(dialogs.messages.first().text));
    QVERIFY(!QFile::exists(out));
}

QTEST_MAIN(TestTextExport)
#include "tst_textexport.moc"
