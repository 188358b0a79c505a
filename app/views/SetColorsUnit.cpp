/*
 * Runs the chart colours dialog. The grid draws channel labels on the left and colour swatches on
 * the right. Selecting a swatch lays the hidden combo box over that cell, preset to the channel's
 * colour. A pick from the combo writes the colour into ChannelColorList, hides the combo and
 * repaints the grid. The combo's visibility together with the grid's current cell decides which
 * swatch is left undrawn beneath it. The buttons only accept or reject the dialog; the caller
 * reads the colours back afterwards.
 */
#include "app/views/SetColorsUnit.h"

#include "app/views/ResultGrids.h"
#include "widgets/FormDefaults.h"

#include <QComboBox>
#include <QFrame>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

// Each entry becomes one combo item with its TColor as item data, so findData matches a channel
// colour only when it equals one of these exactly.
const std::array<TColor, 16> TSetColorsForm::StandardColors = {
    RGBToTColor(0, 0, 0),       RGBToTColor(128, 0, 0),     RGBToTColor(0, 128, 0),
    RGBToTColor(128, 128, 0),   RGBToTColor(0, 0, 128),     RGBToTColor(128, 0, 128),
    RGBToTColor(0, 128, 128),   RGBToTColor(128, 128, 128), RGBToTColor(192, 192, 192),
    RGBToTColor(255, 0, 0),     RGBToTColor(0, 255, 0),     RGBToTColor(255, 255, 0),
    RGBToTColor(0, 0, 255),     RGBToTColor(255, 0, 255),   RGBToTColor(0, 255, 255),
    RGBToTColor(255, 255, 255),
};

namespace {

constexpr int kColorColWidth = 126;
constexpr int kColorRowHeight = 20;

QPixmap Swatch(TColor color, const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(ColorFromTColor(color));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // Drawing to width − 1 and height − 1 keeps the 1-px black outline inside the pixmap.
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return pixmap;
}

} // namespace

TSetColorsForm::TSetColorsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SetColorsForm"));
    setWindowTitle(QStringLiteral("Цвета графиков"));
    // A tool-window frame without system buttons; Esc still cancels.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(274, 173);
    CenterOnDesktop(*this);
    setFont(DefaultFormFont());

    auto *bevel = new QFrame(this);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setGeometry(0, 0, 273, 137);

    ColorsDrawGrid = new TStringGrid(this);
    ColorsDrawGrid->setObjectName(QStringLiteral("ColorsDrawGrid"));
    ColorsDrawGrid->setFrameStyle(QFrame::Box | QFrame::Plain);
    ColorsDrawGrid->setLineWidth(1);
    // The grid sits 8 px inside the sunken bevel.
    ColorsDrawGrid->setGeometry(8, 8, 257, 121);
    ColorsDrawGrid->SetColCount(2);
    ColorsDrawGrid->SetColWidth(0, kColorColWidth);
    ColorsDrawGrid->SetColWidth(1, kColorColWidth);
    ColorsDrawGrid->SetDefaultRowHeight(kColorRowHeight);
    ColorsDrawGrid->SetRowCount(1);
    // Starts on the swatch of row 0.
    ColorsDrawGrid->SetCurrentCell(1, 0);
    // Reached by the mouse and the arrow keys, skipped by Tab.
    ColorsDrawGrid->setFocusPolicy(Qt::ClickFocus);
    ColorsDrawGrid->SetDrawCell([this](QPainter &painter, int col, int row, const QRect &rect) {
        ColorsDrawGridDrawCell(painter, col, row, rect);
    });
    ColorsDrawGrid->SetSelectCell(
        [this](int col, int row) { return ColorsDrawGridSelectCell(col, row); });

    ColorComboBox = new QComboBox(this);
    ColorComboBox->setObjectName(QStringLiteral("ColorComboBox"));
    ColorComboBox->setFocusPolicy(Qt::ClickFocus);
    // Each swatch icon is 126 − 40 = 86 px wide and 12 px high.
    const QSize swatchSize(kColorColWidth - 40, 12);
    ColorComboBox->setIconSize(swatchSize);
    for (TColor color : StandardColors)
        ColorComboBox->addItem(QIcon(Swatch(color, swatchSize)), QString(), QVariant(color));
    // Shown only while a swatch is being picked.
    ColorComboBox->hide();
    // activated fires only on a user's pick, so the setCurrentIndex in ColorsDrawGridSelectCell
    // does not write a colour.
    connect(ColorComboBox, &QComboBox::activated, this, &TSetColorsForm::ColorComboBoxClick);

    ApplyButton = new QPushButton(QStringLiteral("Применить"), this);
    ApplyButton->setObjectName(QStringLiteral("ApplyButton"));
    ApplyButton->setGeometry(104, 144, 75, 25);
    // Enter applies the colours.
    ApplyButton->setDefault(true);
    connect(ApplyButton, &QPushButton::clicked, this, &QDialog::accept);

    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(192, 144, 75, 25);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TSetColorsForm::SetChannelCount(int count)
{
    count = std::max(0, count);
    // Existing colours are kept and new channels get 0.
    ChannelColorList.resize(std::size_t(count), 0);
    ColorsDrawGrid->SetRowCount(count);
    // If the current row was removed, the combo is hidden and the current cell moves to row 0.
    // Otherwise IsFocusedCell and Row would refer to a row that is gone.
    if (ColorsDrawGrid->Row() >= count) {
        ColorComboBox->hide();
        ColorsDrawGrid->SetCurrentCell(1, 0);
    }
}

