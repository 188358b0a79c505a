#include "measure/ValueFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace {

struct NumberPattern
{
    int integerDigits = 0; // zeros before the point: the least number of integer digits
    int decimals = 0;      // zeros after the point: the exact number of decimals
    bool scientific = false;
    bool alwaysSign = false; // "E+": the exponent's sign is always written
    int exponentDigits = 0;  // the least number of exponent digits
};

NumberPattern parsePattern(std::string_view pattern)
{
    NumberPattern p;
    std::size_t i = 0;
    auto countZeros = [&] {
        int n = 0;
        while (i < pattern.size() && pattern[i] == '0') {
            ++n;
            ++i;
        }
        return n;
    };
    p.integerDigits = countZeros();
    if (i < pattern.size() && pattern[i] == '.') {
        ++i;
        p.decimals = countZeros();
    }
    if (i + 1 < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'e') &&
        (pattern[i + 1] == '+' || pattern[i + 1] == '-')) {
        p.scientific = true;
        p.alwaysSign = pattern[i + 1] == '+';
        i += 2;
        p.exponentDigits = countZeros();
        if (p.exponentDigits == 0 || p.integerDigits == 0)
            i = std::string_view::npos; // reject below
    }
    if (i != pattern.size() || (p.integerDigits == 0 && p.decimals == 0))
        throw std::invalid_argument("unsupported number pattern: " + std::string(pattern));
    return p;
}

// |value| as 18 significant decimal digits (each 0..9) and the position of the decimal
// point: |value| = 0.d0d1...d17 * 10^pointPos. Zero gives all-zero digits.
struct Decimal18
{
    unsigned char digits[18] = {};
    int pointPos = 0;
    bool zero = true;
};

Decimal18 expand18(double magnitude)
{
    Decimal18 d;
    if (magnitude == 0.0)
        return d;
    // Scientific with 17 decimals is 18 significant digits, exactly rounded from the
    // binary value: "d.ddddddddddddddddde+XXX".
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
    const char *e = buf;
    while (e < res.ptr && *e != 'e')
        ++e;
    d.digits[0] = static_cast<unsigned char>(buf[0] - '0');
    for (int k = 1; k < 18; ++k)
        d.digits[k] = static_cast<unsigned char>(buf[k + 1] - '0');
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exponent);
    d.pointPos = exponent + 1;
    d.zero = false;
    return d;
}

// The first `count` digits of `d` (zero-padded past the 18th), rounded half away from
// zero on the next digit. Returns true when the rounding carried out of the first
// digit, in which case `out` is "1" followed by `count` zeros.
bool roundDigits(const Decimal18 &d, int count, std::string &out)
{
    out.clear();
    if (count < 0)
        return false; // every kept place lies before the first significant digit
    for (int k = 0; k < count; ++k)
        out.push_back(char('0' + (k < 18 ? d.digits[k] : 0)));
    if (count >= 18 || d.digits[count] < 5)
        return false;
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    out.insert(out.begin(), '1');
    return true;
}

std::string formatFixed(const NumberPattern &p, const Decimal18 &d, std::string_view sep)
{
    // The kept digits are |value| * 10^decimals rounded to an integer.
    std::string units;
    if (!d.zero)
        roundDigits(d, d.pointPos + p.decimals, units);
    const std::size_t minLength = std::size_t(p.integerDigits + p.decimals);
    if (units.size() < minLength)
        units.insert(0, minLength - units.size(), '0');
    std::string text = units.substr(0, units.size() - std::size_t(p.decimals));
    if (p.decimals > 0) {
        text += sep;
        text += units.substr(units.size() - std::size_t(p.decimals));
    }
    return text;
}

std::string formatScientific(const NumberPattern &p, const Decimal18 &d, std::string_view sep)
{
    const int significant = p.integerDigits + p.decimals;
    std::string mantissa;
    int exponent = 0;
    if (d.zero) {
        mantissa.assign(std::size_t(significant), '0');
    } else {
        exponent = d.pointPos - p.integerDigits;
        if (roundDigits(d, significant, mantissa)) {
            mantissa.pop_back();
            ++exponent;
        }
    }
    std::string text = mantissa.substr(0, std::size_t(p.integerDigits));
    if (p.decimals > 0) {
        text += sep;
        text += mantissa.substr(std::size_t(p.integerDigits));
    }
    text += 'E';
    if (exponent < 0)
        text += '-';
    else if (p.alwaysSign)
        text += '+';
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < std::size_t(p.exponentDigits))
        digits.insert(0, std::size_t(p.exponentDigits) - digits.size(), '0');
    return text + digits;
}

// A fixed pattern without the 18-digit expansion, for a value whose scaled magnitude
// lies well away from a rounding tie: then rounding |value| * 10^decimals directly
// (in 64-bit extended precision) gives the same digits as rounding its 18-digit
// expansion, because the expansion moves the scaled value by less than 5e-17 of it,
// below 1e-4 for values under 1e12. Returns false where it cannot decide; the exact
// path decides then. Every row of a list formats four values this way.
bool formatFixedFast(const NumberPattern &p, double magnitude, std::string_view sep,
                     std::string &text)
{
    if constexpr (std::numeric_limits<long double>::digits < 64)
        return false; // no extended precision here: always the exact path
    static constexpr long double kScale[] = {1.0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L};
    if (p.scientific || p.decimals >= int(std::size(kScale)))
        return false;
    const long double y = static_cast<long double>(magnitude) * kScale[p.decimals];
    if (!(y < 1e12L))
        return false;
    const long double whole = std::floor(y);
    const long double fraction = y - whole;
    if (std::fabs(fraction - 0.5L) < 1e-4L)
        return false;
    const auto units = static_cast<unsigned long long>(whole) + (fraction > 0.5L ? 1 : 0);
    char digits[24];
    const int count = int(std::to_chars(digits, digits + sizeof digits, units).ptr - digits);
    const int padding = std::max(0, p.integerDigits + p.decimals - count);
    const int integerPart = padding + count - p.decimals;
    for (int k = 0; k < padding + count; ++k) {
        if (k == integerPart)
            text += sep;
        text += k < padding ? '0' : digits[k - padding];
    }
    return true;
}

