/*
 * Builds report fonts from an ordered list of family names, so another family on the list is used
 * where an earlier one is missing. Hinting and kerning are off and outline glyphs are forced, so
 * widths measured for the layout hold at any resolution.
 */
#include "output/OutputFonts.h"

#include <QStringList>

namespace {

QStringList familiesOf(TReportFontFamily family)
{
    switch (family) {
    case TReportFontFamily::TimesNewRoman:
        return {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                QStringLiteral("Tinos"), QStringLiteral("DejaVu Serif")};
    case TReportFontFamily::MsSansSerif:
        // MsSansSerif falls through to the sans list below, which also serves any value outside
        // the enum.
        break;
    }
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")};
}

} // namespace

QFont ReportFont(TReportFontFamily family, qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies(familiesOf(family));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::ForceOutline | QFont::PreferQuality));
    font.setKerning(false);
    return font;
}
