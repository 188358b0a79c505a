// Any byte string as a stored result: decoding never reads past it nor allocates more
// than it holds, a decoded image encodes back to the same bytes, and the derived
// quantities and their texts stay within their documented ranges.
#include "measure/MsrResult.h"
#include "measure/ResultParams.h"
#include "measure/ValueFormat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A fixed-point text read back lies within half a unit of its last place of the value.
void checkFixed(const char *pattern, int decimals, double value)
{
    const std::string text = FormatFloat(pattern, value, ".");
    if (!std::isfinite(value)) {
        check(text == "NAN" || text == "INF" || text == "-INF");
        return;
    }
    const double back = std::strtod(text.c_str(), nullptr);
    const double unit = std::pow(10.0, -decimals);
    check(std::fabs(back - value) <= 0.5 * unit + 1e-15 * std::fabs(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMsrResult r;
    const TMsrImageStatus status = DecodeMsrImage({data, size}, r);
    if (status != TMsrImageStatus::Ok) {
        check(r.Samples.empty());
        if (status == TMsrImageStatus::Empty) {
            check(size == 0);
        } else if (size >= MsrImageSize(0)) {
            std::uint32_t count;
            std::memcpy(&count, data + 16, 4);
            check(size < MsrImageSize(count));
        }
    } else {
        check(r.Samples.size() == r.SampleCount);
        const std::vector<std::uint8_t> image = EncodeMsrImage(r);
        check(image.size() == MsrImageSize(r.SampleCount) && image.size() <= size);
        check(std::memcmp(image.data(), data, 76) == 0);
        check(image[76] == 0 && image[77] == 0 && image[78] == 0 && image[79] == 0);
        check(std::memcmp(image.data() + 80, data + 80, image.size() - 80) == 0);
    }

    const TMsrParams p = CalcResultParams(r);
    check(std::isnan(p.AirPermeability) || p.AirPermeability > 0);
    check(p.WaterResistGrade == -1 || p.WaterResistGrade % 2 == 0);
    check(!std::isnan(p.AirPenetratResist) || p.WaterResistGrade == -1);
    const TMsrResultTexts t = GetResultTexts(r, p, ",");
    check(!t.AirPenetratResist.empty() && !t.AirPermeability.empty() && !t.AtmPressure.empty());
    check(t.WaterResistGrade.size() >= 2 && t.WaterResistGrade[0] == 'W');

    // The header's doubles are arbitrary bit patterns: a good spread for the formatter.
    for (double v : {r.Scale, r.StuffCoeffs[0], r.StuffCoeffs[1], r.MeasureDateTime}) {
        checkFixed("0.0", 1, v);
        checkFixed("0.0000", 4, v);
        const std::string sci = FormatFloat("0.000E+00", v, ".");
        if (std::isfinite(v)) {
            const double back = std::strtod(sci.c_str(), nullptr);
            // Rounding the largest doubles up to four digits reads back as infinity.
            check(std::fabs(back - v) <= 5e-4 * std::fabs(v) + 1e-300 ||
                  (std::isinf(back) && std::fabs(v) > 1.797e308));
        }
    }
    return 0;
}
