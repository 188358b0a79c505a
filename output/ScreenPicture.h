#pragma once

// The instrument's display as a picture, for the snapshot window and qel-cli's
// "screenshot".

#include "device/ScreenBuffer.h"

#include <QColor>
#include <QImage>

// The picture of a buffer: set cells in `pen`, clear ones in `background`.
QImage RenderScreenBuffer(const TScreenBuffer &buffer, QColor pen, QColor background);