std::string formatExact(const NumberPattern &p, double value, std::string_view decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    const Decimal18 d = expand18(std::fabs(value));
    std::string text = value < 0 ? "-" : "";
    text += p.scientific ? formatScientific(p, d, decimalSeparator)
                         : formatFixed(p, d, decimalSeparator);
    return text;
}

} // namespace

std::string FormatFloatExact(std::string_view pattern, double value,
                             std::string_view decimalSeparator)
{
    return formatExact(parsePattern(pattern), value, decimalSeparator);
}

std::string FormatFloat(std::string_view pattern, double value, std::string_view decimalSeparator)
{
    const NumberPattern p = parsePattern(pattern);
    if (std::isfinite(value)) {
        std::string text = value < 0 ? "-" : "";
        if (formatFixedFast(p, std::fabs(value), decimalSeparator, text))
            return text;
    }
    return formatExact(p, value, decimalSeparator);
}

std::string GetStuffNameStr(std::int32_t stuffIndex, const double (&stuffCoeffs)[2],
                            std::string_view decimalSeparator)
{
    if (!IsValidStuffIndex(stuffIndex))
        return {};
    std::string text = GetStuffName(stuffIndex);
    if (stuffIndex == 0)
        return text;
    // A material's coefficients are the same from result to result: the text made
    // last for each material is kept, a list of many results formats it once.
    struct TMade
    {
        double Coeffs[2] = {};
        std::string Separator;
        std::string Text;
    };
    thread_local TMade made[4];
    TMade &m = made[std::size_t(stuffIndex) % std::size(made)];
    if (m.Text.empty() || std::memcmp(m.Coeffs, stuffCoeffs, sizeof m.Coeffs) != 0 ||
        m.Separator != decimalSeparator) {
        text += "  [";
        text += FormatFloat("0.000E+00", stuffCoeffs[0], decimalSeparator);
        text += ",  ";
        text += FormatFloat("0.000E+00", stuffCoeffs[1], decimalSeparator);
        text += "]";
        std::memcpy(m.Coeffs, stuffCoeffs, sizeof m.Coeffs);
        m.Separator = decimalSeparator;
        m.Text = text;
        return text;
    }
    return m.Text;
}

std::string GetDurationStr(std::uint32_t seconds, std::string_view timeSeparator)
{
    auto twoDigits = [](std::uint32_t v) {
        return std::string{char('0' + v / 10), char('0' + v % 10)};
    };
    std::string text = std::to_string(seconds / 3600);
    text += timeSeparator;
    text += twoDigits(seconds % 3600 / 60);
    text += timeSeparator;
    text += twoDigits(seconds % 60);
    return text;
}

std::string GetResultDurationStr(std::uint32_t sampleCount, std::uint32_t sampleRate,
                                 std::string_view timeSeparator)
{
    if (sampleRate == 0)
        return "?";
    return GetDurationStr(sampleCount / sampleRate, timeSeparator);
}

std::string GetPeriodStr(std::uint32_t sampleRate)
{
    if (sampleRate == 0)
        return "?";
    return std::to_string(1000 / sampleRate);
}

std::string GetAtmPressureStr(double kPa, std::string_view decimalSeparator)
{
    if (std::isnan(kPa))
        return "?";
    return FormatFloat("0.0", kPa, decimalSeparator);
}

std::string GetAirPenetratResistStr(double m, std::string_view decimalSeparator)
{
    if (std::isnan(m))
        return "?";
    return FormatFloat(m < 10 ? "0.00" : "0.0", m, decimalSeparator);
}

std::string GetAirPermeabilityStr(double a, std::string_view decimalSeparator)
{
    if (std::isnan(a))
        return "?";
    // Compared in extended precision: the double nearest 0.1 lies above 0.1 and is
    // shown with three decimals.
    const long double x = a;
    const char *pattern = x < 0.1L ? "0.0000" : x < 10 ? "0.000" : "0.00";
    return FormatFloat(pattern, a, decimalSeparator);
}

std::string GetWaterResistGradeStr(std::int32_t grade)
{
    if (grade == -1)
        return "W?";
    return "W" + std::to_string(grade);
}

TMsrResultTexts GetResultTexts(const TMsrResult &result, const TMsrParams &params,
                               std::string_view decimalSeparator, std::string_view timeSeparator)
{
    TMsrResultTexts t;
    t.Stuff = GetStuffNameStr(result.StuffIndex, result.StuffCoeffs, decimalSeparator);
    t.Object = GetObjectName(result.ObjectIndex);
    t.Duration = GetResultDurationStr(result.SampleCount, result.SampleRate, timeSeparator);
    t.Period = GetPeriodStr(result.SampleRate);
    t.AtmPressure = GetAtmPressureStr(CalcAtmPressure(result), decimalSeparator);
    t.AirPenetratResist = GetAirPenetratResistStr(params.AirPenetratResist, decimalSeparator);
    t.AirPermeability = GetAirPermeabilityStr(params.AirPermeability, decimalSeparator);
    t.WaterResistGrade = GetWaterResistGradeStr(params.WaterResistGrade);
    return t;
}
