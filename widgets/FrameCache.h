#pragma once

// The border of a QFrame, drawn by the style once for each look and copied after that.
// The styles draw a panel's lines through the general line rasteriser, a call per
// pixel, which cost more than all the text of a results table together; the views
// repaint their frames on every row change, while the look of a frame changes only
// with its size, palette, style or state. A frame keeps one of these and paints its
// border through it in place of QFrame::paintEvent.

#include <QImage>
#include <QPalette>
#include <QSize>

#include <array>
#include <functional>

class QFrame;
class QPainter;
class QStyle;

class TFrameCache
{
public:
    // Paints `frame`'s border with `painter` (a painter on the frame), exactly as
    // `drawFrame` (the frame's own QFrame::drawFrame) paints it.
    void Paint(QPainter &painter, const QFrame &frame,
               const std::function<void(QPainter *)> &drawFrame);

private:
    // Everything the style's drawing of the border depends on.
    struct TLook
    {
        QSize Size;
        qreal PixelRatio = 0;
        qint64 PaletteKey = 0;
        QPalette::ColorGroup Group = QPalette::Active;
        const QStyle *Style = nullptr;
        int FrameStyle = 0, LineWidth = 0, MidLineWidth = 0, FrameWidth = 0;
        bool Enabled = false, Focus = false, Hover = false;
        bool operator==(const TLook &) const = default;
    };
    TLook Drawn;
    // The border's four strips (top, bottom, left, right) and where each goes.
    std::array<QImage, 4> Strips;
    std::array<QRect, 4> Places;
};