TColor TSetColorsForm::ChannelColors(int index) const
{
    if (index < 0 || index >= ChannelCount())
        return 0;
    return ChannelColorList[std::size_t(index)];
}

void TSetColorsForm::SetChannelColors(int index, TColor color)
{
    if (index < 0 || index >= ChannelCount())
        return;
    ChannelColorList[std::size_t(index)] = color;
    // Repaints so the swatch shows the new colour.
    ColorsDrawGrid->update();
}

QString TSetColorsForm::ChannelLabel(int row)
{
    // Row 0 is labelled "Канал 1".
    return QStringLiteral("Канал %1").arg(row + 1);
}

bool TSetColorsForm::IsFocusedCell(int col, int row) const
{
    // A swatch counts as covered only while the combo is visible over the grid's current cell.
    return ColorComboBox->isVisible() && col == ColorsDrawGrid->Col() &&
           row == ColorsDrawGrid->Row();
}

void TSetColorsForm::ColorsDrawGridDrawCell(QPainter &painter, int col, int row, const QRect &rect)
{
    if (col == 0) {
        painter.fillRect(rect, Qt::white);
        painter.setFont(ColorsDrawGrid->font());
        painter.setPen(Qt::black);
        const QFontMetrics metrics = painter.fontMetrics();
        // The label is indented by the width of one 'A'.
        const int x = rect.left() + metrics.horizontalAdvance(QLatin1Char('A'));
        const int y = rect.top() + (rect.height() - metrics.height()) / 2;
        painter.drawText(QPoint(x, y + metrics.ascent()), ChannelLabel(row));
        return;
    }
    if (IsFocusedCell(col, row))
        return; // the drop-down lies over it
    // The fill is inset by one pixel on each side, which leaves a white margin around the swatch.
    painter.fillRect(rect.adjusted(1, 1, -1, -1), ColorFromTColor(ChannelColors(row)));
}

bool TSetColorsForm::ColorsDrawGridSelectCell(int col, int row)
{
    // Label cells are accepted without opening the combo, so TrySelect simply moves the current
    // cell there.
    if (col != 1)
        return true;
    // findData returns −1 for a colour outside the list.
    const int index = ColorComboBox->findData(QVariant(ChannelColors(row)));
    // A colour outside the list opens it with nothing chosen and stays until a pick.
    ColorComboBox->setCurrentIndex(index);
    // This is set before placing, because PlaceColorComboBox reads Col and Row. TrySelect's own
    // SetCurrentCell afterwards then changes nothing.
    ColorsDrawGrid->SetCurrentCell(col, row);
    PlaceColorComboBox();
    ColorComboBox->show();
    ColorComboBox->setFocus();
    // Repaints so the swatch under the combo is skipped.
    ColorsDrawGrid->update();
    return true;
}

void TSetColorsForm::PlaceColorComboBox()
{
    const QRect cell = ColorsDrawGrid->CellRect(ColorsDrawGrid->Col(), ColorsDrawGrid->Row());
    // CellRect is in grid coordinates. Adding the grid's top-left corner converts it to the
    // dialog's coordinates, since the combo is the dialog's child.
    ColorComboBox->setGeometry(
        QRect(ColorsDrawGrid->geometry().topLeft() + cell.topLeft(), cell.size()));
}

void TSetColorsForm::ColorComboBoxClick(int index)
{
    // An index of −1 leaves the colour unchanged; the combo is hidden either way.
    if (index >= 0)
        SetChannelColors(ColorsDrawGrid->Row(), TColor(ColorComboBox->itemData(index).toInt()));
    ColorComboBox->hide();
    ColorsDrawGrid->update();
}
