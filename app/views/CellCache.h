#pragma once

// The cells of an owner-drawn grid, drawn once for each text and look and copied after
// that. Shaping and drawing the few texts of the results tables cost about a quarter of
// a row change, while their labels never change and most of their values repeat from
// one result to the next. A grid keeps one of these; it asks it first for every cell
// that has a text, and draws the cell itself when there is no image for it.
//
// An image is only made for a text shown a second time (a value seen once, such as a
// result's m, costs nothing more than before), and only made outside painting: the
// grid renders the cell alone through QWidget::render, so that the text goes through
// the same glyph path as on the screen (the raster engine draws text for a widget with
// the font's own antialiasing, sub-pixel where the desktop asks for it, but for an
// image with grey levels only). A cell whose drawing reaches outside its rectangle or
// lets anything under it show through keeps being drawn directly: its image could not
// give the same pixels.

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class QPainter;
class QStyle;
class QWidget;

class TCellCache
{
public:
    // Images kept per cell: a value column that shows a handful of different texts in
    // turn keeps them all.
    static constexpr int EntriesPerCell = 4;

    // Starts painting `widget` with `painter`: false when the painter's device cannot
    // take cell images (not an image, a transform other than the pixel ratio's scale,
    // opacity, another composition mode); then Paint must not be called. A new look
    // (font, palette and colour group, style, pixel ratio, resolution, format) drops
    // every image.
    bool Begin(const QPainter &painter, const QWidget &widget);

    // Draws cell (col, row) at `rect` from its image for `text`, true when it had one;
    // false means that the caller draws the cell itself.
    bool Paint(QPainter &painter, int col, int row, const QRect &rect, const QString &text);

    // Whether some cell's text was shown again and waits for its image.
    bool HasPending() const { return Pending; }

    // Paints cell (col, row) alone into `target` (an image of the client rectangle's
    // size in pixels, with the pixel ratio and resolution of the look) without touching
    // any pixel the cell's drawing does not touch.
    using TRender = std::function<void(int col, int row, QImage &target)>;
    // Makes the images that wait: `client` is the rectangle the grid clips its cells to,
    // `cellRect` and `cellText` give a cell's rectangle and text now.
    void MakePending(const QWidget &widget, const QRect &client,
                     const std::function<QRect(int col, int row)> &cellRect,
                     const std::function<QString(int col, int row)> &cellText,
                     const TRender &render);

    void Clear();
    // Cells that have an image now.
    int ImageCount() const;

private:
    // Everything the drawing of a cell depends on besides its text and size.
    struct TLook
    {
        QFont Font;
        qint64 PaletteKey = 0;
        QPalette::ColorGroup Group = QPalette::Active;
        const QStyle *Style = nullptr;
        Qt::LayoutDirection Direction = Qt::LeftToRight;
        int DpiX = 0, DpiY = 0;
        int PixelRatio = 0;
        QImage::Format Format = QImage::Format_Invalid;
        bool operator==(const TLook &) const = default;
    };
    enum class TState
    {
        Seen,    // shown once: drawn directly
        Waiting, // shown again: drawn directly until MakePending made its image
        Ready,   // drawn from Image
        Direct,  // its drawing cannot be copied: always drawn directly
    };
    struct TEntry
    {
        QString Text;
        QSize Size;
        TState State = TState::Seen;
        QImage Image;
    };

    // The widget's part of the look (the painter's part kept from `Drawn`).
    TLook WidgetLook(const QWidget &widget) const;
    // The image of a cell at `cell` (in client coordinates), or a null image where the
    // drawing leaves the cell or depends on what lies under it.
    QImage MakeImage(const QRect &client, const QRect &cell, int col, int row,
                     const TRender &render) const;

    TLook Drawn;
    bool Pending = false;
    // Each cell's entries, the one shown last first.
    std::map<std::pair<int, int>, std::vector<TEntry>> Cells;
};
