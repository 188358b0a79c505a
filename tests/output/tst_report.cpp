// The report's pages: field texts, the curve, the walk over the results list with the
// cursor given back, the report-type dialog and the Report action's flow.
#include "output/OutputTexts.h"
#include "output/PrintReportUnit.h"
#include "output/ReportPreviewUnit.h"
#include "output/ReportTemplate.h"
#include "output/ReportUnit.h"
#include "output/SelectReportTypeUnit.h"
#include "tests/output/OutputTestUtil.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <random>

// All tests share one temporary directory, so each one names its own project file.
class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void fieldsOfFourHertzResult();
    void fieldsOfUnusualResults_data();
    void fieldsOfUnusualResults();
    void beginRegText_data();
    void beginRegText();
    void timeSeparatorOfLocale();
    void oneHertzCurveStepsBySecond();
    void thinningKeepsEnvelope();
    void simplifiedCurveStaysWithinTolerance();
    void jpegPageNames_data();
    void jpegPageNames();
    void printOrder_data();
    void printOrder();

    void reportTypeDialog();

    void allResultsInListOrderCursorBack();
    void currentResultOnly();
    void cancelledPreparingGivesControlsBack();
    void actionFlow();
    void actionUnderFilter_data();
    void actionUnderFilter();
    void actionWithRealWindows();

private:
    QTemporaryDir dir;
};

static QString field(const TReportPage &page, const QString &name)
{
    return page.Fields.value(name, QStringLiteral("<none>"));
}

void TestReport::fieldsOfFourHertzResult()
{
    TMainReport report;
    // 2950 samples at rate 4 give a 250 ms period; the last sample falls at 2949 × 0.25 = 737.25
    // s, which shows as 0:12:17.
    TMsrResult r = outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 7, 2950, 4);
    // Material 2 gets coefficients, and the name checked below must still leave them out.
    r.StuffIndex = 2;
    r.StuffCoeffs[0] = 1.5;
    r.StuffCoeffs[1] = -0.0123;
    const TReportPage page = report.BuildPage(r, Qt::red, QLocale::c());
    QCOMPARE(field(page, ReportField::Period), QStringLiteral("250"));
    QCOMPARE(field(page, ReportField::Duration), QStringLiteral("0:12:17"));
    QCOMPARE(field(page, ReportField::BeginReg), QStringLiteral("начало  17.05.2011  09:05"));
    // The protocol names the material without its calibration coefficients.
    QCOMPARE(field(page, ReportField::StuffName), QStringLiteral("Материал-2"));
    QCOMPARE(field(page, ReportField::ObjectName), QStringLiteral("Блок"));
    // MakeResult's atmosphere of 10132 prints as 101.3 with one decimal.
    QCOMPARE(field(page, ReportField::AtmPressure), QStringLiteral("101.3"));
    QVERIFY(field(page, ReportField::M) != QStringLiteral("?"));
    QVERIFY(field(page, ReportField::W).startsWith(QLatin1Char('W')));
    QCOMPARE(page.SeriesColor, QColor(Qt::red));

    // The curve: the last point at 2949 x 250 ms, thinned to the printed width.
    QVERIFY(!page.Curve.isEmpty());
    QCOMPARE(page.Curve.front().key, 0.0);
    // Keys are seconds: the sample index times the period.
    QCOMPARE(page.Curve.back().key, 2949 * 0.250);
    QCOMPARE(page.Curve.back().value, double(r.Samples.back()));
    // Thinning keeps at most two points per printed column, plus the two end points.
    QVERIFY(page.Curve.size() <= 2 * TMainReport::ChartColumns() + 2);

    // The numbers take the locale's decimal separator.
    const TReportPage ru = report.BuildPage(r, Qt::red, QLocale(QLocale::Russian));
    // The Russian locale swaps the decimal point for a comma, and M follows the same rule.
    QCOMPARE(field(ru, ReportField::AtmPressure), QStringLiteral("101,3"));
    QCOMPARE(field(ru, ReportField::M), field(page, ReportField::M).replace('.', ','));
}

