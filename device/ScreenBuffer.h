#pragma once

// The instrument's 98 x 64 monochrome display as the cells of a small two-colour
// picture: the screen image of command 6 unpacked, with a one-pixel frame and gap
// around it. Plain C++; the picture itself is drawn by RenderScreenBuffer
// (output/ScreenPicture.h).

#include <array>
#include <cstdint>
#include <span>

// The picture's cells: the display at columns 2..99 and rows 2..65, a frame of set
// cells on the outer edge and a gap of clear cells between frame and display.
constexpr int kScreenBufferWidth = 102;
constexpr int kScreenBufferHeight = 68;
constexpr int kScreenBufferMargin = 2;

struct TScreenBuffer
{
    // Column-major, as the picture is addressed by (x, y).
    std::array<std::uint8_t, kScreenBufferWidth * kScreenBufferHeight> Cells{};

    std::uint8_t &operator()(int x, int y)
    {
        return Cells[std::size_t(x * kScreenBufferHeight + y)];
    }
    std::uint8_t operator()(int x, int y) const
    {
        return Cells[std::size_t(x * kScreenBufferHeight + y)];
    }
    bool operator==(const TScreenBuffer &) const = default;
};

// The empty frame: outer edge set, everything inside clear.
void ClearScreenBuffer(TScreenBuffer &buffer);
TScreenBuffer EmptyScreenBuffer();

// Copies a screen image (byte k holds column k mod 98 of page k div 98, bit b is row
// 8 * page + b) into the display area. Frame and gap are not touched. Bytes past the
// end of a short image count as 0.
void UnpackScreenImage(std::span<const std::uint8_t> image, TScreenBuffer &buffer);
