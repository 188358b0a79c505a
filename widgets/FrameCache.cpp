/*
 * Paints a QFrame's border from four image strips cut from a single offscreen drawing. Paint
 * gathers a TLook from the frame's current state. Only when it differs from the last one does it
 * redraw the frame and cut the strips again. It then blits every strip that is not empty.
 */
#include "widgets/FrameCache.h"

#include <QFrame>
#include <QPainter>
#include <QStyle>

void TFrameCache::Paint(QPainter &painter, const QFrame &frame,
                        const std::function<void(QPainter *)> &drawFrame)
{
    TLook look;
    look.Size = frame.size();
    look.PixelRatio = frame.devicePixelRatioF();
    look.PaletteKey = frame.palette().cacheKey();
    // Disabled takes precedence, then active or inactive window, matching the colour group the
    // style draws with.
    look.Group = !frame.isEnabled()       ? QPalette::Disabled
                 : frame.isActiveWindow() ? QPalette::Active
                                          : QPalette::Inactive;
    look.Style = frame.style();
    look.FrameStyle = frame.frameStyle();
    look.LineWidth = frame.lineWidth();
    look.MidLineWidth = frame.midLineWidth();
    look.FrameWidth = frame.frameWidth();
    look.Enabled = frame.isEnabled();
    look.Focus = frame.hasFocus();
    look.Hover = frame.underMouse();
    if (look != Drawn) {
        // The whole frame drawn once on a clear image; the border is what lies within
        // the frame width of the frame rectangle's edges (the style draws nothing else).
        QImage whole((QSizeF(look.Size) * look.PixelRatio).toSize(),
                     QImage::Format_ARGB32_Premultiplied);
        // The image is sized in device pixels and tagged with the ratio, so drawFrame paints in
        // the frame's logical coordinates.
        whole.setDevicePixelRatio(look.PixelRatio);
        whole.fill(Qt::transparent);
        {
            QPainter p(&whole);
            drawFrame(&p);
        }
        const QRect r = frame.frameRect();
        const int w = look.FrameWidth;
        // Top and bottom strips span the full width and the side strips fit between them, so each
        // corner is copied once. A 100 x 50 rect with width 2 gives (0,0,100,2), (0,48,100,2),
        // (0,2,2,46) and (98,2,2,46).
        Places = {QRect(r.left(), r.top(), r.width(), w),
                  QRect(r.left(), r.bottom() - w + 1, r.width(), w),
                  QRect(r.left(), r.top() + w, w, r.height() - 2 * w),
                  QRect(r.right() - w + 1, r.top() + w, w, r.height() - 2 * w)};
        for (std::size_t i = 0; i < Places.size(); ++i) {
            const QRect &place = Places[i];
            if (place.isEmpty()) {
                Strips[i] = QImage();
                continue;
            }
            // toAlignedRect rounds outward, so a fractional ratio drops no edge pixel of the
            // strip.
            const QRectF pixels(QPointF(place.topLeft()) * look.PixelRatio,
                                QSizeF(place.size()) * look.PixelRatio);
            Strips[i] = whole.copy(pixels.toAlignedRect());
            Strips[i].setDevicePixelRatio(look.PixelRatio);
        }
        Drawn = look;
    }
    for (std::size_t i = 0; i < Places.size(); ++i)
        if (!Strips[i].isNull())
            painter.drawImage(Places[i].topLeft(), Strips[i]);
}
