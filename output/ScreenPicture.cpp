/*
 * Turns a screen buffer into an RGB32 image with one pixel per cell, painting set cells in the pen
 * colour and clear cells in the background colour.
 */
#include "output/ScreenPicture.h"

QImage RenderScreenBuffer(const TScreenBuffer &buffer, QColor pen, QColor background)
{
    QImage image(kScreenBufferWidth, kScreenBufferHeight, QImage::Format_RGB32);
    const QRgb set = pen.rgb();
    const QRgb clear = background.rgb();
    for (int y = 0; y < kScreenBufferHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < kScreenBufferWidth; ++x)
            line[x] = buffer(x, y) ? set : clear;
    }
    return image;
}
