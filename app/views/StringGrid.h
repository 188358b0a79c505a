#pragma once

// A small owner-drawn grid of text cells: fixed column widths and row heights, 1 px
// grid lines, no scroll bars, a current cell that only moves when the owner's
// select-cell hook agrees. It paints nothing of a cell itself; the DrawCell hook
// does. The results tables and the colours dialog are built on it.

#include "app/views/CellCache.h"
#include "widgets/FrameCache.h"

#include <QFrame>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>
#include <utility>

class TStringGrid : public QFrame
{
    Q_OBJECT

public:
    // Paints one cell; the painter is clipped to the grid's client area only.
    using TDrawCell = std::function<void(QPainter &painter, int col, int row, const QRect &rect)>;
    // Answers whether (col, row) may become the current cell.
    using TSelectCell = std::function<bool(int col, int row)>;
    // The text a cell's drawing depends on besides the cell's size and the grid's look
    // (font, palette, style, pixel ratio): the same text must give the same pixels.
    using TCellKey = std::function<QString(int col, int row)>;

    static constexpr int GridLineWidth = 1;

    explicit TStringGrid(QWidget *parent = nullptr);

    int ColCount() const { return int(ColWidthList.size()); }
    int RowCount() const { return int(RowHeightList.size()); }
    void SetColCount(int count); // new columns are 64 px wide
    void SetRowCount(int count); // new rows take the default row height
    int DefaultRowHeight() const { return DefaultRowHeightValue; }
    void SetDefaultRowHeight(int height); // applies to every row
    int ColWidth(int col) const;
    void SetColWidth(int col, int width); // a negative width counts as 0
    int RowHeight(int row) const;

    QString Cell(int col, int row) const; // empty outside the grid
    void SetCell(int col, int row, const QString &text);

    int Col() const { return CurrentCol; }
    int Row() const { return CurrentRow; }
    // Moves the current cell without asking the select-cell hook (parking it).
    void SetCurrentCell(int col, int row);

    // Cell rectangle in widget coordinates (right and bottom edges exclusive, grid
    // lines excluded); empty for a cell outside the grid.
    QRect CellRect(int col, int row) const;
    // Cell under a point in widget coordinates; false outside every cell.
    bool CellAt(const QPoint &pos, int &col, int &row) const;

    // Frame plus rows plus their lines: the height that shows every row.
    int FullHeight() const;

    void SetDrawCell(TDrawCell drawCell);
    void SetSelectCell(TSelectCell selectCell) { SelectCellHook = std::move(selectCell); }
    // With a key hook, a cell is drawn once for each key and look and copied after that
    // (TCellCache).
    void SetCellKey(TCellKey cellKey);

    // Off: every cell is drawn directly, as without a key hook (the tests compare both).
    void SetCellImagesEnabled(bool enabled);
    // Cells that have an image now (the tests check that the images are used).
    int CellImageCount() const { return Images.ImageCount(); }

signals:
    // The current cell moved to (col, row) through the user and the hook.
    void CellSelected(int col, int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void TrySelect(int col, int row);
    // Makes the cell images that the last paint asked for, outside painting.
    void MakeCellImages();

    QVector<int> ColWidthList;
    QVector<int> RowHeightList;
    QVector<QVector<QString>> Cells; // [col][row]
    int DefaultRowHeightValue = 24;
    int CurrentCol = 0;
    int CurrentRow = 0;
    TDrawCell DrawCellHook;
    TSelectCell SelectCellHook;
    TCellKey CellKeyHook;
    TFrameCache Frame;
    TCellCache Images;
    bool ImagesEnabled = true;
    bool ImagesQueued = false;
    // The cell that MakeCellImages renders alone, while it does.
    std::optional<std::pair<int, int>> RenderedCell;
};