void TestReport::fieldsOfUnusualResults_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stuff");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("m");
    QTest::addColumn<QString>("stuffName");
    QTest::addColumn<int>("points");

    // At rate 0 no period or duration can be computed, so both print "?"; an empty m skips the M
    // check for that row.
    QTest::newRow("rate 0") << 100 << 0 << 0 << "?"
                            << "?"
                            << ""
                            << "Бетон" << 0;
    // With no samples the duration is zero, M prints "?", and the curve is empty.
    QTest::newRow("no samples") << 0 << 10 << 0 << "100"
                                << "0:00:00"
                                << "?"
                                << "Бетон" << 0;
    // Material index 9 lies outside the table, so its name prints "?"; at rate 10, 30 samples show
    // as 0:00:03 and keep all 30 points.
    QTest::newRow("material out of table") << 30 << 10 << 9 << "100"
                                           << "0:00:03"
                                           << ""
                                           << "?" << 30;
}

void TestReport::fieldsOfUnusualResults()
{
    QFETCH(int, samples);
    QFETCH(int, rate);
    QFETCH(int, stuff);
    QFETCH(QString, period);
    QFETCH(QString, duration);
    QFETCH(QString, m);
    QFETCH(QString, stuffName);
    QFETCH(int, points);

    TMainReport report;
    TMsrResult r = outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 1,
                                       std::uint32_t(samples), std::uint32_t(rate));
    r.StuffIndex = stuff;
    const TReportPage page = report.BuildPage(r, Qt::black, QLocale::c());
    QCOMPARE(field(page, ReportField::Period), period);
    QCOMPARE(field(page, ReportField::Duration), duration);
    // An empty expected M leaves that field unchecked.
    if (!m.isEmpty())
        QCOMPARE(field(page, ReportField::M), m);
    QCOMPARE(field(page, ReportField::StuffName), stuffName);
    // Short curves go onto the page without thinning, so the point count equals the sample count.
    QCOMPARE(int(page.Curve.size()), points);
}

void TestReport::beginRegText_data()
{
    QTest::addColumn<double>("when");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");

    QTest::newRow("afternoon") << outtest::MakeDateTime(2011, 12, 31, 23, 59) << ":"
                               << "начало  31.12.2011  23:59";
    QTest::newRow("locale separator") << outtest::MakeDateTime(2011, 1, 2, 7, 3) << "."
                                      << "начало  02.01.2011  07.03";
    // 23:59:59.9996 rounds to the next day's midnight, not to "24:00".
    QTest::newRow("rounds into next day")
        << outtest::MakeDateTime(2011, 1, 2, 0, 0) + 86399.9996 / 86400.0 << ":"
        << "начало  03.01.2011  00:00";
    // A NaN time prints "?" in place of both the date and the time.
    QTest::newRow("no date") << std::nan("") << ":"
                             << "начало  ?";
}

void TestReport::beginRegText()
{
    QFETCH(double, when);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    // GetBeginRegStr takes the time separator as an argument rather than reading it from a locale.
    QCOMPARE(GetBeginRegStr(when, separator), text);
}

void TestReport::timeSeparatorOfLocale()
{
    QCOMPARE(LocaleTimeSeparator(QLocale::c()), QStringLiteral(":"));
    QCOMPARE(LocaleTimeSeparator(QLocale(QLocale::English, QLocale::UnitedStates)),
             QStringLiteral(":"));
    // Finnish writes times with "." between hours and minutes.
    QCOMPARE(LocaleTimeSeparator(QLocale(QLocale::Finnish)), QStringLiteral("."));
    // The separator reaches both times of the page.
    TMainReport report;
    const TReportPage page =
        report.BuildPage(outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 1, 600, 10),
                         Qt::black, QLocale(QLocale::Finnish));
    QCOMPARE(field(page, ReportField::BeginReg), QStringLiteral("начало  17.05.2011  09.05"));
    // 600 samples at rate 10 make one minute, and the duration uses the locale's separator as
    // well.
    QCOMPARE(field(page, ReportField::Duration), QStringLiteral("0.01.00"));
}

void TestReport::oneHertzCurveStepsBySecond()
{
    TMainReport report;
    const TReportPage page = report.BuildPage(
        outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 1, 120, 1), Qt::black);
    // At rate 1 each key equals its sample index in seconds, and 120 points are few enough to be
    // kept unthinned.
    QCOMPARE(page.Curve.size(), 120);
    for (int i = 0; i < 120; ++i)
        QCOMPARE(page.Curve[i].key, double(i));
}

