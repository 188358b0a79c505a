// The printed page itself: a PDF of the protocol read back with pdftotext -bbox, each
// text where the page template puts it; and the preview's save command.
#include "output/ReportPreviewUnit.h"
#include "output/ReportTemplate.h"
#include "output/ReportUnit.h"
#include "tests/output/OutputTestUtil.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QAbstractPrintDialog>
#include <QAction>
#include <QImageReader>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QXmlStreamReader>

#include <climits>

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so one point is about 0.353 mm. An A4 landscape
// page 841.89 pt wide therefore comes out at 297 mm.
constexpr double kMmPerPoint = 25.4 / 72.0;
// Every position and page-size check compares an absolute difference against this value, strictly.
constexpr double kTolerance = 0.5; // mm

// A word as pdftotext reports it; its box is converted from points to millimetres on reading.
struct Word
{
    QRectF Box; // mm
    QString Text;
};

// One page of pdftotext output; Words keep the tool's reading order, which the tests join and
// compare as text.
struct Page
{
    QSizeF Size; // mm
    QList<Word> Words;
};

// Runs pdftotext with -bbox, writing its XHTML to standard output ("-" as the output file), and
// turns each page element and word element into a Page and a Word. A failed run, a non-zero exit
// or a run over 60 s gives an empty list, so a caller's page-count comparison fails cleanly
// instead of indexing nothing.
QList<Page> readPdfWords(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral(PDFTOTEXT_PATH), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QList<Page> pages;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        // A page element carries its width and height in points; each one starts a new Page that
        // the following words are appended to.
        if (xml.name() == QLatin1String("page")) {
            pages.append({QSizeF(a.value(QLatin1String("width")).toDouble() * kMmPerPoint,
                                 a.value(QLatin1String("height")).toDouble() * kMmPerPoint),
                          {}});
        } else if (xml.name() == QLatin1String("word") && !pages.isEmpty()) {
            // Words seen before any page element are dropped. readElementText consumes the word up
            // to its end tag, so the loop resumes after it.
            const double x0 = a.value(QLatin1String("xMin")).toDouble() * kMmPerPoint;
            const double y0 = a.value(QLatin1String("yMin")).toDouble() * kMmPerPoint;
            const double x1 = a.value(QLatin1String("xMax")).toDouble() * kMmPerPoint;
            const double y1 = a.value(QLatin1String("yMax")).toDouble() * kMmPerPoint;
            pages.last().Words.append(
                {QRectF(QPointF(x0, y0), QPointF(x1, y1)), xml.readElementText()});
        }
    }
    return pages;
}

// Reads the "Pages:" line that pdfinfo prints. Gives -1 when the tool times out or prints no such
// line; only the output is read, not the exit code.
int pdfPageCount(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral(PDFINFO_PATH), {pdf});
    if (!p.waitForFinished(60000))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                       .match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// One line of text as pdftohtml sees it: its box, its font's size and name, bold.
struct TextRun
{
    QRectF Box; // mm
    QString Text;
    double PointSize = 0;
    QString Family;
    bool Bold = false;
};

// Asks pdftohtml for XML on stdout, with images ignored, quiet mode and full font names. It uses
// zoom 1 so coordinates stay in points, ready for kMmPerPoint. Only the first page is read.
QList<TextRun> readPdfRuns(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral(PDFTOHTML_PATH),
            {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"),
             QStringLiteral("-q"), QStringLiteral("-fontfullname"), QStringLiteral("-zoom"),
             QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
             QStringLiteral("1"), pdf});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // fontspec entries come before the text elements that refer to them by id.
    struct Font
    {
        double Size;
        QString Family;
    };
    // Keyed by id. A text element whose id was never seen gets a value-initialized Font, i.e. size
    // 0 and an empty family, which then fails the size check.
    QHash<QString, Font> fonts;
    QList<TextRun> runs;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("fontspec")) {
            fonts.insert(a.value(QLatin1String("id")).toString(),
                         {a.value(QLatin1String("size")).toDouble(),
                          a.value(QLatin1String("family")).toString()});
        } else if (xml.name() == QLatin1String("text")) {
            TextRun run;
            // text elements give top, left, width and height rather than two corners, so the box
            // is built from its origin and size.
            const double top = a.value(QLatin1String("top")).toDouble() * kMmPerPoint;
            const double left = a.value(QLatin1String("left")).toDouble() * kMmPerPoint;
            run.Box = QRectF(left, top, a.value(QLatin1String("width")).toDouble() * kMmPerPoint,
                             a.value(QLatin1String("height")).toDouble() * kMmPerPoint);
            const Font font = fonts.value(a.value(QLatin1String("font")).toString());
            run.PointSize = font.Size;
            run.Family = font.Family;
            // The text may sit inside <b>/<i> elements.
            QString text;
            // Depth starts at 1 for the text element itself; each nested start raises it and each
            // end lowers it. The loop therefore stops at the text's own end tag, having gathered
            // the characters of any nested elements.
            int depth = 1;
            while (depth > 0 && !xml.atEnd()) {
                switch (xml.readNext()) {
                case QXmlStreamReader::StartElement:
                    ++depth;
                    if (xml.name() == QLatin1String("b"))
                        run.Bold = true;
                    break;
                case QXmlStreamReader::EndElement:
                    --depth;
                    break;
                case QXmlStreamReader::Characters:
                    text += xml.text();
                    break;
                default:
                    break;
                }
            }
            // simplified() trims and collapses whitespace, so a run made only of spaces becomes
            // empty; the form test skips such runs.
            run.Text = text.simplified();
            // A face whose full name contains "Bold" counts as bold even without a <b> tag.
            run.Bold = run.Bold || run.Family.contains(QLatin1String("Bold"));
            runs.append(run);
        }
    }
    return runs;
}

