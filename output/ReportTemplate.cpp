/*
 * Builds, once, the fixed layout of the test protocol sheet in millimetres. The layout holds text
 * boxes with fixed labels, empty boxes named by ReportField keys, the table rules, the chart area
 * and a caption drawn over the chart. buildTemplate fills a TReportTemplate through helpers that
 * append to its lists, and MainReportTemplate keeps the result in a function-local static. Box
 * finds a named box, and InnerRect gives the area inside a box's gaps.
 */
#include "output/ReportTemplate.h"

#include <QFontMetricsF>
#include <QImage>

namespace {

// Point sizes of field values and of superscripts.
constexpr qreal kFieldPointSize = 11;
constexpr qreal kSuperscriptPointSize = 10;
constexpr qreal kSuperscriptRaise = 1.1; // mm above the box of the text it follows
// Size of a superscript box, in millimetres.
constexpr qreal kSuperscriptWidth = 3.3;
constexpr qreal kSuperscriptHeight = 4.4;

// Text advance in mm. Measured on a 1200 dpi image so that the unhinted printing
// fonts give the widths the printer will use.
qreal advanceMm(const QFont &font, const QString &text)
{
    // Built once; a 1×1 image is enough because only its resolution matters to the font metrics.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = qRound(1200 / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    // Converts pixels at 1200 per inch to millimetres: an advance of 600 pixels is 12.7 mm.
    return QFontMetricsF(font, &device).horizontalAdvance(text) * 25.4 / 1200;
}

// Defaults to 12 pt and not bold.
TReportTextBox text(qreal x, qreal y, qreal w, qreal h, Qt::Alignment alignment,
                    const QString &value, qreal pointSize = 12, bool bold = false)
{
    TReportTextBox box;
    box.Rect = QRectF(x, y, w, h);
    box.PointSize = pointSize;
    box.Bold = bold;
    box.Alignment = alignment;
    box.Text = value;
    return box;
}

// Starts with empty text and is identified by its Name, which Box looks up.
TReportTextBox field(const QString &name, qreal x, qreal y, qreal w, qreal h)
{
    TReportTextBox box =
        text(x, y, w, h, Qt::AlignHCenter | Qt::AlignVCenter, QString(), kFieldPointSize);
    box.Name = name;
    return box;
}

constexpr Qt::Alignment kLeftMiddle = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kLeftTop = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment kRightMiddle = Qt::AlignRight | Qt::AlignVCenter;

using TBoxes = std::vector<TReportTextBox>;

// The protocol's number with the date under it, and the method's title.
void AddHeader(TBoxes &b)
{
    b.push_back(
        text(218.2, 20.0, 68.7, 5.5, kRightMiddle, QStringLiteral("Протокол испытания № _______")));
    // The date field takes the header's 12 pt and right alignment instead of the field defaults.
    b.push_back(field(ReportField::BeginReg, 218.2, 26.6, 68.7, 5.5));
    b.back().PointSize = 12;
    b.back().Alignment = kRightMiddle;
    b.push_back(text(10.8, 39.9, 275.0, 13.3, Qt::AlignHCenter | Qt::AlignVCenter,
                     ReportMethodTitle(), 16, true));
}

// The parameters table: a label and a field a line.
void AddParameters(TBoxes &b)
{
    b.push_back(text(11.6, 55.4, 99.8, 5.5, kLeftMiddle, QStringLiteral("Параметры испытания")));
    const struct
    {
        qreal y;
        const char *label;
        const QString &name;
    } params[] = {
        {63.2, "Материал", ReportField::StuffName},
        {71.0, "Объект", ReportField::ObjectName},
        {78.7, "Длительность, ч:м:с", ReportField::Duration},
        {86.5, "Период, мс", ReportField::Period},
        {94.3, "Атм. давление, кПа", ReportField::AtmPressure},
    };
    // Each row puts its label at x 11.6 and its field at x 85.4, both 1.1 mm past the rules at
    // 11.1 and 84.3.
    for (const auto &p : params) {
        b.push_back(text(11.6, p.y, 71.0, 5.5, kLeftMiddle, QString::fromUtf8(p.label)));
        b.push_back(field(p.name, 85.4, p.y, 26.6, 5.5));
    }
}

// The results table: m, a and W, each label two lines beside its field.
void AddResults(TReportTemplate &t)
{
    auto &b = t.Boxes;
    b.push_back(text(11.6, 113.1, 99.8, 5.5, kLeftMiddle, QStringLiteral("Результаты испытания")));
    b.push_back(
        text(11.6, 120.9, 71.0, 5.5, kLeftMiddle, QStringLiteral("Сопротивление проникновению")));
    b.push_back(text(11.6, 128.6, 31.0, 5.5, kLeftTop, QStringLiteral("воздуха  m, с/см")));
    // The fixed x of 42.1 and y of 127.5 place the superscript 1.1 mm above its line, the same
    // amount as kSuperscriptRaise.
    b.push_back(text(42.1, 127.5, kSuperscriptWidth, kSuperscriptHeight, kLeftTop,
                     QStringLiteral("3"), kSuperscriptPointSize));
    b.push_back(field(ReportField::M, 85.4, 120.9, 26.6, 13.3));

    b.push_back(text(11.6, 136.4, 71.0, 5.5, kLeftMiddle, QStringLiteral("Параметр")));
    // "a, см³/с": the superscript and the rest follow the measured end of the text,
    // the way the m line's superscript follows its text.
    const TReportTextBox aLine =
        text(11.6, 144.2, 71.0, 5.5, kLeftMiddle, QStringLiteral("воздухопроницаемости  a, см"));
    b.push_back(aLine);
    // The text starts GapX inside its box, so it ends at x + GapX + advance.
    const qreal aEnd = aLine.Rect.x() + t.GapX + advanceMm(aLine.Font(), aLine.Text);
    const TReportTextBox aCube =
        text(aEnd, aLine.Rect.y() - kSuperscriptRaise, kSuperscriptWidth, kSuperscriptHeight,
             kLeftTop, QStringLiteral("3"), kSuperscriptPointSize);
    b.push_back(aCube);
    // Where the "3" ends, measured the same way from its own box.
    const qreal cubeEnd = aCube.Rect.x() + t.GapX + advanceMm(aCube.Font(), aCube.Text);
    const QString perSecond = QStringLiteral("/с");
    // Starting GapX earlier puts the text exactly at cubeEnd; the width holds the text, both gaps
    // and 1 mm of slack.
    b.push_back(text(cubeEnd - t.GapX, aLine.Rect.y(),
                     advanceMm(aLine.Font(), perSecond) + 2 * t.GapX + 1.0, aLine.Rect.height(),
                     kLeftMiddle, perSecond));
    // The results table's fields span 13.3 mm, the height of two label lines.
    b.push_back(field(ReportField::A, 85.4, 136.4, 26.6, 13.3));

    b.push_back(text(11.6, 151.9, 71.0, 5.5, kLeftMiddle, QStringLiteral("Марка по")));
    // Printed exactly as on the approved protocol form, misprint included.
    b.push_back(text(11.6, 159.7, 71.0, 5.5, kLeftMiddle, QStringLiteral("подонепроницаемости")));
    b.push_back(field(ReportField::W, 85.4, 151.9, 26.6, 13.3));
}

// The rules of the two tables.
void AddTableLines(std::vector<QLineF> &l)
{
    // Parameters table.
    l.emplace_back(11.1, 54.3, 11.1, 100.9);
    l.emplace_back(113.1, 54.3, 113.1, 100.9);
    // Row rules about 7.8 mm apart; each parameter label sits 1.1 mm below its row's top rule.
    for (qreal y : {54.3, 62.1, 69.9, 77.6, 85.4, 93.1, 100.9})
        l.emplace_back(11.1, y, 113.1, y);
    l.emplace_back(84.3, 62.1, 84.3, 100.9);
    // Results table.
    l.emplace_back(11.1, 112.0, 11.1, 166.3);
    l.emplace_back(113.1, 112.0, 113.1, 166.3);
    // A 7.8 mm heading row, then three result rows of 15.5 mm each.
    for (qreal y : {112.0, 119.8, 135.3, 150.8, 166.3})
        l.emplace_back(11.1, y, 113.1, y);
    l.emplace_back(84.3, 119.8, 84.3, 166.3);
}

TReportTemplate buildTemplate()
{
    TReportTemplate t;
    // The sheet is 297×210 mm, landscape.
    t.PaperSize = QSizeF(297, 210);
    t.Margins = QMarginsF(10, 20, 10, 10);
    t.Band = QRectF(0, 20, 297, 616 * kReportUnitMm);
    t.LineWidth = 2 * kReportUnitMm;
    t.GapX = 2 * kReportUnitMm;
    t.GapY = 1 * kReportUnitMm;
    // Starts 1.1 mm right of the tables' right rule and level with their top; its bottom, at
    // 167.4, lies just under the results table's 166.3.
    t.ChartRect = QRectF(114.2, 54.3, 171.9, 113.1);

    AddHeader(t.Boxes);
    AddParameters(t.Boxes);
    AddResults(t);
    t.Boxes.push_back(text(200.7, 184.1, 85.4, 5.5, kRightMiddle,
                           QStringLiteral("Испытания провёл: _____________________")));

    // Placed over the chart at its top-left corner, in a font family of its own.
    TReportTextBox caption =
        text(114.8, 54.3, 31.0, 5.5, kLeftTop, QStringLiteral("Pабс(t), кПа"), 10);
    caption.Family = TReportFontFamily::MsSansSerif;
    t.OverChart.push_back(caption);

    AddTableLines(t.Lines);
    return t;
}

} // namespace

QString ReportMethodTitle()
{
    return QStringLiteral("УСКОРЕННЫЙ МЕТОД ОПРЕДЕЛЕНИЯ ВОДОНЕПРОНИЦАЕМОСТИ МАТЕРИАЛА ПО ЕГО "
                          "ВОЗДУХОПРОНИЦАЕМОСТИ (ГОСТ 12730.5-84 Приложение 4)");
}

const TReportTextBox *TReportTemplate::Box(const QString &name) const
{
    // Returns the first box with that name, or null when no box has it.
    for (const TReportTextBox &box : Boxes)
        if (box.Name == name)
            return &box;
    return nullptr;
}

QRectF TReportTemplate::InnerRect(const TReportTextBox &box) const
{
    // Inset by GapX on the left and right and by GapY at the top and bottom.
    return box.Rect.adjusted(GapX, GapY, -GapX, -GapY);
}

const TReportTemplate &MainReportTemplate()
{
    // Built on the first call and shared after that; C++ runs this static's initialisation only
    // once, even with several threads.
    static const TReportTemplate t = buildTemplate();
    return t;
}