void TestReport::thinningKeepsEnvelope()
{
    // A saw tooth: every column has its own low and high point.
    QVector<QCPGraphData> curve;
    // 100000 points spaced 0.1 apart: the value repeats through seven steps of 1.5, on a slight
    // upward slope.
    for (int i = 0; i < 100000; ++i)
        curve.append(QCPGraphData(i * 0.1, (i % 7) * 1.5 + i * 1e-4));
    const int columns = 500;
    const QVector<QCPGraphData> thin = ThinCurve(curve, columns);
    // Each column keeps its low and high point, so the result has more points than columns but no
    // more than two per column plus the ends.
    QVERIFY(thin.size() <= 2 * columns + 2);
    QVERIFY(thin.size() > columns);
    QCOMPARE(thin.front().key, curve.front().key);
    QCOMPARE(thin.back().key, curve.back().key);
    auto bounds = [](const QVector<QCPGraphData> &c) {
        double lo = c.front().value, hi = lo;
        for (const QCPGraphData &p : c)
            lo = std::min(lo, p.value), hi = std::max(hi, p.value);
        return std::make_pair(lo, hi);
    };
    // The extremes match exactly because thinning picks existing points rather than averaging
    // them.
    QCOMPARE(bounds(thin), bounds(curve));
    for (qsizetype i = 1; i < thin.size(); ++i)
        QVERIFY(thin[i].key > thin[i - 1].key);

    // A curve of exactly 2 × columns + 2 points is at the limit and comes back unchanged.
    const QVector<QCPGraphData> shortCurve = curve.mid(0, 2 * columns + 2);
    QCOMPARE(ThinCurve(shortCurve, columns).size(), shortCurve.size());

    // A smooth curve whose columns hardly rise keeps one point per column; a jump
    // larger than the flat span keeps both ends.
    QVector<QCPGraphData> smooth;
    for (int i = 0; i < 10000; ++i)
        smooth.append(QCPGraphData(i, i * 1e-3 + (i == 5000 ? 5.0 : 0.0)));
    // The third argument is a value threshold: here each column spans 20 points and rises about
    // 0.02, below 0.05, so it keeps one point.
    const QVector<QCPGraphData> flat = ThinCurve(smooth, columns, 0.05);
    // The bound leaves room for the two end points and the second end of the jump.
    QVERIFY(flat.size() <= columns + 3);
    QCOMPARE(bounds(flat), bounds(smooth));
}

// Every point of the curve lies within the tolerance of the simplified polyline, in
// pixels; a smooth curve needs few points, a tolerance of zero leaves out only points
// exactly on the line; a long result's page keeps far fewer points than the chart's
// columns.
void TestReport::simplifiedCurveStaysWithinTolerance()
{
    // One pixel is 0.5 key units wide and 0.02 value units high; the allowed deviation is half a
    // pixel.
    const double keyPixel = 0.5, valuePixel = 0.02, tolerance = 0.5;
    // For each curve point, find the simplified segment whose key span holds it, then measure its
    // pixel distance to that segment.
    auto farthest = [&](const QVector<QCPGraphData> &curve, const QVector<QCPGraphData> &line) {
        double most = 0;
        qsizetype s = 0;
        for (const QCPGraphData &p : curve) {
            // The check s + 2 < size keeps line[s + 1] valid; s moves on while the next vertex's
            // key is not past the point's key.
            while (s + 2 < line.size() && line[s + 1].key <= p.key)
                ++s;
            const double ax = line[s].key / keyPixel, ay = line[s].value / valuePixel;
            const double bx = line[s + 1].key / keyPixel, by = line[s + 1].value / valuePixel;
            const double px = p.key / keyPixel, py = p.value / valuePixel;
            const double dx = bx - ax, dy = by - ay;
            // t is the point's projection onto the segment, clamped to [0, 1] so that the distance
            // is measured to the segment itself rather than the whole line.
            const double t =
                std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            most = std::max(most, std::hypot(px - ax - t * dx, py - ay - t * dy));
        }
        return most;
    };
    // The fixed seed 7 makes the random walk the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    QVector<QCPGraphData> walk, smooth;
    double v = 0;
    for (int i = 0; i < 4000; ++i) {
        v += noise(random);
        walk.append(QCPGraphData(i * 0.25, v));
        // The smooth curve rises from 0 toward 70 with a time constant of 900 samples.
        smooth.append(QCPGraphData(i * 0.25, 70 * (1 - std::exp(-i / 900.0))));
    }
    for (const auto &curve : {walk, smooth}) {
        const QVector<QCPGraphData> line = SimplifyCurve(curve, keyPixel, valuePixel, tolerance);
        QCOMPARE(line.front().key, curve.front().key);
        QCOMPARE(line.back().key, curve.back().key);
        QVERIFY(line.size() < curve.size());
        QVERIFY2(farthest(curve, line) <= tolerance + 1e-9,
                 qPrintable(QString::number(farthest(curve, line))));
    }
    // The smooth recovery curve reduces to fewer than 100 points.
    QVERIFY(SimplifyCurve(smooth, keyPixel, valuePixel, tolerance).size() < 100);
    // A random walk almost never has three points exactly on a line, so a zero tolerance keeps
    // every point.
    QCOMPARE(SimplifyCurve(walk, keyPixel, valuePixel, 0.0).size(), walk.size());

    TMainReport report;
    const TReportPage page = report.BuildPage(
        outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 1, 12000, 4), Qt::black);
    QVERIFY(page.Curve.size() > 2);
    // With 12000 samples at 4 Hz, the page's curve has fewer points than the chart has columns.
    QVERIFY(page.Curve.size() < TMainReport::ChartColumns());
}

