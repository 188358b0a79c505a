#pragma once

// "Цвета графиков": one row per chart channel, its name on the left and a swatch of
// its colour on the right; clicking a swatch puts a drop-down of the 16 standard
// colours over it. The colours are a working copy: the caller reads them back only
// when the dialog closes with "Применить".

#include "app/views/StringGrid.h"
#include "app/views/WinColor.h"

#include <QDialog>

#include <array>
#include <vector>

class QComboBox;
class QPushButton;

class TSetColorsForm : public QDialog
{
    Q_OBJECT

public:
    // The standard colours of the drop-down, in its order.
    static const std::array<TColor, 16> StandardColors;

    explicit TSetColorsForm(QWidget *parent = nullptr);

    int ChannelCount() const { return int(ChannelColorList.size()); }
    // Resizes the colours (new channels black) and the grid's rows.
    void SetChannelCount(int count);
    // Black (0) for an index outside 0 .. ChannelCount - 1.
    TColor ChannelColors(int index) const;
    // Ignored for an index outside 0 .. ChannelCount - 1.
    void SetChannelColors(int index, TColor color);

    // "Канал " and row + 1.
    static QString ChannelLabel(int row);

    TStringGrid *ColorsDrawGrid = nullptr;
    QComboBox *ColorComboBox = nullptr;
    QPushButton *ApplyButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void ColorsDrawGridDrawCell(QPainter &painter, int col, int row, const QRect &rect);
    bool ColorsDrawGridSelectCell(int col, int row);
    void ColorComboBoxClick(int index);
    bool IsFocusedCell(int col, int row) const;
    void PlaceColorComboBox();

    std::vector<TColor> ChannelColorList;
};
