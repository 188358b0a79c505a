// The series handed on: the .xlsx read back by an independent reader (openpyxl), the
// .csv parsed back in a Russian and an English locale, the protocol read back with
// pdftotext (the table continuing on a second sheet for 40 tests) and as a picture.
#include "output/ReportPreviewUnit.h"
#include "output/SeriesExport.h"
#include "output/SeriesReport.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>

namespace {

constexpr double kDay0 = 45352.0; // 1 March 2024

// A test with m as given through its curve-free parameters: the row a project would give.
TSeriesRow Row(int number, double m, std::int32_t stuff = 0, const QString &comment = {},
               bool readable = true, const QString &sep = QStringLiteral("."))
{
    TSeriesRow r;
    const double when = kDay0 + number / 4 + (number % 4) * 0.125 + 1.0 / 86400.0 * 7;
    r.Key = 1000 + number;
    r.Date = when;
    r.Number = number;
    const QDate date = QDate(1899, 12, 30).addDays(qint64(when));
    r.DateText = date.toString(u"dd.MM.yyyy");
    r.TimeText = QTime(0, 0)
                     .addMSecs(int(std::llround((when - std::floor(when)) * 86400000.0)))
                     .toString(u"hh:mm:ss");
    r.NumberText = QString::number(number);
    r.Comment = comment;
    r.Readable = readable;
    if (!readable) {
        r.Error = QStringLiteral("результат удалён");
        return r;
    }
    r.Result.MeasureNumber = number;
    r.Result.StuffIndex = stuff;
    r.Result.ObjectIndex = number % 2 ? 0 : 3;
    r.Result.StuffCoeffs[0] = 1.0;
    r.Result.StuffCoeffs[1] = 2.0;
    r.Params.AirPenetratResist = m;
    r.Params.AirPermeability = 1.0 / m;
    r.Params.WaterResistGrade = CalcGrade(stuff, r.Result.StuffCoeffs, m);
    r.Texts = GetResultTexts(r.Result, r.Params, sep.toStdString());
    return r;
}

// m values no short decimal holds exactly.
double MOf(int i)
{
    return 3.0 + i * 1.7 + 1.0 / 3.0;
}

TSeries MakeSeries(int count, const QString &sep = QStringLiteral("."))
{
    TSeries s;
    for (int i = 1; i <= count; ++i)
        s.Rows.push_back(
            Row(i, MOf(i), 0, i == 2 ? QStringLiteral("ось А; \"угол\"") : QString(), true, sep));
    UpdateSeriesStats(s);
    return s;
}

QString RunText(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("FAILED: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestSeriesOutput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;

private slots:
    void xlsxReadBack_data();
    void xlsxReadBack();
    void csvBothLocales();
    void csvFailureKeepsFile();
    void pdfTableContinues();
    void pdfOneSheetWhenItFits();
    void pdfThroughPreview();
};

// The book is the same whatever the process's numeric locale: under a decimal comma the
// C library would print "46091,37" into the sheet.
void TestSeriesOutput::xlsxReadBack_data()
{
    QTest::addColumn<QByteArray>("numericLocale");
    QTest::newRow("C") << QByteArray("C");
    QTest::newRow("ru_RU.UTF-8") << QByteArray("ru_RU.UTF-8");
}

void TestSeriesOutput::xlsxReadBack()
{
    QFETCH(QByteArray, numericLocale);
    TSeries s = MakeSeries(5);
    s.Rows.push_back(Row(9, 0, 0, QStringLiteral("нет файла"), false));
    UpdateSeriesStats(s);
    const QString file = Dir.filePath(QStringLiteral("series-%1.xlsx").arg(numericLocale));
    QString reason;
    {
        const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
        QVERIFY2(std::setlocale(LC_NUMERIC, numericLocale.constData()),
                 "locale missing: `make deps` generates it");
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        const bool written = WriteSeriesXlsx(file, s, &reason);
        char after[16];
        std::snprintf(after, sizeof after, "%.1f", 1.5);
        std::setlocale(LC_NUMERIC, before.constData());
        QVERIFY2(written, qPrintable(reason));
        // The locale was in force, and is again after the book was written.
        QCOMPARE(QByteArray(probe), QByteArray(numericLocale == "C" ? "1.5" : "1,5"));
        QCOMPARE(QByteArray(after), QByteArray(probe));
    }

    const QString script = QStringLiteral(
        "import json, sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(json.dumps([ws.column_dimensions[c].width for c in 'AEJ']))\n"
        "rows = []\n"
        "for row in ws.iter_rows():\n"
        "    rows.append([[c.data_type, repr(c.value) if isinstance(c.value, float) else "
        "str(c.value) if c.value is not None else None, c.number_format, c.is_date] for c in "
        "row])\n"
        "print(json.dumps(rows))\n");
    const QString out =
        RunText(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    const QStringList lines = out.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(out));
    const QJsonArray widths = QJsonDocument::fromJson(lines[0].toUtf8()).array();
    QCOMPARE(widths.size(), 3);
    // Column widths as set (the library adds the padding of a character's width).
    QVERIFY2(widths[0].toDouble() > 11 && widths[0].toDouble() < 12, qPrintable(lines[0]));
    QVERIFY2(widths[1].toDouble() > 24 && widths[1].toDouble() < 25, qPrintable(lines[0]));
    QVERIFY2(widths[2].toDouble() > 30 && widths[2].toDouble() < 31, qPrintable(lines[0]));
    const QJsonArray rows = QJsonDocument::fromJson(lines[1].toUtf8()).array();
    QVERIFY2(!rows.isEmpty(), qPrintable(out));
    const auto cell = [&](int r, int c) { return rows[r].toArray()[c].toArray(); };
    QCOMPARE(cell(0, scM)[1].toString(), QStringLiteral("m, с/см³"));
    for (int i = 1; i <= 5; ++i) {
        // m and a as numbers to the last bit, in the screen's formats.
        QCOMPARE(cell(i, scM)[0].toString(), QStringLiteral("n"));
        QCOMPARE(cell(i, scM)[1].toString().toDouble(), MOf(i));
        QCOMPARE(cell(i, scM)[2].toString(), QString(MOf(i) < 10 ? "0.00" : "0.0"));
        QCOMPARE(cell(i, scA)[1].toString().toDouble(), 1.0 / MOf(i));
        QCOMPARE(cell(i, scNumber)[1].toString(), QString::number(i));
        // Dates as date cells.
        QVERIFY(cell(i, scDate)[3].toBool());
        QCOMPARE(cell(i, scDate)[2].toString(), QStringLiteral("dd.mm.yyyy"));
        QVERIFY(cell(i, scDate)[1].toString().startsWith(
            QDate(1899, 12, 30)
                .addDays(qint64(s.Rows[std::size_t(i - 1)].Date.toDouble()))
                .toString(u"yyyy-MM-dd")));
        QCOMPARE(cell(i, scW)[0].toString(), QStringLiteral("n"));
        QCOMPARE(cell(i, scW)[2].toString(), QStringLiteral("\"W\"0"));
    }
    QCOMPARE(cell(2, scComment)[1].toString(), QStringLiteral("ось А; \"угол\""));
    // The unreadable row: its values unknown.
    QCOMPARE(cell(6, scM)[1].toString(), QStringLiteral("?"));
    // The test left out is marked in a column of its own; the others are not.
    QCOMPARE(cell(0, scCounted)[1].toString(), QStringLiteral("Статистика"));
    QCOMPARE(cell(6, scCounted)[1].toString(), QStringLiteral("не учтено"));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(cell(i, scCounted)[1].isNull());
    // The statistics under the table, each a number to full precision.
    const int first = 8;
    QCOMPARE(cell(first + slCount, 0)[1].toString(), SeriesStatLabel(slCount));
    QCOMPARE(cell(first + slCount, scM)[1].toString(), QStringLiteral("5"));
    QCOMPARE(cell(first + slMean, scM)[1].toString().toDouble(), s.Stats.Mean);
    QCOMPARE(cell(first + slSd, scM)[1].toString().toDouble(), s.Stats.Sd);
    QCOMPARE(cell(first + slGeoMean, scM)[1].toString().toDouble(), s.Stats.GeoMean);
    QCOMPARE(cell(first + slSeriesGrade, scM)[1].toString().toDouble(),
             double(s.Stats.SeriesGrade));
    // The test left out is named under them.
    bool named = false;
    for (const QJsonValue &row : rows)
        named |= row.toArray()[0].toArray()[1].toString().contains(QStringLiteral("не прочитано"));
    QVERIFY(named);
}

void TestSeriesOutput::csvBothLocales()
{
    for (const QLocale &locale : {QLocale(QLocale::Russian, QLocale::Russia),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        TSeries s = MakeSeries(4, locale.decimalPoint());
        // A falling curve: read, but without m.
        s.Rows[2].Params.AirPenetratResist = -1.5;
        UpdateSeriesStats(s);
        QCOMPARE(s.Stats.Count, 3);
        const QByteArray data = GetSeriesCsvData(s, locale);
        QVERIFY(data.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(data.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines[0].split(u';').size(), int(scColumnCount));
        for (int i = 1; i <= 4; ++i) {
            QStringList f = lines[i].split(u';');
            if (i == 2) // the quoted comment holds a ';'
                QVERIFY(lines[i].endsWith(QStringLiteral("\"ось А; \"\"угол\"\"\"")));
            QCOMPARE(f[scCounted], i == 3 ? QStringLiteral("не учтено") : QString());
            if (i == 3)
                continue;
            bool ok = false;
            QCOMPARE(locale.toDouble(f[scM], &ok), MOf(i));
            QVERIFY(ok);
            QCOMPARE(locale.toDouble(f[scA], &ok), 1.0 / MOf(i));
            QVERIFY(ok);
            QVERIFY(f[scM].contains(locale.decimalPoint()));
        }
        QVERIFY(lines[5].isEmpty());
        const QStringList mean = lines[6 + slMean].split(u';');
        QCOMPARE(mean[0], SeriesStatLabel(slMean));
        QCOMPARE(locale.toDouble(mean[1]), s.Stats.Mean);
        QCOMPARE(lines[6 + slSeriesGrade].split(u';')[1],
                 QStringLiteral("W%1").arg(s.Stats.SeriesGrade));
    }
}

// A file that cannot be put in place is reported, and what is there stays as it was.
void TestSeriesOutput::csvFailureKeepsFile()
{
    // A folder of that name cannot be replaced by the file.
    for (const QString &name : {QStringLiteral("t.csv"), QStringLiteral("t.xlsx")}) {
        const QString target = Dir.filePath(name);
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        QString reason;
        QVERIFY(!WriteSeriesTable(target, MakeSeries(2), QLocale::c(), &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    }
    QString reason;
    QVERIFY(!WriteSeriesCsv(Dir.filePath(QStringLiteral("no/such/folder/t.csv")), MakeSeries(2),
                            QLocale::c(), &reason));
    QVERIFY(!reason.isEmpty());
    // Nothing half-written is left beside them.
    for (const QString &entry : QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!entry.startsWith(QLatin1Char('.')) && !entry.contains(QStringLiteral("t.csv")),
                 qPrintable(entry));
}

void TestSeriesOutput::pdfTableContinues()
{
    TSeries s = MakeSeries(40);
    const QString file = Dir.filePath(QStringLiteral("series40.pdf"));
    QString reason;
    QVERIFY2(SaveSeriesReportPdf(file, s, &reason), qPrintable(reason));
    TSeriesReport report(s);
    QVERIFY(report.PageCount() >= 2);
    const QString page1 =
        RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", "-f", "1", "-l", "1", file, "-"});
    const QString page2 =
        RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", "-f", "2", "-l", "2", file, "-"});
    const QString all = RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", file, "-"});
    const QString header = page1.simplified();
    QVERIFY2(header.contains(QStringLiteral("Период испытаний: 01.03.2024 – 11.03.2024")),
             qPrintable(page1));
    QVERIFY(header.contains(QStringLiteral("Объекты: Плита, Стена")));
    QVERIFY(header.contains(QStringLiteral("Материал: Бетон")));
    // Rows of the first sheet there, the rest on the second with its header again.
    const int firstRows = TSeriesReport::FirstSheetRows();
    const QString lastOnFirst = s.Rows[std::size_t(firstRows - 1)].Texts.AirPenetratResist.c_str();
    const QString firstOnSecond = s.Rows[std::size_t(firstRows)].Texts.AirPenetratResist.c_str();
    QVERIFY(page1.contains(lastOnFirst));
    QVERIFY(!page1.contains(firstOnSecond));
    QVERIFY2(page2.contains(firstOnSecond), qPrintable(page2));
    QVERIFY(page2.contains(QStringLiteral("Дата")));
    QVERIFY(page2.contains(QStringLiteral("Комментарий")));
    for (int i = 1; i <= 40; ++i)
        QVERIFY2(all.contains(
                     QString::fromStdString(s.Rows[std::size_t(i - 1)].Texts.AirPenetratResist)),
                 qPrintable(QString::number(i)));
    // The statistics and the grade, and the signature line.
    const QStringList values =
        SeriesStatTexts(s.Stats, QLocale::system().decimalPoint(), QStringLiteral("—"));
    QVERIFY(all.simplified().contains(QStringLiteral("Марка серии (по среднему m)")));
    QVERIFY(all.contains(values[slMean]));
    QVERIFY(all.contains(values[slSd]));
    QVERIFY(all.contains(values[slSeriesGrade]));
    QVERIFY(all.contains(QStringLiteral("Испытания провёл:")));
    QVERIFY(all.simplified().contains(QStringLiteral("Лист %1 из %1").arg(report.PageCount())));

    // The last sheet as a picture: the chart (its points are the one saturated blue on
    // the sheet) in the right half, the statistics' lines in the left.
    const QImage last = RenderDocumentPageImage(report, report.PageCount() - 1, 60);
    int bluePoints = 0, darkLeft = 0;
    for (int y = 0; y < last.height(); ++y)
        for (int x = 0; x < last.width(); ++x) {
            const QColor c = last.pixelColor(x, y);
            if (x > last.width() / 2 && c.blue() > 120 && c.red() < 60 && c.green() < 100)
                ++bluePoints;
            if (x < last.width() / 3 && c.lightness() < 80)
                ++darkLeft;
        }
    QVERIFY2(bluePoints > 40 * 4, qPrintable(QString::number(bluePoints)));
    QVERIFY2(darkLeft > 500, qPrintable(QString::number(darkLeft)));
    // For a person to look at: QEL_KEEP_SERIES_PDF=FILE keeps the PDF.
    if (qEnvironmentVariableIsSet("QEL_KEEP_SERIES_PDF"))
        QFile::copy(file, qEnvironmentVariable("QEL_KEEP_SERIES_PDF"));
}

// Up to eight tests, the table, the statistics and the chart share one sheet; a test
// left out is marked in the table, the heading counts the tests in the statistics, and
// a long material name stays inside its cell.
void TestSeriesOutput::pdfOneSheetWhenItFits()
{
    for (const auto &[count, pages] : {std::pair{1, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 2}, {40, 3}})
        QVERIFY2(TSeriesReport(MakeSeries(count)).PageCount() == pages,
                 qPrintable(QString::number(count)));

    TSeries s = MakeSeries(8);
    const QString file = Dir.filePath(QStringLiteral("series8.pdf"));
    QString reason;
    QVERIFY2(SaveSeriesReportPdf(file, s, &reason), qPrintable(reason));
    const QString text = RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", file, "-"});
    const QString flat = text.simplified();
    QVERIFY2(flat.contains(QStringLiteral("Лист 1 из 1")), qPrintable(text));
    QVERIFY(flat.contains(QStringLiteral("Статистика серии (8 исп.)")));
    QVERIFY(flat.contains(QStringLiteral("Статистика вычислена по неокруглённым значениям m.")));
    QVERIFY(flat.contains(QStringLiteral("Испытания провёл:")));
    for (const TSeriesRow &r : s.Rows)
        QVERIFY(text.contains(QString::fromStdString(r.Texts.AirPenetratResist)));
    QVERIFY(!text.contains(QStringLiteral("не учтено")));
    // For a person to look at: QEL_SHOTS_DIR=DIR keeps the PDF.
    if (qEnvironmentVariableIsSet("QEL_SHOTS_DIR"))
        QFile::copy(file, qEnvironmentVariable("QEL_SHOTS_DIR") + QStringLiteral("/series8.pdf"));

    // One test without m, one of a material whose name with its coefficients runs
    // longer than its cell.
    s.Rows[3].Params.AirPenetratResist = -2.0;
    s.Rows[5] = Row(6, MOf(6), 2);
    UpdateSeriesStats(s);
    const QString mixed = Dir.filePath(QStringLiteral("series8mixed.pdf"));
    QVERIFY2(SaveSeriesReportPdf(mixed, s, &reason), qPrintable(reason));
    const QString mixedText = RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", mixed, "-"});
    const QString mixedFlat = mixedText.simplified();
    QVERIFY2(mixedFlat.contains(QStringLiteral("Статистика серии (учтено 7 из 8 исп.)")),
             qPrintable(mixedText));
    QCOMPARE(mixedText.count(QStringLiteral("не учтено")), 1);
    QVERIFY(mixedFlat.contains(QStringLiteral("Количество испытаний 7")));
    // Every word of the material's cell lies between its borders (106 and 162 mm),
    // its closing "]" included.
    const QString boxes = RunText(QStringLiteral(PDFTOTEXT_PATH), {"-bbox", mixed, "-"});
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"[0-9.]+\">([^<]*)</word>"));
    const double mm = 72.0 / 25.4;
    int inCell = 0;
    bool closed = false;
    for (auto it = word.globalMatch(boxes); it.hasNext();) {
        const QRegularExpressionMatch w = it.next();
        const QString t = w.captured(4);
        if (w.captured(2).toDouble() < 66 * mm ||
            !(t.contains(QStringLiteral("E+0")) || t.startsWith(QStringLiteral("Материал-2"))))
            continue;
        ++inCell;
        closed |= t.endsWith(u']');
        QVERIFY2(w.captured(1).toDouble() >= 106 * mm && w.captured(3).toDouble() <= 162 * mm,
                 qPrintable(w.captured(0)));
    }
    QVERIFY2(inCell >= 3 && closed, qPrintable(QString::number(inCell)));
    if (qEnvironmentVariableIsSet("QEL_SHOTS_DIR"))
        QFile::copy(mixed,
                    qEnvironmentVariable("QEL_SHOTS_DIR") + QStringLiteral("/series8mixed.pdf"));
}

// The protocol goes through the test protocol's preview: save gives the same PDF.
void TestSeriesOutput::pdfThroughPreview()
{
    const TSeries s = MakeSeries(3);
    TSeriesReport report(s);
    ScriptedUserDialogs dialogs;
    TReportPreview preview(report, dialogs);
    const QString file = Dir.filePath(QStringLiteral("preview.pdf"));
    QVERIFY(preview.SaveReportTo(file));
    const QString text = RunText(QStringLiteral(PDFTOTEXT_PATH), {"-layout", file, "-"});
    QVERIFY2(text.contains(QStringLiteral("Сводка по серии испытаний")), qPrintable(text));
    QCOMPARE(report.PageCount(), 1);
}

QTEST_MAIN(TestSeriesOutput)
#include "tst_seriesoutput.moc"