void TestReport::jpegPageNames_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("name");
    // The chosen file's last extension is replaced by "_N.jpg"; a name without one gets the suffix
    // appended, and dots in folder names do not count.
    QTest::newRow("pdf") << "/data/report.pdf" << 1 << "/data/report_1.jpg";
    QTest::newRow("jpg") << "/data/report.jpg" << 12 << "/data/report_12.jpg";
    QTest::newRow("no extension") << "/data/report" << 2 << "/data/report_2.jpg";
    QTest::newRow("dot in folder") << "/da.ta/report" << 3 << "/da.ta/report_3.jpg";
    QTest::newRow("two dots") << "/data/a.b.fp3" << 1 << "/data/a.b_1.jpg";
}

void TestReport::jpegPageNames()
{
    QFETCH(QString, chosen);
    QFETCH(int, page);
    QFETCH(QString, name);
    QCOMPARE(JpegPageFileName(chosen, page), name);
}

void TestReport::printOrder_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<QList<int>>("order");

    // After the ranges, the arguments are the current page (3), the page count (4), the number of
    // copies and the collate flag.
    QTest::newRow("all") << int(QPrinter::AllPages) << "" << 1 << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("current") << int(QPrinter::CurrentPage) << "" << 1 << true << QList<int>{3};
    // The range "3-9" is cut to the four existing pages, which gives 1, 3, 4.
    QTest::newRow("list and range")
        << int(QPrinter::PageRange) << "1,3-9" << 1 << true << QList<int>{1, 3, 4};
    // Collated copies repeat the whole set; uncollated copies repeat each page in turn.
    QTest::newRow("collated copies")
        << int(QPrinter::PageRange) << "2-3" << 2 << true << QList<int>{2, 3, 2, 3};
    QTest::newRow("uncollated copies")
        << int(QPrinter::PageRange) << "2-3" << 2 << false << QList<int>{2, 2, 3, 3};
}

void TestReport::printOrder()
{
    QFETCH(int, range);
    QFETCH(QString, pages);
    QFETCH(int, copies);
    QFETCH(bool, collate);
    QFETCH(QList<int>, order);
    QCOMPARE(ReportPrintOrder(QPrinter::PrintRange(range), QPageRanges::fromString(pages), 3, 4,
                              copies, collate),
             order);
}

