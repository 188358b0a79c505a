/*
 * An owner-drawn grid. It keeps column widths, row heights and a column-major table of texts, and
 * lays cells out left to right and top to bottom with a grid line after each. Each visible cell is
 * handed to the draw hook, or copied from the cell image cache when a cell key hook is set. After
 * painting, MakeCellImages is queued if texts wait for images. It renders single cells back
 * through paintEvent with RenderedCell set, which skips the frame, background and lines. Mouse
 * presses and arrow keys go through TrySelect, whose hook may refuse the move. Each change of
 * columns, rows or hooks clears the cache.
 */
#include "app/views/StringGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TStringGrid::TStringGrid(QWidget *parent) : QFrame(parent)
{
    // A sunken 2 px border, as the tables' fixed heights count on.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TStringGrid::SetColCount(int count)
{
    count = std::max(0, count);
    Images.Clear();
    // New columns are 64 px wide.
    ColWidthList.resize(count, 64);
    Cells.resize(count);
    for (QVector<QString> &column : Cells)
        column.resize(RowCount());
    update();
}

void TStringGrid::SetRowCount(int count)
{
    count = std::max(0, count);
    Images.Clear();
    RowHeightList.resize(count, DefaultRowHeightValue);
    for (QVector<QString> &column : Cells)
        column.resize(count);
    update();
}

void TStringGrid::SetDefaultRowHeight(int height)
{
    DefaultRowHeightValue = std::max(0, height);
    // Resets every row, not only the new ones.
    std::fill(RowHeightList.begin(), RowHeightList.end(), DefaultRowHeightValue);
    update();
}

int TStringGrid::ColWidth(int col) const
{
    return col >= 0 && col < ColCount() ? ColWidthList[col] : 0;
}

void TStringGrid::SetColWidth(int col, int width)
{
    if (col < 0 || col >= ColCount())
        return;
    ColWidthList[col] = std::max(0, width);
    update();
}

int TStringGrid::RowHeight(int row) const
{
    return row >= 0 && row < RowCount() ? RowHeightList[row] : 0;
}

QString TStringGrid::Cell(int col, int row) const
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
        return QString();
    return Cells[col][row];
}

void TStringGrid::SetCell(int col, int row, const QString &text)
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
        return;
    // An unchanged text causes no repaint.
    if (Cells[col][row] == text)
        return;
    Cells[col][row] = text;
    update(CellRect(col, row).adjusted(0, 0, width(), 0)); // unclipped texts may run on
}

void TStringGrid::SetDrawCell(TDrawCell drawCell)
{
    DrawCellHook = std::move(drawCell);
    Images.Clear();
    update();
}

void TStringGrid::SetCellKey(TCellKey cellKey)
{
    CellKeyHook = std::move(cellKey);
    Images.Clear();
    update();
}

void TStringGrid::SetCellImagesEnabled(bool enabled)
{
    ImagesEnabled = enabled;
    Images.Clear();
    update();
}

void TStringGrid::SetCurrentCell(int col, int row)
{
    if (col == CurrentCol && row == CurrentRow)
        return;
    CurrentCol = col;
    CurrentRow = row;
    update();
}

QRect TStringGrid::CellRect(int col, int row) const
{
    if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
        return QRect();
    const QRect client = contentsRect();
    int left = client.left();
    for (int c = 0; c < col; ++c)
        left += ColWidthList[c] + GridLineWidth;
    int top = client.top();
    for (int r = 0; r < row; ++r)
        top += RowHeightList[r] + GridLineWidth;
    return QRect(left, top, ColWidthList[col], RowHeightList[row]);
}

bool TStringGrid::CellAt(const QPoint &pos, int &col, int &row) const
{
    // The first cell containing the point is taken; false leaves col and row unchanged.
    for (int c = 0; c < ColCount(); ++c) {
        for (int r = 0; r < RowCount(); ++r) {
            if (CellRect(c, r).contains(pos)) {
                col = c;
                row = r;
                return true;
            }
        }
    }
    return false;
}

int TStringGrid::FullHeight() const
{
    // Two frame widths plus each row and the grid line under it.
    int height = 2 * frameWidth();
    for (int rowHeight : RowHeightList)
        height += rowHeight + GridLineWidth;
    return height;
}

void TStringGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect client = contentsRect();
    // Only this cell is drawn, with no background or lines, so pixels the hook leaves alone keep
    // the target's values.
    if (RenderedCell) {
        painter.setClipRect(client);
        const auto [col, row] = *RenderedCell;
        DrawCellHook(painter, col, row, CellRect(col, row));
        return;
    }
    Frame.Paint(painter, *this, [this](QPainter *p) { drawFrame(p); });
    painter.setClipRect(client);
    // Images are tried only with a key hook, images enabled and a device Begin accepts; otherwise
    // each cell is drawn by its hook.
    const bool images = CellKeyHook && ImagesEnabled && Images.Begin(painter, *this);
    painter.fillRect(client, palette().color(QPalette::Base));

    int right = client.left();
    for (int c = 0; c < ColCount(); ++c)
        right += ColWidthList[c] + (ColWidthList[c] > 0 ? GridLineWidth : 0);
    int bottom = client.top();
    for (int r = 0; r < RowCount(); ++r)
        bottom += RowHeightList[r] + GridLineWidth;

    for (int c = 0; c < ColCount(); ++c) {
        if (ColWidthList[c] == 0)
            continue;
        for (int r = 0; r < RowCount(); ++r) {
            const QRect rect = CellRect(c, r);
            // Cells outside the area being repainted are skipped.
            if (!rect.intersects(event->rect()) || !DrawCellHook)
                continue;
            // The cell key, not the stored text, selects the image, so label cells keyed by an
            // empty string can still be copied.
            if (images && Images.Paint(painter, c, r, rect, CellKeyHook(c, r)))
                continue;
            // Save and restore keep one cell's clip or pen from leaking into the next, for example
            // the clip set by the parameter painter.
            painter.save();
            DrawCellHook(painter, c, r, rect);
            painter.restore();
        }
    }

    // Grid lines after every visible column and every row, filled as rectangles: the
    // same pixels as lines of the pen's width, without the line rasteriser's cost.
    const QColor line = palette().color(QPalette::Mid);
    for (int c = 0; c < ColCount(); ++c) {
        if (ColWidthList[c] == 0)
            continue;
        const int x = CellRect(c, 0).right() + 1;
        painter.fillRect(QRect(x, client.top(), GridLineWidth, bottom - client.top()), line);
    }
    for (int r = 0; r < RowCount(); ++r) {
        const int y = CellRect(0, r).bottom() + 1;
        painter.fillRect(QRect(client.left(), y, right - client.left(), GridLineWidth), line);
    }

    // ImagesQueued keeps repeated paints from posting the call more than once.
    if (Images.HasPending() && !ImagesQueued) {
        ImagesQueued = true;
        QMetaObject::invokeMethod(this, &TStringGrid::MakeCellImages, Qt::QueuedConnection);
    }
}

void TStringGrid::MakeCellImages()
{
    // Cleared first, so a later paint can queue the next batch.
    ImagesQueued = false;
    if (!CellKeyHook || !DrawCellHook || !ImagesEnabled)
        return;
    const QRect client = contentsRect();
    Images.MakePending(
        *this, client, [this](int col, int row) { return CellRect(col, row); }, CellKeyHook,
        [this, &client](int col, int row, QImage &target) {
            // The cell alone, through the widget's own painting (paintEvent), so that its
            // text is drawn as on the screen.
            RenderedCell = {col, row};
            // The target is rendered with the client region only, and RenderedCell makes
            // paintEvent draw just this cell into it.
            render(&target, QPoint(), QRegion(client), QWidget::RenderFlags());
            RenderedCell.reset();
        });
}

void TStringGrid::mousePressEvent(QMouseEvent *event)
{
    int col = 0;
    int row = 0;
    // Only a left press inside a cell tries a selection; the event is accepted either way.
    if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), col, row))
        TrySelect(col, row);
    event->accept();
}

void TStringGrid::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept(); // a release never does anything on these grids
}

void TStringGrid::keyPressEvent(QKeyEvent *event)
{
    int col = CurrentCol;
    int row = CurrentRow;
    switch (event->key()) {
    case Qt::Key_Left:
        --col;
        break;
    case Qt::Key_Right:
        ++col;
        break;
    case Qt::Key_Up:
        --row;
        break;
    case Qt::Key_Down:
        ++row;
        break;
    default:
        // Other keys go to QFrame unhandled.
        QFrame::keyPressEvent(event);
        return;
    }
    // A move past an edge is dropped and the current cell stays.
    if (col >= 0 && col < ColCount() && row >= 0 && row < RowCount())
        TrySelect(col, row);
    event->accept();
}

void TStringGrid::TrySelect(int col, int row)
{
    // With no hook, every selection is allowed.
    if (SelectCellHook && !SelectCellHook(col, row))
        return;
    SetCurrentCell(col, row);
    // Emitted even when the cell was already current.
    emit CellSelected(col, row);
}
