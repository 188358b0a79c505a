#pragma once

// The text form of every value the user sees, shared by the results tables, the
// report and qel-cli so they agree digit for digit. All texts are UTF-8.
//
// The decimal separator is passed in as UTF-8 text (for example "." or ","): the
// caller gives the one of the user's locale (QLocale::system().decimalPoint()); this
// code never picks one itself.

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"

#include <cstdint>
#include <string>
#include <string_view>

// Formats `value` with a number pattern:
//   "0.00"      - at least as many integer digits as zeros before the point, exactly
//                 as many decimals as zeros after it ("0" alone: no decimals);
//   "0.000E+00" - scientific: the mantissa as above, then "E", the exponent's sign
//                 ("E+" always, "E-" only when negative) and at least as many digits
//                 as zeros follow.
// Rounding: the value is first expanded to 18 significant decimal digits (correctly
// rounded, ties to even), and that expansion is then cut after the last shown digit
// and rounded half away from zero. So 0.125 gives "0.13" and the double nearest 9.999
// gives "10.00" with "0.00". A negative value that rounds to zero keeps its "-"
// ("-0.00"); -0.0 does not. No thousands separator. NaN gives "NAN", infinities "INF"
// and "-INF". Throws std::invalid_argument for a pattern outside this grammar.
std::string FormatFloat(std::string_view pattern, double value, std::string_view decimalSeparator);

// The same texts, always through the 18-digit expansion. FormatFloat takes a shorter
// way for most fixed-pattern values; this is the reference it is checked against.
std::string FormatFloatExact(std::string_view pattern, double value,
                             std::string_view decimalSeparator);

// "" for an index out of range; the name alone for concrete; for materials 1..3
// "<name>  [<c0 in 0.000E+00>,  <c1 in 0.000E+00>]".
std::string GetStuffNameStr(std::int32_t stuffIndex, const double (&stuffCoeffs)[2],
                            std::string_view decimalSeparator);

// "h:mm:ss"; hours keep counting past 23 ("25:00:00") instead of wrapping.
std::string GetDurationStr(std::uint32_t seconds, std::string_view timeSeparator = ":");

// Duration of a result: SampleCount div SampleRate seconds, or "?" when the rate is 0.
std::string GetResultDurationStr(std::uint32_t sampleCount, std::uint32_t sampleRate,
                                 std::string_view timeSeparator = ":");

// Sampling period in whole milliseconds (1000 div rate, truncated); "?" for rate 0.
std::string GetPeriodStr(std::uint32_t sampleRate);

// "0.0"; "?" for NaN.
std::string GetAtmPressureStr(double kPa, std::string_view decimalSeparator);

// "?" for NaN; "0.00" below 10; "0.0" from 10 upward (negative m: "0.00").
std::string GetAirPenetratResistStr(double m, std::string_view decimalSeparator);

// "?" for NaN; "0.0000" below 0.1; "0.000" below 10; "0.00" from 10 upward.
std::string GetAirPermeabilityStr(double a, std::string_view decimalSeparator);

// "W?" for -1, else "W" and the grade.
std::string GetWaterResistGradeStr(std::int32_t grade);

// Every text the results tables show for one result, in one place.
struct TMsrResultTexts
{
    std::string Stuff;       // GetStuffNameStr
    std::string Object;      // GetObjectName
    std::string Duration;    // GetResultDurationStr
    std::string Period;      // GetPeriodStr
    std::string AtmPressure; // GetAtmPressureStr of CalcAtmPressure
    std::string AirPenetratResist;
    std::string AirPermeability;
    std::string WaterResistGrade;
};

TMsrResultTexts GetResultTexts(const TMsrResult &result, const TMsrParams &params,
                               std::string_view decimalSeparator,
                               std::string_view timeSeparator = ":");
