/*
 * Sets up the two result tables and draws their cells. SetupCommon gives both tables the same
 * three-column shape, a current cell parked in the zero-width third column, refused selection and
 * a cell key; each Setup function then installs its own painter. Each painter fills a cell with
 * the palette's button or base colour. Labels are computed from the row number, while values are
 * read from column 1 of the grid. GridPanelValueColWidth derives the value column's width, which
 * the controller applies when the panel resizes.
 */
#include "app/views/ResultGrids.h"

#include "widgets/FormDefaults.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// Label column + 2 px border on each side + the grid lines of the two visible columns.
constexpr int kGridChromeWidth = kGridLabelColWidth + 6;

// Text at (x, y) as the top-left corner of its line, as the layout rules count.
void DrawTextAt(QPainter &painter, int x, int y, const QString &text)
{
    // drawText places text on its baseline, so adding the ascent turns y into the top of the line:
    // y = 10 with an ascent of 12 puts the baseline at 22.
    painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), text);
}

// The grid shares one painter between its cells, so each painter sets the font here before reading
// fontMetrics, which follow the font just set.
void PrepareText(const TStringGrid &grid, QPainter &painter)
{
    painter.setFont(grid.font());
    painter.setPen(grid.palette().color(QPalette::Text));
}

void SetupCommon(TStringGrid &grid, int rowCount, int rowHeight, int valueWidth)
{
    grid.setFont(DefaultFormFont());
    grid.SetColCount(3);
    grid.SetRowCount(rowCount);
    grid.SetDefaultRowHeight(rowHeight);
    grid.SetColWidth(0, kGridLabelColWidth);
    grid.SetColWidth(1, valueWidth);
    // The grid skips zero-width columns when painting and laying lines, so this column is never
    // seen but can still hold the current cell.
    grid.SetColWidth(2, 0);
    grid.SetCurrentCell(2, 0);
    // The rows plus two pixels each: 5 × (18 + 2) = 100 px for the parameters, 3 × (36 + 2) = 114
    // px for the results.
    grid.setFixedHeight((rowHeight + 2) * rowCount);
    grid.setFocusPolicy(Qt::NoFocus);
    // TrySelect stops before SetCurrentCell when this returns false, so clicks and arrow keys
    // never move the current cell out of column 2.
    grid.SetSelectCell([](int, int) { return false; });
    // A label depends on its row alone, a value on its text.
    grid.SetCellKey(
        [&grid](int col, int row) { return col == 1 ? grid.Cell(col, row) : QString(); });
}

} // namespace

// Any row outside the enum gets an empty label, which draws nothing.
QString ParamRowLabel(int row)
{
    switch (row) {
    case prStuff:
        return QStringLiteral("Материал");
    case prObject:
        return QStringLiteral("Объект");
    case prDuration:
        return QStringLiteral("Длительность, ч:м:c"); // the last letter is a Latin c
    case prPeriod:
        return QStringLiteral("Период, мс");
    case prAtmPressure:
        return QStringLiteral("Атм. давление, кПа");
    default:
        return QString();
    }
}

QString DetailsRowFirstLine(int row)
{
    switch (row) {
    case drAirPenetratResist:
        return QStringLiteral("Сопротивление проникновению");
    case drAirPermeability:
        return QStringLiteral("Параметр");
    case drWaterResistGrade:
        return QStringLiteral("Марка по");
    default:
        return QString();
    }
}

QString DetailsRowSecondLine(int row)
{
    switch (row) {
    case drAirPenetratResist:
        return QStringLiteral("воздуха  m, с/см");
    case drAirPermeability:
        return QStringLiteral("воздухопроницаемости  a, см");
    case drWaterResistGrade:
        return QStringLiteral("водонепроницаемости");
    default:
        return QString();
    }
}

void SetupParamStringGrid(TStringGrid &grid)
{
    grid.setObjectName(QStringLiteral("ParamStringGrid"));
    SetupCommon(grid, kParamRowCount, kParamRowHeight, kDetailsInitialValueWidth);
    // The hook keeps a reference to the grid it is installed on, so it is only valid while that
    // grid lives.
    grid.SetDrawCell([&grid](QPainter &painter, int col, int row, const QRect &rect) {
        ParamStringGridDrawCell(grid, painter, col, row, rect);
    });
}

