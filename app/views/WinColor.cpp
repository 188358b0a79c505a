#include "app/views/WinColor.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// Windows system colour indices that have a counterpart in a Qt palette.
QColor SystemColor(int index)
{
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case 1:  // desktop
    case 15: // button face
    case 4:  // menu
    case 22: // 3D light
        return palette.color(QPalette::Button);
    case 5: // window
        return palette.color(QPalette::Base);
    case 6:  // window frame
    case 16: // button shadow
        return palette.color(QPalette::Dark);
    case 7:  // menu text
    case 8:  // window text
    case 9:  // caption text
    case 18: // button text
        return palette.color(QPalette::Text);
    case 13: // highlight
        return palette.color(QPalette::Highlight);
    case 14: // highlighted text
        return palette.color(QPalette::HighlightedText);
    case 17: // gray text
        return palette.color(QPalette::Disabled, QPalette::Text);
    case 20: // button highlight
        return palette.color(QPalette::Light);
    case 21: // 3D dark shadow
        return palette.color(QPalette::Shadow);
    case 23: // info text
        return palette.color(QPalette::ToolTipText);
    case 24: // info background
        return palette.color(QPalette::ToolTipBase);
    default:
        return palette.color(QPalette::Window);
    }
}

} // namespace

QColor ColorFromTColor(TColor color)
{
    const auto bits = std::uint32_t(color);
    if ((bits >> 24) == 0x80)
        return SystemColor(int(bits & 0xFF));
    return QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF));
}

TColor TColorFromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return RGBToTColor(rgb.red(), rgb.green(), rgb.blue());
}