// The first page as a grey picture of 10 pixels per millimetre.
QImage rasterPage(const QString &pdf, const QString &base, bool colour = false)
{
    QProcess p;
    // 254 dpi is 254 / 25.4 = 10 pixels per millimetre, the scale kPixelsPerMm assumes. -f 1 -l 1
    // -singlefile render only the first page, to `base` plus the format's extension with no page
    // number.
    QStringList args{QStringLiteral("-r"),         QStringLiteral("254"), QStringLiteral("-f"),
                     QStringLiteral("1"),          QStringLiteral("-l"),  QStringLiteral("1"),
                     QStringLiteral("-singlefile")};
    args << (colour ? QStringLiteral("-png") : QStringLiteral("-gray")) << pdf << base;
    p.start(QStringLiteral(PDFTOPPM_PATH), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    // -gray output is written as .pgm and -png output as .png; a missing file yields a null
    // QImage, which every caller checks.
    return QImage(base + (colour ? QStringLiteral(".png") : QStringLiteral(".pgm")));
}

// Must stay in step with the 254 dpi passed in rasterPage.
constexpr double kPixelsPerMm = 10.0;

// Coordinates outside the image count as light, so dark runs stop at the image edge. Grey below
// 128 of 255 counts as dark.
bool isDark(const QImage &image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           qGray(image.pixel(x, y)) < 128;
}

// Across a line at `along` (mm), the dark run nearest to `at` (mm) on the other axis:
// its centre and width in mm; width 0 when there is none within 1.5 mm.
QPair<double, double> darkRunAcross(const QImage &image, bool horizontalLine, double along,
                                    double at)
{
    // `along` stays fixed while i walks across the line. For a horizontal line the column is fixed
    // and i is the row; for a vertical line it is the other way round.
    auto dark = [&](int i) {
        const int a = qRound(along * kPixelsPerMm);
        return horizontalLine ? isDark(image, a, i) : isDark(image, i, a);
    };
    const int centre = qRound(at * kPixelsPerMm);
    int start = -1;
    // Searches outward up to 15 pixels (1.5 mm) on each side, testing the lower coordinate first
    // at each distance, so at equal distance the run above or left of `at` wins.
    for (int d = 0; d <= 15 && start < 0; ++d) {
        if (dark(centre - d))
            start = centre - d;
        else if (dark(centre + d))
            start = centre + d;
    }
    if (start < 0)
        return {0, 0};
    // Grows the run both ways for as long as the pixels stay dark.
    int lo = start, hi = start;
    while (dark(lo - 1))
        --lo;
    while (dark(hi + 1))
        ++hi;
    // Pixel i covers [i, i+1), so the run spans lo to hi+1. Example: lo 1000 and hi 1005 give
    // centre 100.3 mm and width 0.6 mm.
    return {(lo + hi + 1) / 2.0 / kPixelsPerMm, (hi - lo + 1) / kPixelsPerMm};
}

// How far text with `bounds` lies from where `alignment` puts it in `inner` (mm).
QPair<double, double> offsetInBox(const QRectF &bounds, const QRectF &inner,
                                  Qt::Alignment alignment)
{
    // Horizontally, the left or right edges are compared when the alignment asks for them,
    // otherwise the centres. Vertically, only AlignTop compares top edges; any other alignment
    // compares centres. A positive dx or dy means the text lies right of or below its expected
    // place.
    double dx, dy;
    if (alignment & Qt::AlignLeft)
        dx = bounds.left() - inner.left();
    else if (alignment & Qt::AlignRight)
        dx = bounds.right() - inner.right();
    else
        dx = bounds.center().x() - inner.center().x();
    if (alignment & Qt::AlignTop)
        dy = bounds.top() - inner.top();
    else
        dy = bounds.center().y() - inner.center().y();
    return {dx, dy};
}

// Each word goes to the smallest text box of the template that holds its centre.
QHash<const TReportTextBox *, QList<Word>> wordsByBox(const QList<Word> &words)
{
    const TReportTemplate &t = MainReportTemplate();
    // The fixed boxes and the texts over the chart go into one list, so a word can be assigned to
    // either kind.
    QList<const TReportTextBox *> boxes;
    for (const TReportTextBox &b : t.Boxes)
        boxes.append(&b);
    for (const TReportTextBox &b : t.OverChart)
        boxes.append(&b);
    QHash<const TReportTextBox *, QList<Word>> result;
    for (const Word &w : words) {
        const TReportTextBox *best = nullptr;
        // The smallest containing box wins, so a box nested inside another takes its words. The
        // strict < keeps the first of equal-area boxes. Words outside every box are left out of
        // the result.
        for (const TReportTextBox *b : boxes) {
            const double area = b->Rect.width() * b->Rect.height();
            if (b->Rect.contains(w.Box.center()) &&
                (!best || area < best->Rect.width() * best->Rect.height()))
                best = b;
        }
        if (best)
            result[best].append(w);
    }
    return result;
}

// ---- The protocol form, as prescribed: millimetres on the sheet from its top-left
// corner. Written out here rather than read from the page template, so that a wrong
// number in the template shows.

struct FormBox
{
    // Place and size in mm from the sheet's top-left corner.
    double X, Y, W, H;
    // Font size in points.
    double Points;
    bool Bold;
    bool Sans; // "MS Sans Serif" (or its stand-in) instead of "Times New Roman"
    Qt::Alignment Align;
    QString Text;  // static text
    QString Field; // or the field it shows
};

QList<FormBox> formBoxes()
{
    const Qt::Alignment rm = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment lm = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment lt = Qt::AlignLeft | Qt::AlignTop;
    const Qt::Alignment cm = Qt::AlignHCenter | Qt::AlignVCenter;
    // Static texts are always serif and not bold unless asked, with no field.
    auto text = [](double x, double y, double w, double h, double pt, Qt::Alignment a,
                   const char *t, bool bold = false) {
        return FormBox{x, y, w, h, pt, bold, false, a, QString::fromUtf8(t), QString()};
    };
    // Every field value sits in the same column, 85.4 to 112.0 mm, at 11 pt, centred both ways;
    // only its row and height vary.
    auto field = [cm](const QString &name, double y, double h) {
        return FormBox{85.4, y, 26.6, h, 11, false, false, cm, QString(), name};
    };
    // The registration field is written out in full because it sits at the right-hand side, at 12
    // pt and right-aligned, unlike the column fixed by field().
    QList<FormBox> b{
        text(218.2, 20.0, 68.7, 5.5, 12, rm, "Протокол испытания № _______"),
        {218.2, 26.6, 68.7, 5.5, 12, false, false, rm, QString(), ReportField::BeginReg},
        text(10.8, 39.9, 275.0, 13.3, 16, Qt::AlignHCenter | Qt::AlignVCenter,
             "УСКОРЕННЫЙ МЕТОД ОПРЕДЕЛЕНИЯ ВОДОНЕПРОНИЦАЕМОСТИ МАТЕРИАЛА ПО ЕГО "
             "ВОЗДУХОПРОНИЦАЕМОСТИ (ГОСТ 12730.5-84 Приложение 4)",
             true),
        text(11.6, 55.4, 99.8, 5.5, 12, lm, "Параметры испытания"),
        text(11.6, 63.2, 71.0, 5.5, 12, lm, "Материал"),
        field(ReportField::StuffName, 63.2, 5.5),
        text(11.6, 71.0, 71.0, 5.5, 12, lm, "Объект"),
        field(ReportField::ObjectName, 71.0, 5.5),
        text(11.6, 78.7, 71.0, 5.5, 12, lm, "Длительность, ч:м:с"),
        field(ReportField::Duration, 78.7, 5.5),
        text(11.6, 86.5, 71.0, 5.5, 12, lm, "Период, мс"),
        field(ReportField::Period, 86.5, 5.5),
        text(11.6, 94.3, 71.0, 5.5, 12, lm, "Атм. давление, кПа"),
        field(ReportField::AtmPressure, 94.3, 5.5),
        text(11.6, 113.1, 99.8, 5.5, 12, lm, "Результаты испытания"),
        text(11.6, 120.9, 71.0, 5.5, 12, lm, "Сопротивление проникновению"),
        text(11.6, 128.6, 31.0, 5.5, 12, lt, "воздуха  m, с/см"),
        text(42.1, 127.5, 3.3, 4.4, 10, lt, "3"),
        field(ReportField::M, 120.9, 13.3),
        text(11.6, 136.4, 71.0, 5.5, 12, lm, "Параметр"),
        // The text, its raised "3" and "/с" on one line.
        text(11.6, 144.2, 71.0, 5.5, 12, lm, "воздухопроницаемости  a, см3/с"),
        field(ReportField::A, 136.4, 13.3),
        text(11.6, 151.9, 71.0, 5.5, 12, lm, "Марка по"),
        text(11.6, 159.7, 71.0, 5.5, 12, lm, "подонепроницаемости"),
        field(ReportField::W, 151.9, 13.3),
        text(200.7, 184.1, 85.4, 5.5, 12, rm, "Испытания провёл: _____________________"),
    };
    // The chart caption is the only sans-serif box, so it is added with Sans set; its rectangle
    // matches kFormCaption.
    b.append(
        {114.8, 54.3, 31.0, 5.5, 10, false, true, lt, QStringLiteral("Pабс(t), кПа"), QString()});
    return b;
}

// Each entry runs from (x1, y1) to (x2, y2) in mm. Horizontal lines have equal y values, which the
// line check uses to choose its scan direction.
const QList<QLineF> kFormLines = {
    // Parameters table: frame, rows, column.
    {11.1, 54.3, 11.1, 100.9},
    {113.1, 54.3, 113.1, 100.9},
    {11.1, 54.3, 113.1, 54.3},
    {11.1, 100.9, 113.1, 100.9},
    {11.1, 62.1, 113.1, 62.1},
    {11.1, 69.9, 113.1, 69.9},
    {11.1, 77.6, 113.1, 77.6},
    {11.1, 85.4, 113.1, 85.4},
    {11.1, 93.1, 113.1, 93.1},
    {84.3, 62.1, 84.3, 100.9},
    // Results table.
    {11.1, 112.0, 11.1, 166.3},
    {113.1, 112.0, 113.1, 166.3},
    {11.1, 112.0, 113.1, 112.0},
    {11.1, 166.3, 113.1, 166.3},
    {11.1, 119.8, 113.1, 119.8},
    {11.1, 135.3, 113.1, 135.3},
    {11.1, 150.8, 113.1, 150.8},
    {84.3, 119.8, 84.3, 166.3}};

// Spans 114.2 to 286.1 mm across and 54.3 to 167.4 mm down. Curve pixels and axis labels are
// counted inside it.
const QRectF kFormChart(114.2, 54.3, 171.9, 113.1);
// The same rectangle as the caption entry in formBoxes; it separates the caption from the rest of
// an empty chart.
const QRectF kFormCaption(114.8, 54.3, 31.0, 5.5);
constexpr double kFormLineWidth = 0.55; // 2 units of 1/91.6256 inch
// Gap between a box's edge and where aligned text starts: 0.55 mm horizontally and 0.28 mm
// vertically.
constexpr double kFormGapX = 0.55;
constexpr double kFormGapY = 0.28;

// pdftotext splits words at spaces and may drop or add them, so text comparisons ignore every
// space.
QString squeezed(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

// A word belongs to the area when its centre lies inside, as in the other lookups.
QStringList wordsIn(const QList<Word> &words, const QRectF &area)
{
    QStringList found;
    for (const Word &w : words)
        if (area.contains(w.Box.center()))
            found << w.Text;
    return found;
}

// Pixels of the series colour (pure blue) in `area` of a colour raster: how many, and
// the horizontal extent they cover in mm.
QPair<int, double> curvePixels(const QImage &image, const QRectF &area)
{
    int count = 0;
    int minX = INT_MAX, maxX = -1;
    // The area in mm becomes a pixel rectangle at 10 px/mm. QRect's right and bottom are
    // inclusive, hence the <= in the loops, which are also clipped to the image.
    const QRect px(qRound(area.left() * kPixelsPerMm), qRound(area.top() * kPixelsPerMm),
                   qRound(area.width() * kPixelsPerMm), qRound(area.height() * kPixelsPerMm));
    for (int y = px.top(); y <= px.bottom() && y < image.height(); ++y)
        for (int x = px.left(); x <= px.right() && x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Accepts pixels that are strongly blue with little red or green, so black text and
            // grey lines never count.
            if (qBlue(c) > 160 && qRed(c) < 110 && qGreen(c) < 110) {
                ++count;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        }
    // The extent runs from the leftmost to the rightmost matching column. With no match it is 0,
    // so INT_MAX never reaches the result.
    return {count, count ? (maxX - minX) / kPixelsPerMm : 0.0};
}

// 2950 samples at 4 Hz last 737.5 s, shown as 0:12:17, with a period of 250 ms. The C locale makes
// decimal separators '.', which the label checks expect.
TReportPages onePage(TMainReport &report)
{
    return {
        report.BuildPage(outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 7, 2950, 4),
                         Qt::blue, QLocale::c())};
}

} // namespace

class TestReportPdf : public QObject
{
    Q_OBJECT

private slots:
    void pageMatchesTheForm();
    void flatAndEmptyCurves_data();
    void flatAndEmptyCurves();
    void pageCannotBeChanged();
    void textsWhereTheTemplatePutsThem_data();
    void textsWhereTheTemplatePutsThem();
    void previewSavesPdfAndJpegPages();
    void previewReportsUnwritableFile();
    void stoppedSavingWritesNothing();
    void projectPdfDrawnAsRead();

private:
    // One temporary directory shared by every test and removed with the test object. Each test and
    // data row uses its own file names so outputs do not overwrite each other.
    QTemporaryDir dir;
};

// The printed page against the form's own numbers: every text box (place, alignment,
// font size, bold), every table line (place and width), and the curve with a label at
// every minute.
void TestReportPdf::pageMatchesTheForm()
{
    TMainReport report;
    const TReportPages pages = onePage(report); // 4 Hz, 2950 samples: 0:12:17
    const QString pdf = dir.filePath(QStringLiteral("form.pdf"));
    QString error;
    QVERIFY2(SaveReportPdf(pdf, report, pages, &error), qPrintable(error));
    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 1);
    QVERIFY(std::fabs(read[0].Size.width() - 297) < kTolerance);
    QVERIFY(std::fabs(read[0].Size.height() - 210) < kTolerance);
    const QList<Word> &words = read[0].Words;
    const QList<TextRun> runs = readPdfRuns(pdf);
    QVERIFY(!runs.isEmpty());

    for (const FormBox &box : formBoxes()) {
        // Field boxes expect the value the built page holds for that field, static boxes their own
        // text; `label` names the box in failure messages.
        const QString expected = box.Field.isEmpty() ? box.Text : pages[0].Fields.value(box.Field);
        const QString label = box.Field.isEmpty() ? box.Text : box.Field;
        const QRectF rect(box.X, box.Y, box.W, box.H);
        // Only the box whose own text is "3" is treated as the superscript box.
        const bool superscript = box.Text == QLatin1String("3");

        // The text, and where it sits inside the box's inner gaps.
        QStringList found;
        QRectF bounds;
        // Every word centred in the box counts towards its text. The bounds, however, leave out a
        // raised "3" except in the superscript's own box, so a line is placed by its baseline text
        // alone.
        for (const Word &w : words) {
            if (!rect.contains(w.Box.center()))
                continue;
            found << w.Text;
            // The raised "3" of a line does not count for the line's own place.
            if (!superscript && w.Text == QLatin1String("3"))
                continue;
            bounds = bounds.isNull() ? w.Box : bounds.united(w.Box);
        }
        QVERIFY2(squeezed(found.join(QString())) == squeezed(expected),
                 qPrintable(QStringLiteral("%1: found \"%2\"").arg(label, found.join(' '))));
        // The text is expected against the box shrunk by the gaps; for example, a left-aligned box
        // at x 11.6 should start its text at 12.15 mm.
        const QRectF inner = rect.adjusted(kFormGapX, kFormGapY, -kFormGapX, -kFormGapY);
        const auto [dx, dy] = offsetInBox(bounds, inner, box.Align);
        QVERIFY2(std::fabs(dx) < kTolerance && std::fabs(dy) < kTolerance,
                 qPrintable(QStringLiteral("%1: off by %2, %3 mm").arg(label).arg(dx).arg(dy)));

        // Font size, weight and face of every run of text in the box.
        int checked = 0;
        // Each run in the box must be within 0.6 pt of the form's size and match its weight.
        // `checked` makes a box with no readable run fail instead of passing vacuously.
        for (const TextRun &run : runs) {
            // The chart's blank title line (a space) prints nothing readable.
            if (!rect.contains(run.Box.center()) || run.Text.isEmpty() ||
                (!superscript && run.Text == QLatin1String("3")))
                continue;
            ++checked;
            QVERIFY2(std::fabs(run.PointSize - box.Points) <= 0.6 && run.Bold == box.Bold,
                     qPrintable(QStringLiteral("%1: \"%2\" in %3 pt%4 (%5)")
                                    .arg(label, run.Text)
                                    .arg(run.PointSize)
                                    .arg(run.Bold ? " bold" : "", run.Family)));
            // A family counts as sans-serif when its name contains any of these three words; any
            // other name counts as serif.
            const bool sans = run.Family.contains(QLatin1String("Sans")) ||
                              run.Family.contains(QLatin1String("Arial")) ||
                              run.Family.contains(QLatin1String("Helvetica"));
            QVERIFY2(sans == box.Sans, qPrintable(label + QStringLiteral(": ") + run.Family));
        }
        QVERIFY2(checked > 0, qPrintable(label));
    }
    // The raised "3" of the a line: 10 pt, its box 1.1 mm above the line's box.
    bool aCube = false;
    // Accepts a 10 pt "3" whose centre lies between 143.1 and 147.5 mm down. It must also lie
    // horizontally between 50 mm and the a line's right edge at 82.6 mm (11.6 + 71.0).
    for (const TextRun &run : runs)
        aCube = aCube || (run.Text == QLatin1String("3") && std::fabs(run.PointSize - 10) <= 0.6 &&
                          run.Box.center().y() > 143.1 && run.Box.center().y() < 147.5 &&
                          run.Box.left() > 50 && run.Box.right() < 82.6);
    QVERIFY(aCube);

    // Every table line where the form draws it, 0.55 mm wide, along its whole length.
    const QImage grey = rasterPage(pdf, dir.filePath(QStringLiteral("form-grey")));
    QVERIFY(!grey.isNull());
    for (const QLineF &line : kFormLines) {
        const bool horizontal = line.y1() == line.y2();
        // Samples near both ends and at the middle show that the line runs its full length.
        for (double t : {0.05, 0.45, 0.95}) { // clear of the lines that cross it
            const QPointF p = line.pointAt(t);
            // For a horizontal line the scan keeps the point's x and searches rows near its y; for
            // vertical lines the roles swap.
            const auto [centre, width] = darkRunAcross(grey, horizontal, horizontal ? p.x() : p.y(),
                                                       horizontal ? p.y() : p.x());
            const double at = horizontal ? p.y() : p.x();
            // A width within 0.15 mm of 0.55 means 4 to 7 pixels at 10 px/mm; the centre may stray
            // by at most 0.3 mm.
            QVERIFY2(std::fabs(width - kFormLineWidth) <= 0.15 && std::fabs(centre - at) <= 0.3,
                     qPrintable(QStringLiteral("line %1,%2-%3,%4 at %5: centre %6, width %7 mm")
                                    .arg(line.x1())
                                    .arg(line.y1())
                                    .arg(line.x2())
                                    .arg(line.y2())
                                    .arg(t)
                                    .arg(centre)
                                    .arg(width)));
        }
    }

    // The curve is drawn in the series colour across the chart, and only there.
    const QImage colour = rasterPage(pdf, dir.filePath(QStringLiteral("form-colour")), true);
    QVERIFY(!colour.isNull());
    const auto [inChart, extent] = curvePixels(colour, kFormChart);
    QVERIFY2(inChart > 500, qPrintable(QString::number(inChart)));
    // 80 % of the 171.9 mm chart is 137.5 mm, so the curve must span most of its width.
    QVERIFY2(extent > 0.8 * kFormChart.width(), qPrintable(QString::number(extent)));
    // The count over the whole 297 × 210 mm sheet equals the chart's count only if no
    // series-coloured pixel lies outside the chart.
    QCOMPARE(curvePixels(colour, QRectF(0, 0, 297, 210)).first, inChart);

    // A time label at every minute of the 12:17 test.
    const QStringList chartWords = wordsIn(words, kFormChart);
    // A 12:17 run has labels 0:00 through 0:12; minute 5 is padded to two digits as "0:05".
    for (int minute = 0; minute <= 12; ++minute) {
        const QString tick = QStringLiteral("0:%1").arg(minute, 2, 10, QLatin1Char('0'));
        QVERIFY2(chartWords.contains(tick), qPrintable(tick + ": " + chartWords.join(' ')));
    }
}