void SetupDetailsStringGrid(TStringGrid &grid)
{
    grid.setObjectName(QStringLiteral("DetailsStringGrid"));
    SetupCommon(grid, kDetailsRowCount, kDetailsRowHeight, kDetailsInitialValueWidth);
    // Status-bar text only: the tooltip part of its hint is empty.
    grid.setStatusTip(QStringLiteral("Результаты обработки"));
    grid.SetDrawCell([&grid](QPainter &painter, int col, int row, const QRect &rect) {
        DetailsStringGridDrawCell(grid, painter, col, row, rect);
    });
}

void ParamStringGridDrawCell(const TStringGrid &grid, QPainter &painter, int col, int row,
                             const QRect &rect)
{
    // Every other column is left untouched.
    if (col != 0 && col != 1)
        return;
    const QPalette::ColorRole fill = col == 0 ? QPalette::Button : QPalette::Base;
    painter.fillRect(rect, grid.palette().color(fill));
    PrepareText(grid, painter);
    const int x = rect.left() + 2;
    // Centres one line vertically: an 18-px row with a 14-px font gives y = top + 2.
    const int y = rect.top() + (rect.height() - painter.fontMetrics().height()) / 2;
    if (col == 0) {
        DrawTextAt(painter, x, y, ParamRowLabel(row));
    } else {
        // A long material text with its coefficients ends at the cell's edge.
        painter.setClipRect(rect, Qt::IntersectClip);
        // The painter is restored after each cell by the grid, so this clip does not reach the
        // next cell.
        DrawTextAt(painter, x, y, grid.Cell(col, row));
    }
}

void DetailsStringGridDrawCell(const TStringGrid &grid, QPainter &painter, int col, int row,
                               const QRect &rect)
{
    // Unlike the parameter painter, rows outside 0..2 are also skipped, before any fill.
    if ((col != 0 && col != 1) || row < 0 || row >= kDetailsRowCount)
        return;
    const QPalette::ColorRole fill = col == 0 ? QPalette::Button : QPalette::Base;
    painter.fillRect(rect, grid.palette().color(fill));
    PrepareText(grid, painter);
    const QFontMetrics metrics = painter.fontMetrics();
    int x = rect.left() + 2;
    if (col == 1) {
        // The value has a single line, centred as in the parameter table.
        const int y = rect.top() + (rect.height() - metrics.height()) / 2;
        DrawTextAt(painter, x, y, grid.Cell(col, row));
        return;
    }

    const QString second = DetailsRowSecondLine(row);
    // The free space is split into thirds above, between and below the two lines. For a 36-px row
    // and a 14-px font: (36 − 28) / 3 = 2, so the first line starts at top + 2 and the second at
    // top + 18.
    int y = rect.top() + (rect.height() - 2 * metrics.height()) / 3;
    DrawTextAt(painter, x, y, DetailsRowFirstLine(row));
    // Two pixels of extra gap between the lines.
    y += metrics.height() + 2;
    DrawTextAt(painter, x, y, second);
    if (row == drAirPenetratResist || row == drAirPermeability) {
        // cm³: the exponent raised by two pixels in the same font.
        x += metrics.horizontalAdvance(second);
        // The exponent is drawn after the measured second line, two pixels higher.
        DrawTextAt(painter, x, y - 2, QStringLiteral("3"));
        if (row == drAirPermeability) {
            x += metrics.horizontalAdvance(QStringLiteral("3"));
            // "/с" goes back to the line's own height, right after the exponent.
            DrawTextAt(painter, x, y, QStringLiteral("/с"));
        }
    }
}

// For example, a 300-px panel leaves 300 − 186 = 114 px. Any panel narrower than 186 px gives 0.
int GridPanelValueColWidth(int panelWidth)
{
    return std::max(0, panelWidth - kGridChromeWidth);
}
