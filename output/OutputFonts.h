#pragma once

// Fonts of the report and the small windows. The page and the windows name the fonts
// of the Windows version; where those are missing the metric-compatible Liberation
// fonts stand in, so that texts keep their widths and line breaks.

#include <QFont>

enum class TReportFontFamily
{
    TimesNewRoman,
    MsSansSerif,
};

// A printing font: outline glyphs without hinting, so that widths measured for the
// layout are the widths printed at any resolution.
QFont ReportFont(TReportFontFamily family, qreal pointSize, bool bold = false);