void TestReportPdf::flatAndEmptyCurves_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QStringList>("pressureLabels"); // empty: no chart at all
    // 600 samples of 50.0 kPa: a flat line with a true scale around it.
    QTest::newRow("flat") << 600 << 10 << QStringList{"49.5", "50.0", "50.5"};
    // 30 samples with rate 0 must be treated like no samples at all.
    QTest::newRow("no samples") << 0 << 10 << QStringList();
    QTest::newRow("rate 0") << 30 << 0 << QStringList();
}

void TestReportPdf::flatAndEmptyCurves()
{
    QFETCH(int, samples);
    QFETCH(int, rate);
    QFETCH(QStringList, pressureLabels);
    TMainReport report;
    TMsrResult r = outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 3,
                                       std::uint32_t(samples), std::uint32_t(rate));
    // Every sample is set to 50.0 before BuildPage reads them, so the flat row has zero range.
    std::fill(r.Samples.begin(), r.Samples.end(), 50.0f);
    const TReportPages pages{report.BuildPage(r, Qt::blue, QLocale::c())};
    // The samples and rate in the name keep each row's PDF and rasters apart.
    const QString name = QStringLiteral("curve-%1-%2").arg(samples).arg(rate);
    const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
    QString error;
    QVERIFY2(SaveReportPdf(pdf, report, pages, &error), qPrintable(error));
    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 1);
    QStringList chartWords = wordsIn(read[0].Words, kFormChart);
    const QImage colour = rasterPage(pdf, dir.filePath(name), true);
    QVERIFY(!colour.isNull());

    if (!pressureLabels.isEmpty()) {
        for (const QString &label : pressureLabels)
            QVERIFY2(chartWords.contains(label), qPrintable(chartWords.join(' ')));
        // No scale of an empty chart.
        QVERIFY(!chartWords.contains(QStringLiteral("1.0")));
        QVERIFY(!chartWords.contains(QStringLiteral("0.0")));
        // The line is drawn across the chart.
        const auto [count, extent] = curvePixels(colour, kFormChart);
        QVERIFY(count > 300);
        QVERIFY(extent > 0.8 * kFormChart.width());
        return;
    }
    // No curve: the chart's area is empty apart from its caption.
    QCOMPARE(wordsIn(read[0].Words, kFormChart.adjusted(0, kFormCaption.height(), 0, 0)),
             QStringList());
    QCOMPARE(squeezed(wordsIn(read[0].Words, kFormCaption).join(QString())),
             QStringLiteral("Pабс(t),кПа"));
    const QImage grey = rasterPage(pdf, dir.filePath(name + QStringLiteral("-grey")));
    int dark = 0;
    // Scans rows 598 to 1673 (59.8 to 167.4 mm) and columns 1142 to 2860 (114.2 to 286.1 mm). Not
    // one dark pixel there means no axis, grid or frame is drawn either.
    for (int y = qRound(kFormCaption.bottom() * kPixelsPerMm);
         y < qRound(kFormChart.bottom() * kPixelsPerMm); ++y)
        for (int x = qRound(kFormChart.left() * kPixelsPerMm);
             x < qRound(kFormChart.right() * kPixelsPerMm); ++x)
            dark += isDark(grey, x, y) ? 1 : 0;
    QCOMPARE(dark, 0);
}