void TestReport::reportTypeDialog()
{
    TSelectReportTypeForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Выбор типа отчёта"));
    QCOMPARE(form.size(), QSize(274, 104));
    QCOMPARE(form.CurrentRecordRadioButton->text(),
             QStringLiteral("Включить в отчёт только текущую запись"));
    QCOMPARE(form.AllRecordsRadioButton->text(),
             QStringLiteral("Включить в отчёт все записи проекта"));
    QCOMPARE(form.ApplyButton->text(), QStringLiteral("Применить"));
    QCOMPARE(form.CancelButton->text(), QStringLiteral("Отмена"));
    // The dialog starts on the current-record choice.
    QVERIFY(!form.GetAllRecords());
    form.SetAllRecords(true);
    QVERIFY(form.GetAllRecords());
    // The two radio buttons are exclusive, so choosing all unchecks current.
    QVERIFY(!form.CurrentRecordRadioButton->isChecked());
    form.SetAllRecords(false);
    QVERIFY(!form.GetAllRecords());

    form.open();
    // Return accepts the dialog and Escape rejects it.
    QTest::keyClick(&form, Qt::Key_Return);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    form.open();
    QTest::keyClick(&form, Qt::Key_Escape);
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

// After sorting by date, row 1 holds 1 March, row 2 holds 2 March and row 3 holds 3 March.
static std::vector<TMsrResult> threeResults()
{
    // Added out of order: the list sorts them by date and time.
    return {outtest::MakeResult(outtest::MakeDateTime(2011, 3, 3, 12, 0), 3),
            outtest::MakeResult(outtest::MakeDateTime(2011, 3, 1, 10, 0), 1),
            outtest::MakeResult(outtest::MakeDateTime(2011, 3, 2, 11, 0), 2)};
}

void TestReport::allResultsInListOrderCursorBack()
{
    auto dm = outtest::MakeProject(dir.filePath("all.fdb"), threeResults());
    QVERIFY(dm);
    // Record numbers start at 1, as the checks on the sorted dates show.
    dm->ResultDataSet->SetRecNo(2);
    int notified = 0;
    // Counting OnResultChanged shows whether walking the rows made the views refresh once per row.
    connect(dm.get(), &TMainDataModule::OnResultChanged, this, [&notified] { ++notified; });

    TMainReport report;
    QList<QPair<int, int>> progress;
    // The arguments are all records, the series colour, a progress callback whose true return lets
    // the walk go on, and the locale.
    const auto pages = PrepareReport(
        report, *dm, true, Qt::blue,
        [&progress](int done, int total) {
            // The comma records the call and still returns true.
            return progress.append({done, total}), true;
        },
        QLocale::c());
    QVERIFY(pages);
    QCOMPARE(pages->size(), std::size_t(3));
    QCOMPARE(field((*pages)[0], ReportField::BeginReg),
             QStringLiteral("начало  01.03.2011  10:00"));
    QCOMPARE(field((*pages)[1], ReportField::BeginReg),
             QStringLiteral("начало  02.03.2011  11:00"));
    QCOMPARE(field((*pages)[2], ReportField::BeginReg),
             QStringLiteral("начало  03.03.2011  12:00"));
    // The last progress call reports 3 of 3.
    QCOMPARE(progress.last(), qMakePair(3, 3));

    // The cursor returns to row 2, and the controls are enabled again.
    QCOMPARE(dm->ResultDataSet->RecNo(), 2);
    QVERIFY(dm->ControlsEnabled());
    // Walking the list did not make the views follow every row.
    QVERIFY(notified <= 1);
}

void TestReport::currentResultOnly()
{
    auto dm = outtest::MakeProject(dir.filePath("current.fdb"), threeResults());
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(3);
    int notified = 0;
    connect(dm.get(), &TMainDataModule::OnResultChanged, this, [&notified] { ++notified; });
    TMainReport report;
    // An empty callback is accepted, and a current-only report moves no row.
    const auto pages = PrepareReport(report, *dm, false, Qt::blue, {}, QLocale::c());
    QVERIFY(pages);
    QCOMPARE(pages->size(), std::size_t(1));
    QCOMPARE(field(pages->front(), ReportField::BeginReg),
             QStringLiteral("начало  03.03.2011  12:00"));
    QCOMPARE(dm->ResultDataSet->RecNo(), 3);
    QCOMPARE(notified, 0);
    QVERIFY(dm->ControlsEnabled());
}

void TestReport::cancelledPreparingGivesControlsBack()
{
    auto dm = outtest::MakeProject(dir.filePath("cancel.fdb"), threeResults());
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(1);
    TMainReport report;
    // The callback returns false once two results are done, which cancels the walk.
    const auto pages =
        PrepareReport(report, *dm, true, Qt::blue, [](int done, int) { return done < 2; });
    // A cancelled walk yields no pages, yet the cursor and controls are still restored.
    QVERIFY(!pages);
    QCOMPARE(dm->ResultDataSet->RecNo(), 1);
    QVERIFY(dm->ControlsEnabled());

    // A project with no results prepares nothing.
    auto empty = outtest::MakeProject(dir.filePath("cancel-empty.fdb"), {});
    QVERIFY(empty);
    // Neither scope yields pages for an empty project.
    QVERIFY(!PrepareReport(report, *empty, true, Qt::blue));
    QVERIFY(!PrepareReport(report, *empty, false, Qt::blue));
    QVERIFY(empty->ControlsEnabled());
}

void TestReport::actionFlow()
{
    auto dm = outtest::MakeProject(dir.filePath("action.fdb"), threeResults());
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(2);
    TMainReport report;
    ScriptedUserDialogs dialogs;

    // Cancelled: the choice is remembered, nothing else happens. The dialog always
    // opens on the current result, whatever was chosen before.
    bool allRecords = true;
    // Set by the hook when the dialog opens with all-records unchecked.
    bool openedOnCurrent = false;
    int previews = 0;
    TReportActionHooks hooks;
    // The hook stands in for the modal run of the type dialog: it picks all records and then
    // cancels.
    hooks.ExecTypeDialog = [&](TSelectReportTypeForm &form) {
        openedOnCurrent = !form.GetAllRecords();
        form.SetAllRecords(true);
        return int(QDialog::Rejected);
    };
    hooks.ShowPreview = [&](TMainReport &, const TReportPages &) { ++previews; };
    // PrintProjectReport returns the number of pages prepared, 0 when the dialog is cancelled.
    QCOMPARE(PrintProjectReport(report, *dm, dialogs, nullptr, allRecords, Qt::blue, nullptr,
                                QString(), hooks),
             0);
    QVERIFY(openedOnCurrent);
    QVERIFY(allRecords);
    QCOMPARE(previews, 0);

    // Applied with all results: the preview sees every page while the list is frozen,
    // and afterwards the list is live again on its row.
    hooks.ExecTypeDialog = [](TSelectReportTypeForm &form) {
        form.SetAllRecords(true);
        return int(QDialog::Accepted);
    };
    bool frozenDuringPreview = false;
    std::size_t previewPages = 0;
    hooks.ShowPreview = [&](TMainReport &, const TReportPages &pages) {
        // The preview runs while the data module's controls are disabled.
        frozenDuringPreview = !dm->ControlsEnabled();
        previewPages = pages.size();
    };
    allRecords = false;
    QCOMPARE(PrintProjectReport(report, *dm, dialogs, nullptr, allRecords, Qt::blue, nullptr,
                                QString(), hooks),
             3);
    // allRecords is written back with the dialog's choice, false before and true after.
    QVERIFY(allRecords);
    QVERIFY(frozenDuringPreview);
    QCOMPARE(previewPages, std::size_t(3));
    QVERIFY(dm->ControlsEnabled());
    QCOMPARE(dm->ResultDataSet->RecNo(), 2);
    // No user message came up on the way.
    QVERIFY(dialogs.messages.isEmpty());
}

// While the list is filtered: "all results" still covers every row of the project, the
// third choice the shown rows; a hidden current row gives no protocol of its own.
void TestReport::actionUnderFilter_data()
{
    QTest::addColumn<bool>("currentShown");
    QTest::addColumn<QList<int>>("shownRows");
    QTest::addColumn<int>("choice"); // TReportScope asked for
    QTest::addColumn<int>("openedOn");
    QTest::addColumn<int>("pages");
    const int current = int(TReportScope::CurrentRecord), all = int(TReportScope::AllRecords),
              shown = int(TReportScope::ShownRecords);
    // With the current row shown, the dialog opens on it; all gives 3 pages, shown rows give 2 and
    // the current row gives 1.
    QTest::newRow("all, current shown") << true << QList<int>{0, 2} << all << current << 3;
    QTest::newRow("shown, current shown") << true << QList<int>{0, 2} << shown << current << 2;
    QTest::newRow("current, current shown") << true << QList<int>{0, 2} << current << current << 1;
    // With the current row hidden, the dialog opens on all records; the current and shown choices
    // are disabled, so clicking them leaves all in place and 3 pages follow.
    QTest::newRow("all, nothing shown") << false << QList<int>{} << all << all << 3;
    QTest::newRow("current, nothing shown") << false << QList<int>{} << current << all << 3;
    QTest::newRow("shown, nothing shown") << false << QList<int>{} << shown << all << 3;
}

void TestReport::actionUnderFilter()
{
    QFETCH(bool, currentShown);
    QFETCH(QList<int>, shownRows);
    QFETCH(int, choice);
    QFETCH(int, openedOn);
    QFETCH(int, pages);
    // The static counter gives each data row a project file of its own inside the shared
    // directory.
    static int run = 0;
    auto dm = outtest::MakeProject(dir.filePath(QStringLiteral("filtered%1.fdb").arg(++run)),
                                   threeResults());
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(2);
    TMainReport report;
    ScriptedUserDialogs dialogs;
    TReportActionHooks hooks;
    hooks.CurrentRowShown = currentShown;
    hooks.ShownRows = [&] { return std::vector<int>(shownRows.begin(), shownRows.end()); };
    QString shownText, allText;
    bool currentEnabled = true, shownEnabled = true;
    int opened = -1;
    hooks.ExecTypeDialog = [&](TSelectReportTypeForm &form) -> int {
        opened = int(form.Scope());
        currentEnabled = form.CurrentRecordRadioButton->isEnabled();
        // Without the shown-records option the dialog is rejected, and the comparisons below then
        // fail.
        if (!form.ShownRecordsRadioButton)
            return QDialog::Rejected;
        shownEnabled = form.ShownRecordsRadioButton->isEnabled();
        shownText = form.ShownRecordsRadioButton->text();
        allText = form.AllRecordsRadioButton->text();
        // What a click on the option would choose (a disabled one cannot be clicked).
        if (choice == int(TReportScope::CurrentRecord))
            form.CurrentRecordRadioButton->click();
        else if (choice == int(TReportScope::ShownRecords))
            form.ShownRecordsRadioButton->click();
        else
            form.AllRecordsRadioButton->click();
        return int(QDialog::Accepted);
    };
    std::size_t previewPages = 0;
    hooks.ShowPreview = [&](TMainReport &, const TReportPages &p) { previewPages = p.size(); };
    bool allRecords = false;
    QCOMPARE(PrintProjectReport(report, *dm, dialogs, nullptr, allRecords, Qt::blue, nullptr,
                                QString(), hooks),
             pages);
    QCOMPARE(int(previewPages), pages);
    QCOMPARE(opened, openedOn);
    QCOMPARE(currentEnabled, currentShown);
    QCOMPARE(shownEnabled, !shownRows.isEmpty());
    // The shown option names its count out of the three rows, and the all option names how many
    // rows the filter hides.
    QCOMPARE(shownText, QStringLiteral("Только показанные записи (%1 из 3)").arg(shownRows.size()));
    QVERIFY2(allText.contains(QStringLiteral("скрыто фильтром: %1").arg(3 - shownRows.size())),
             qPrintable(allText));
    // The cursor goes back to row 2 whatever the choice was.
    QCOMPARE(dm->ResultDataSet->RecNo(), 2);
}

void TestReport::actionWithRealWindows()
{
    auto dm = outtest::MakeProject(dir.filePath("windows.fdb"), threeResults());
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(3);
    TMainReport report;
    ScriptedUserDialogs dialogs;

    // Answers each modal window as it comes up: all results in the type dialog, then
    // a look at the preview and its close command.
    int previewPages = -1;
    bool typeAnswered = false;
    // PrintProjectReport blocks inside modal event loops; this timer fires inside those loops
    // every 20 ms and answers whichever modal window is active.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        // typeAnswered stops the type dialog from being answered a second time while it is
        // closing.
        if (auto *form = qobject_cast<TSelectReportTypeForm *>(modal); form && !typeAnswered) {
            typeAnswered = true;
            QVERIFY(form->CurrentRecordRadioButton->isChecked());
            form->AllRecordsRadioButton->setChecked(true);
            QTest::keyClick(form, Qt::Key_Return);
        } else if (auto *preview = qobject_cast<QPrintPreviewDialog *>(modal)) {
            // The page count is read from the preview widget before Escape closes the preview.
            previewPages = preview->findChild<QPrintPreviewWidget *>()->pageCount();
            QTest::keyClick(preview, Qt::Key_Escape);
        }
    });
    answer.start();
    bool allRecords = false;
    // No hooks are passed here, so the real dialog and preview windows come up.
    QCOMPARE(PrintProjectReport(report, *dm, dialogs, nullptr, allRecords, Qt::blue), 3);
    answer.stop();
    QVERIFY(allRecords);
    QCOMPARE(previewPages, 3);
    QCOMPARE(dm->ResultDataSet->RecNo(), 3);
    QVERIFY(dm->ControlsEnabled());
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
