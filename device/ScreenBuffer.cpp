/*
 * Draws and fills the display picture: ClearScreenBuffer writes every cell, setting the outer edge
 * and clearing the rest; UnpackScreenImage then spreads each image byte over eight rows of one
 * column inside the margin.
 */
#include "device/ScreenBuffer.h"

#include "device/DeviceProtocol.h"

void ClearScreenBuffer(TScreenBuffer &buffer)
{
    for (int x = 0; x < kScreenBufferWidth; ++x)
        for (int y = 0; y < kScreenBufferHeight; ++y)
            buffer(x, y) =
                (x == 0 || x == kScreenBufferWidth - 1 || y == 0 || y == kScreenBufferHeight - 1)
                    ? 1
                    : 0;
}

TScreenBuffer EmptyScreenBuffer()
{
    TScreenBuffer buffer;
    ClearScreenBuffer(buffer);
    return buffer;
}

void UnpackScreenImage(std::span<const std::uint8_t> image, TScreenBuffer &buffer)
{
    for (std::size_t k = 0; k < kScreenImageSize; ++k) {
        const int column = int(k % kScreenColumns);
        const int page = int(k / kScreenColumns);
        const std::uint8_t byte = k < image.size() ? image[k] : 0;
        // Bit 0 is the page's top row; for column 3, page 1, bit 2, the cell is (3 + 2, 8 + 2 + 2)
        // = (5, 12).
        for (int bit = 0; bit < 8; ++bit)
            buffer(column + kScreenBufferMargin, 8 * page + bit + kScreenBufferMargin) =
                (byte >> bit) & 1;
    }
}