// The protocol is A4 landscape: neither the preview nor the print dialog offers other
// paper or orientation, and a page layout changed behind their back is put back.
void TestReportPdf::pageCannotBeChanged()
{
    TMainReport report;
    const TReportPages pages = onePage(report);
    ScriptedUserDialogs dialogs;
    TReportPreview preview(report, pages, dialogs);
    // Translated with the dialog's own context, so the names match its toolbar under whatever
    // translation is loaded.
    const QStringList pageCommands = {
        QCoreApplication::translate("QPrintPreviewDialog", "Page setup"),
        QCoreApplication::translate("QPrintPreviewDialog", "Portrait"),
        QCoreApplication::translate("QPrintPreviewDialog", "Landscape")};
    int hidden = 0;
    // Looks only at the dialog's first toolbar.
    for (QAction *action : preview.Dialog()->findChild<QToolBar *>()->actions())
        if (pageCommands.contains(action->text())) {
            QVERIFY2(!action->isVisible() && !action->isEnabled(), qPrintable(action->text()));
            ++hidden;
        }
    // All three must be found, so a renamed action fails the count instead of passing silently.
    QCOMPARE(hidden, 3);

    QPrintDialog printDialog(preview.Printer());
    // Given 3 pages, the dialog must then offer page ranges and the current page, up to page 3.
    ConfigureReportPrintDialog(printDialog, 3);
    QVERIFY(!printDialog.testOption(QAbstractPrintDialog::PrintShowPageSize));
    QVERIFY(printDialog.testOption(QAbstractPrintDialog::PrintPageRange));
    QVERIFY(printDialog.testOption(QAbstractPrintDialog::PrintCurrentPage));
    QCOMPARE(printDialog.maxPage(), 3);
    int properties = 0;
    // The properties button is found by object name: exactly one, and disabled.
    for (QPushButton *button : printDialog.findChildren<QPushButton *>())
        if (button->objectName() == QLatin1String("properties")) {
            QVERIFY(!button->isEnabled());
            ++properties;
        }
    QCOMPARE(properties, 1);

    // Portrait set on the printer (as a page dialog would) is undone when drawing.
    preview.Printer()->setPageOrientation(QPageLayout::Portrait);
    preview.Dialog()->show();
    preview.Preview()->updatePreview();
    // Once the preview redraws, the printer's layout is back to landscape A4.
    QCOMPARE(preview.Printer()->pageLayout().orientation(), QPageLayout::Landscape);
    QCOMPARE(preview.Printer()->pageLayout().pageSize().id(), QPageSize::A4);
    preview.Dialog()->hide();
}

