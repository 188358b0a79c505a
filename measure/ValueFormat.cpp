#include "ValueFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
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

} // namespace

std::string FormatFloat(std::string_view pattern, double value, std::string_view decimalSeparator)
{
    const NumberPattern p = parsePattern(pattern);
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

std::string GetStuffNameStr(std::int32_t stuffIndex, const double (&stuffCoeffs)[2],
                            std::string_view decimalSeparator)
{
    if (!IsValidStuffIndex(stuffIndex))
        return {};
    std::string text = GetStuffName(stuffIndex);
    if (stuffIndex == 0)
        return text;
    text += "  [";
    text += FormatFloat("0.000E+00", stuffCoeffs[0], decimalSeparator);
    text += ",  ";
    text += FormatFloat("0.000E+00", stuffCoeffs[1], decimalSeparator);
    text += "]";
    return text;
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
