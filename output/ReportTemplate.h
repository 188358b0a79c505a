#pragma once

// The page of the test protocol as data: every text box, line and the chart
// rectangle in millimetres on the sheet, measured from its top-left corner. Drawing,
// the tests and the screenshots all read this one description.

#include "output/OutputFonts.h"

#include <QLineF>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

// The layout unit of the report template, that of the Windows version's report
// designer: 1/91.6256 inch.
constexpr double kReportUnitMm = 25.4 / 91.6256;

struct TReportTextBox
{
    QString Name; // field name, filled per result; empty for a static text
    QRectF Rect;  // mm
    TReportFontFamily Family = TReportFontFamily::TimesNewRoman;
    qreal PointSize = 12;
    bool Bold = false;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString Text; // the static text (empty for a field)

    QFont Font() const { return ReportFont(Family, PointSize, Bold); }
};

struct TReportTemplate
{
    QSizeF PaperSize;  // mm, landscape A4
    QMarginsF Margins; // mm
    QRectF Band;       // the data band "MasterData", mm
    qreal LineWidth = 0;
    qreal GapX = 0; // inner gap of every text box, left and right
    qreal GapY = 0; // top and bottom
    QRectF ChartRect;
    std::vector<QLineF> Lines;
    // Texts drawn under the chart come first, the caption drawn over the chart last.
    std::vector<TReportTextBox> Boxes;
    std::vector<TReportTextBox> OverChart;

    const TReportTextBox *Box(const QString &name) const;
    // The area inside a box's inner gaps.
    QRectF InnerRect(const TReportTextBox &box) const;
};

// The protocol page. Built on first use (it measures texts, so a QGuiApplication
// must exist).
const TReportTemplate &MainReportTemplate();

// Field names of the page.
namespace ReportField {
inline const QString BeginReg = QStringLiteral("BeginRegMemo");
inline const QString StuffName = QStringLiteral("StuffNameMemo");
inline const QString ObjectName = QStringLiteral("ObjectNameMemo");
inline const QString Duration = QStringLiteral("DurationMemo");
inline const QString Period = QStringLiteral("PeriodMemo");
inline const QString AtmPressure = QStringLiteral("AtmPressureMemo");
inline const QString M = QStringLiteral("mMemo");
inline const QString A = QStringLiteral("aMemo");
inline const QString W = QStringLiteral("wMemo");
} // namespace ReportField

// Title of the method printed on every page.
QString ReportMethodTitle();