void TestReportPdf::textsWhereTheTemplatePutsThem_data()
{
    QTest::addColumn<bool>("printer");
    QTest::newRow("saved PDF") << false;
    // A printer that paints inside the form's margins: the page must not shift.
    QTest::newRow("printer with margins") << true;
}

void TestReportPdf::textsWhereTheTemplatePutsThem()
{
    QFETCH(bool, printer);
    TMainReport report;
    const TReportPages pages = onePage(report);
    const QString pdf = dir.filePath(QStringLiteral("page-%1.pdf").arg(printer));
    if (printer) {
        // With fullPage false the painter's origin sits at the printable area, inside
        // ReportPageLayout's margins. The rendered texts must still land where the template puts
        // them on the sheet.
        QPrinter device(QPrinter::HighResolution);
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(pdf);
        device.setPageLayout(ReportPageLayout());
        QVERIFY(!device.fullPage());
        QVERIFY(report.RenderPages(device, pages));
    } else {
        QString error;
        QVERIFY2(SaveReportPdf(pdf, report, pages, &error), qPrintable(error));
    }

    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 1);
    const TReportTemplate &t = MainReportTemplate();
    // The paper size comes from the template here, not from fixed A4 numbers.
    QVERIFY(std::fabs(read[0].Size.width() - t.PaperSize.width()) < kTolerance);
    QVERIFY(std::fabs(read[0].Size.height() - t.PaperSize.height()) < kTolerance);

    const auto byBox = wordsByBox(read[0].Words);
    // A box's words joined by single spaces must equal the expected text with its space runs
    // collapsed ("a  b" expects "a b"). The union of the word boxes is then placed against the
    // template's inner rectangle.
    auto check = [&](const TReportTextBox &box, const QString &text) {
        const QString label = box.Name.isEmpty() ? box.Text : box.Name;
        const QList<Word> words = byBox.value(&box);
        QStringList found;
        QRectF bounds;
        for (const Word &w : words) {
            found.append(w.Text);
            bounds = bounds.isNull() ? w.Box : bounds.united(w.Box);
        }
        QCOMPARE(found.join(QLatin1Char(' ')),
                 text.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' ')));

        const auto [dx, dy] = offsetInBox(bounds, t.InnerRect(box), box.Alignment);
        QVERIFY2(std::fabs(dx) < kTolerance && std::fabs(dy) < kTolerance,
                 qPrintable(QStringLiteral("%1: off by %2, %3 mm").arg(label).arg(dx).arg(dy)));
    };
    for (const TReportTextBox &box : t.Boxes)
        check(box, box.Name.isEmpty() ? box.Text : pages[0].Fields.value(box.Name));
    for (const TReportTextBox &box : t.OverChart)
        check(box, box.Text);

    // The quoted texts, and the misprint the approved form carries.
    const TReportTextBox *period = t.Box(ReportField::Period);
    QVERIFY(period);
    QCOMPARE(byBox.value(period).value(0).Text, QStringLiteral("250"));
    QCOMPARE(byBox.value(t.Box(ReportField::Duration)).value(0).Text, QStringLiteral("0:12:17"));
    // Searched over the whole page rather than by box.
    bool misprint = false;
    for (const Word &w : read[0].Words)
        misprint = misprint || w.Text == QStringLiteral("подонепроницаемости");
    QVERIFY(misprint);
    // The title takes two lines.
    const TReportTextBox *title = nullptr;
    for (const TReportTextBox &box : t.Boxes)
        if (box.Text == ReportMethodTitle())
            title = &box;
    QVERIFY(title);
    // Word tops rounded to 0.1 mm, so words on one line share a key; two keys mean two lines.
    QSet<int> lines;
    for (const Word &w : byBox.value(title))
        lines.insert(qRound(w.Box.top() * 10));
    QCOMPARE(lines.size(), 2);

    // Chart labels stay inside the chart's rectangle.
    int inChart = 0;
    for (const Word &w : read[0].Words) {
        // Each occurrence must lie wholly inside ChartRect. The total of two fails if either word
        // is missing, unless the other appears twice.
        if (w.Text == QStringLiteral("0:05") || w.Text == QStringLiteral("Время,")) {
            QVERIFY(t.ChartRect.contains(w.Box));
            ++inChart;
        }
    }
    QCOMPARE(inChart, 2);
}

