#pragma once

// Statistics of a series of tests (the points of one structure) and the series grade.
// Plain C++, no Qt.
//
// The series is graded from the arithmetic mean of m through the same rule that grades
// a single test (CalcGrade), and only when that rule is one for every test: the tests
// share one material and, for materials other than concrete, the same two coefficients.
// Tests whose result cannot be read, or whose curve gives no m, take no part in the
// statistics; they are listed so that the caller names them.

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the statistics need of one test of the series.
struct TSeriesTest
{
    bool Readable = false; // false: the stored result could not be read
    std::int32_t StuffIndex = 0;
    double StuffCoeffs[2] = {0.0, 0.0};
    double AirPenetratResist = std::numeric_limits<double>::quiet_NaN(); // m
    std::int32_t WaterResistGrade = -1;
};

// Why a series has no grade.
enum class TSeriesNoGrade
{
    None,            // graded
    NoTests,         // no test with a value of m
    MixedMaterials,  // the tests are of different materials
    DifferentCoeffs, // one material other than concrete, its coefficients differ
    NoGradeOfMean,   // the rule gives no grade for the mean (cannot happen for m > 0)
};

struct TSeriesStats
{
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    int Count = 0;     // tests in the statistics
    double Mean = NaN; // arithmetic mean of m
    double Sd = NaN;   // standard deviation (n - 1); NaN for one test
    double Cv = NaN;   // coefficient of variation, per cent; NaN for one test
    double Min = NaN;
    double Max = NaN;
    double GeoMean = NaN;          // geometric mean
    std::int32_t SeriesGrade = -1; // the rule's grade of Mean; -1 with a reason
    TSeriesNoGrade NoGrade = TSeriesNoGrade::NoTests;
    std::int32_t MinGrade = -1; // lowest and highest single grades (-1: none)
    std::int32_t MaxGrade = -1;
    // Positions (in the series) of the tests left out.
    std::vector<std::size_t> Unreadable; // the result could not be read
    std::vector<std::size_t> WithoutM;   // read, but its curve gives no m (NaN or m <= 0)
    // Material of the graded series (valid when NoGrade is None).
    std::int32_t StuffIndex = -1;
};

// m takes part when it is a number above zero, the only values that have a grade and
// a logarithm.
bool HasSeriesValue(double airPenetratResist);

TSeriesStats CalcSeriesStats(std::span<const TSeriesTest> tests);

// Whether a test takes part in the statistics, and if not, why: the one rule
// CalcSeriesStats sorts the tests by.
enum class TSeriesLeftOut
{
    Counted,    // in the statistics
    Unreadable, // its result could not be read
    WithoutM,   // its curve gives no m
};
TSeriesLeftOut SeriesLeftOutOf(const TSeriesTest &test);

// The test of a decoded result: m and its grade as a single test has them.
TSeriesTest MakeSeriesTest(const TMsrResult &result, const TMsrParams &params);

// A stretch of m over which the grading rule of one material gives one grade.
struct TGradeBand
{
    double Lower = 0; // m from
    double Upper = 0; // m to
    std::int32_t Grade = -1;
};

// The grade bands of material `stuffIndex` with `stuffCoeffs` between m = `lower` and
// `upper` (both above zero), in ascending m, found through CalcGrade itself: the bounds
// are where its grade changes (to within a relative 1e-12).
std::vector<TGradeBand> GradeBands(std::int32_t stuffIndex, const double (&stuffCoeffs)[2],
                                   double lower, double upper);

// One line for the user saying why a series has no grade; empty for None.
std::string GetSeriesNoGradeStr(TSeriesNoGrade reason);

// Texts of the statistics: m values in the text form of m, the coefficient of
// variation in "0.0" (per cent, without the sign), grades as "W4"; `missing` for a
// value that does not exist.
struct TSeriesStatsTexts
{
    std::string Count, Mean, Sd, Cv, Min, Max, GeoMean, SeriesGrade, MinGrade, MaxGrade;
};

TSeriesStatsTexts GetSeriesStatsTexts(const TSeriesStats &stats, std::string_view decimalSeparator,
                                      std::string_view missing);