void TestReportPdf::previewSavesPdfAndJpegPages()
{
    TMainReport report;
    TReportPages pages = onePage(report);
    // A second page, one day later: 600 samples at 10.
    pages.push_back(
        report.BuildPage(outtest::MakeResult(outtest::MakeDateTime(2011, 5, 18, 9, 5), 8, 600, 10),
                         Qt::blue, QLocale::c()));
    ScriptedUserDialogs dialogs;
    // dir.path() becomes the save dialog's starting directory, which is checked once the file is
    // asked for.
    TReportPreview preview(report, pages, dialogs, nullptr, dir.path());
    QVERIFY(preview.Preview());
    QCOMPARE(preview.Preview()->zoomMode(), QPrintPreviewWidget::FitInView);
    QVERIFY(preview.SaveAction && preview.PrintAction && preview.CloseAction);
    // The landscape page cannot be turned.
    int orientation = 0;
    // Counts the two orientation actions by their untranslated texts; both must be hidden.
    for (QAction *action : preview.Dialog()->findChild<QToolBar *>()->actions()) {
        if (action->text() == QStringLiteral("Portrait") ||
            action->text() == QStringLiteral("Landscape")) {
            QVERIFY(!action->isVisible());
            ++orientation;
        }
    }
    QCOMPARE(orientation, 2);
    preview.Dialog()->show();
    // Drawing the preview must give one preview page per built page, i.e. two.
    preview.Preview()->updatePreview();
    QCOMPARE(preview.Preview()->pageCount(), 2);

    const QString pdf = dir.filePath("saved.pdf");
    // The scripted dialogs answer the next file request with this path; fileRequests records each
    // request made.
    dialogs.fileAnswers.enqueue(pdf);
    preview.SaveAction->trigger();
    QCOMPARE(dialogs.fileRequests.size(), 1);
    QCOMPARE(dialogs.fileRequests.first().directory, dir.path());
    QCOMPARE(pdfPageCount(pdf), 2);
    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 2);

    // A JPEG path yields one file per page with "_N" before the extension. No file is written
    // under the bare name, and none for page 3.
    QVERIFY(preview.SaveReportTo(dir.filePath("pictures.jpg")));
    for (int page = 1; page <= 2; ++page) {
        QImageReader reader(dir.filePath(QStringLiteral("pictures_%1.jpg").arg(page)));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QSize size = reader.size();
        // The size is A4 at kReportJpegDpi; at 100 dpi, for example, 297 × 210 mm would be 1169 ×
        // 827 pixels.
        QCOMPARE(size,
                 QSize(qRound(297 / 25.4 * kReportJpegDpi), qRound(210 / 25.4 * kReportJpegDpi)));
    }
    QVERIFY(!QFile::exists(dir.filePath("pictures_3.jpg")));
    QVERIFY(!QFile::exists(dir.filePath("pictures.jpg")));
    // No message shown means no save step reported an error.
    QVERIFY(dialogs.messages.isEmpty());

    preview.CloseAction->trigger();
    QVERIFY(!preview.Dialog()->isVisible());
}

void TestReportPdf::previewReportsUnwritableFile()
{
    TMainReport report;
    const TReportPages pages = onePage(report);
    ScriptedUserDialogs dialogs;
    TReportPreview preview(report, pages, dialogs);
    // No "missing" subdirectory exists in dir, so neither file can be created.
    for (const QString &name :
         {QStringLiteral("missing/out.pdf"), QStringLiteral("missing/out.jpg")}) {
        const QString path = dir.filePath(name);
        QVERIFY(!preview.SaveReportTo(path));
        QVERIFY(!dialogs.messages.isEmpty());
        // The path must appear with native separators. For JPEG the message may name the first
        // page's file instead of the given path.
        QVERIFY2(dialogs.messages.last().text.contains(QDir::toNativeSeparators(path)) ||
                     dialogs.messages.last().text.contains(
                         QDir::toNativeSeparators(JpegPageFileName(path, 1))),
                 qPrintable(dialogs.messages.last().text));
    }
    // Exactly one message per failed save.
    QCOMPARE(dialogs.messages.size(), 2);
}

void TestReportPdf::stoppedSavingWritesNothing()
{
    TMainReport report;
    TReportPages pages = onePage(report);
    // Three identical pages, so the stop lands with pages still to go.
    pages.push_back(pages.front());
    pages.push_back(pages.front());
    const QString pdf = dir.filePath("stopped.pdf");
    {
        // An existing file with known contents, which a stopped save must leave as it is.
        QFile old(pdf);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
    }
    // Gets the number of pages done plus an int it ignores. It returns true while no page is done,
    // so the first page is drawn and saving stops before the second.
    auto stopAtSecond = [](int done, int) { return done < 1; };
    // Preset to a non-empty value to show that a stop clears it; stopping is not reported as an
    // error.
    QString reason = QStringLiteral("stale");
    QVERIFY(!SaveReportPdf(pdf, report, pages, &reason, stopAtSecond));
    QVERIFY(reason.isEmpty());
    QFile kept(pdf);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The PDF is replaced only on completion, so the earlier contents survive the stop.
    QCOMPARE(kept.readAll(), QByteArray("earlier report"));

    const QString jpg = dir.filePath("stopped.jpg");
    reason = QStringLiteral("stale");
    QVERIFY(!SaveReportJpegs(jpg, report, pages, &reason, stopAtSecond));
    QVERIFY(reason.isEmpty());
    // JPEGs are written page by page, so the first page's file exists while the second is never
    // made.
    QVERIFY(QFile::exists(JpegPageFileName(jpg, 1)));
    QVERIFY(!QFile::exists(JpegPageFileName(jpg, 2)));
}

// The PDF drawn page by page as the results are read holds the same pages as the one
// of the prepared chain, gives the cursor back, and leaves no file when a result
// cannot be read.
void TestReportPdf::projectPdfDrawnAsRead()
{
    std::vector<TMsrResult> results;
    // Result i is dated March i at hour 9 + i and has 500·i samples at 4 Hz.
    for (int i = 1; i <= 3; ++i)
        results.push_back(
            outtest::MakeResult(outtest::MakeDateTime(2011, 3, i, 9 + i, 0), i, 500 * i, 4));
    const QString path = dir.filePath("streamed.fdb");
    auto dm = outtest::MakeProject(path, results);
    QVERIFY(dm);
    // The second record is made current; every save below must leave the cursor there.
    dm->ResultDataSet->SetRecNo(2);
    TMainReport report;

    const QString prepared = dir.filePath("prepared.pdf");
    // With true, pages are built for all results; the result is checked, then dereferenced for the
    // pages.
    const auto pages = PrepareReport(report, *dm, true, Qt::blue);
    QVERIFY(pages);
    QVERIFY(SaveReportPdf(prepared, report, *pages));
    const QString streamed = dir.filePath("streamed.pdf");
    QString reason;
    // Returns the number of pages written, 3 here, and leaves the reason empty on success.
    QCOMPARE(SaveProjectReportPdf(streamed, report, *dm, true, Qt::blue, &reason), 3);
    QVERIFY(reason.isEmpty());
    QCOMPARE(dm->ResultDataSet->RecNo(), 2);
    QVERIFY(dm->ControlsEnabled());
    // Only word texts per page are compared; positions are ignored.
    auto texts = [](const QList<Page> &read) {
        QList<QStringList> out;
        for (const Page &page : read) {
            out.append(QStringList());
            for (const Word &w : page.Words)
                out.last().append(w.Text);
        }
        return out;
    };
    const QList<QStringList> expected = texts(readPdfWords(prepared));
    QCOMPARE(expected.size(), 3);
    QCOMPARE(texts(readPdfWords(streamed)), expected);

    const QString current = dir.filePath("current.pdf");
    // With false, only the current record is drawn: the second of three, matching the prepared
    // PDF's second page.
    QCOMPARE(SaveProjectReportPdf(current, report, *dm, false, Qt::blue), 1);
    QCOMPARE(texts(readPdfWords(current)), expected.mid(1, 1));

    // The third result deleted in the file, behind the list's back, before it is read.
    auto gone = outtest::MakeProject(dir.filePath("streamed-gone.fdb"), results);
    QVERIFY(gone);
    gone->ResultDataSet->SetRecNo(2);
    // The row is deleted in the file after the project's result list was opened, so reading it
    // raises EDatabaseError. No PDF may remain, and the cursor and controls are restored.
    gone->ExecuteSQL(QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER = 3"));
    const QString failed = dir.filePath("failed.pdf");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             SaveProjectReportPdf(failed, report, *gone, true, Qt::blue));
    QVERIFY(!QFile::exists(failed));
    QCOMPARE(gone->ResultDataSet->RecNo(), 2);
    QVERIFY(gone->ControlsEnabled());

    auto empty = outtest::MakeProject(dir.filePath("streamed-empty.fdb"), {});
    QVERIFY(empty);
    // A project without results writes nothing and reports 0 pages.
    QCOMPARE(SaveProjectReportPdf(dir.filePath("none.pdf"), report, *empty, true, Qt::blue), 0);
    QVERIFY(!QFile::exists(dir.filePath("none.pdf")));
}

QTEST_MAIN(TestReportPdf)
#include "tst_reportpdf.moc"
