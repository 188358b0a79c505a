/*
 * Statistics of a series of tests on the air penetration resistance m. MakeSeriesTest copies what
 * a series needs from a result and its params. SeriesLeftOutOf sorts each test as unreadable,
 * without m, or counted. CalcSeriesStats builds the mean, geometric mean, spread, extremes and
 * grade range from the counted tests, and gives a series grade or the reason there is none.
 * GradeBands cuts a range of m into intervals of one grade. The text functions turn the stats into
 * strings, putting `missing` for absent values.
 */
#include "measure/SeriesStats.h"

#include "measure/ValueFormat.h"

#include <algorithm>
#include <cmath>

// Rejects NaN, infinities, zero and negative m; the stats take log m and GradeBands takes ratios,
// so both need m finite and positive.
bool HasSeriesValue(double m)
{
    return std::isfinite(m) && m > 0.0;
}

TSeriesTest MakeSeriesTest(const TMsrResult &result, const TMsrParams &params)
{
    TSeriesTest t;
    t.Readable = true;
    t.StuffIndex = result.StuffIndex;
    t.StuffCoeffs[0] = result.StuffCoeffs[0];
    t.StuffCoeffs[1] = result.StuffCoeffs[1];
    t.AirPenetratResist = params.AirPenetratResist;
    t.WaterResistGrade = params.WaterResistGrade;
    return t;
}

TSeriesLeftOut SeriesLeftOutOf(const TSeriesTest &test)
{
    // Checked first, so an unreadable test is never listed under WithoutM as well.
    if (!test.Readable)
        return TSeriesLeftOut::Unreadable;
    if (!HasSeriesValue(test.AirPenetratResist))
        return TSeriesLeftOut::WithoutM;
    return TSeriesLeftOut::Counted;
}

namespace {

bool SameCoeffs(const TSeriesTest &a, const TSeriesTest &b)
{
    // Bitwise equal values: the coefficients are stored constants of the instrument,
    // never computed, so two tests of one calibration carry the same doubles.
    return a.StuffCoeffs[0] == b.StuffCoeffs[0] && a.StuffCoeffs[1] == b.StuffCoeffs[1];
}

} // namespace

TSeriesStats CalcSeriesStats(std::span<const TSeriesTest> tests)
{
    TSeriesStats s;
    std::vector<const TSeriesTest *> used;
    used.reserve(tests.size());
    // Positions within `tests` are recorded, so a caller can map each left-out test back to its
    // entry.
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const TSeriesTest &t = tests[i];
        switch (SeriesLeftOutOf(t)) {
        case TSeriesLeftOut::Unreadable:
            s.Unreadable.push_back(i);
            break;
        case TSeriesLeftOut::WithoutM:
            s.WithoutM.push_back(i);
            break;
        case TSeriesLeftOut::Counted:
            used.push_back(&t);
            break;
        }
    }
    s.Count = int(used.size());
    // With no counted test, the function returns before any statistic or grade is set.
    if (used.empty())
        return s;

    // Two passes, in long double: the deviations are taken from the finished mean, so
    // that a series of nearly equal values keeps its spread.
    long double sum = 0, logSum = 0;
    // Seeded from the first counted value, so Min and Max are always values of the series.
    s.Min = s.Max = used.front()->AirPenetratResist;
    for (const TSeriesTest *t : used) {
        const double m = t->AirPenetratResist;
        sum += m;
        // Finite because every counted m is above 0; this sum gives the geometric mean.
        logSum += std::log(static_cast<long double>(m));
        s.Min = std::min(s.Min, m);
        s.Max = std::max(s.Max, m);
    }
    const long double n = used.size();
    const long double mean = sum / n;
    s.Mean = double(mean);
    // The mean of values within [Min, Max] stays there, also after rounding.
    s.Mean = std::clamp(s.Mean, s.Min, s.Max);
    // exp of the mean log can land a hair outside the values; three tests of 5.0 may not return
    // exactly 5.0, so the result is clamped too.
    s.GeoMean = std::clamp(double(std::exp(logSum / n)), s.Min, s.Max);
    // Sd and Cv divide by n - 1, so a single test leaves them untouched.
    if (used.size() > 1) {
        long double squares = 0;
        for (const TSeriesTest *t : used) {
            const long double d = t->AirPenetratResist - mean;
            squares += d * d;
        }
        s.Sd = double(std::sqrt(squares / (n - 1)));
        // In percent: m of 10, 12 and 14 gives mean 12, squares 8, Sd 2, Cv 16.7.
        s.Cv = double(100.0L * std::sqrt(squares / (n - 1)) / mean);
    }

    // The grades are taken as each test stores them, not recomputed from m.
    s.MinGrade = s.MaxGrade = used.front()->WaterResistGrade;
    for (const TSeriesTest *t : used) {
        s.MinGrade = std::min(s.MinGrade, t->WaterResistGrade);
        s.MaxGrade = std::max(s.MaxGrade, t->WaterResistGrade);
    }

    const TSeriesTest &first = *used.front();
    // Mixed materials are reported before differing coefficients, so only the first of the two
    // reasons is given.
    for (const TSeriesTest *t : used)
        if (t->StuffIndex != first.StuffIndex) {
            s.NoGrade = TSeriesNoGrade::MixedMaterials;
            return s;
        }
    // Concrete is graded from its table, its coefficients play no part.
    if (first.StuffIndex != 0)
        for (const TSeriesTest *t : used)
            if (!SameCoeffs(*t, first)) {
                s.NoGrade = TSeriesNoGrade::DifferentCoeffs;
                return s;
            }
    // The series is graded at its mean m, not from the grades of its tests.
    s.SeriesGrade = CalcGrade(first.StuffIndex, first.StuffCoeffs, s.Mean);
    s.NoGrade = s.SeriesGrade < 0 ? TSeriesNoGrade::NoGradeOfMean : TSeriesNoGrade::None;
    if (s.NoGrade == TSeriesNoGrade::None)
        s.StuffIndex = first.StuffIndex;
    return s;
}

std::vector<TGradeBand> GradeBands(std::int32_t stuffIndex, const double (&coeffs)[2], double lower,
                                   double upper)
{
    std::vector<TGradeBand> bands;
    // Needs finite positive bounds with lower < upper; anything else gives no bands.
    if (!HasSeriesValue(lower) || !HasSeriesValue(upper) || !(lower < upper))
        return bands;
    const auto grade = [&](double m) { return CalcGrade(stuffIndex, coeffs, m); };
    // Steps fine enough that no band of the rule (a factor of 1.3 at least for
    // concrete) is stepped over; each change of grade is then narrowed down.
    constexpr int kSteps = 512;
    // Geometric steps: from 1 to 256 each step is 2^(8/512), about a factor of 1.011.
    const double ratio = std::pow(upper / lower, 1.0 / kSteps);
    TGradeBand band{lower, lower, grade(lower)};
    double m = lower;
    for (int i = 1; i <= kSteps; ++i) {
        // The last step takes upper itself, so rounding in pow cannot leave the end short.
        const double next = i == kSteps ? upper : lower * std::pow(ratio, i);
        const std::int32_t g = grade(next);
        if (g != band.Grade) {
            double lo = m, hi = next;
            // Bisects at the geometric midpoint down to a relative width of 1e-12, or until no
            // double lies between lo and hi.
            while (hi - lo > 1e-12 * hi) {
                const double mid = std::sqrt(lo * hi);
                if (mid <= lo || mid >= hi)
                    break;
                (grade(mid) == band.Grade ? lo : hi) = mid;
            }
            band.Upper = hi;
            bands.push_back(band);
            // The new band starts exactly where the previous one ended, so the bands join without
            // a gap.
            band = TGradeBand{hi, hi, g};
        }
        m = next;
    }
    band.Upper = upper;
    bands.push_back(band);
    return bands;
}

std::string GetSeriesNoGradeStr(TSeriesNoGrade reason)
{
    switch (reason) {
    case TSeriesNoGrade::None:
        return {};
    case TSeriesNoGrade::NoTests:
        return "Марка не определена: ни у одного испытания нет значения m.";
    case TSeriesNoGrade::MixedMaterials:
        return "Марка не определена: в серии испытания разных материалов.";
    case TSeriesNoGrade::DifferentCoeffs:
        return "Марка не определена: коэффициенты материала различаются между испытаниями.";
    case TSeriesNoGrade::NoGradeOfMean:
        return "Марка не определена: по среднему m марка не вычисляется.";
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

TSeriesStatsTexts GetSeriesStatsTexts(const TSeriesStats &s, std::string_view sep,
                                      std::string_view missing)
{
    const auto m = [&](double v) {
        return std::isnan(v) ? std::string(missing) : GetAirPenetratResistStr(v, sep);
    };
    const auto w = [&](std::int32_t g) {
        return g < 0 ? std::string(missing) : GetWaterResistGradeStr(g);
    };
    TSeriesStatsTexts t;
    t.Count = std::to_string(s.Count);
    t.Mean = m(s.Mean);
    t.Sd = m(s.Sd);
    t.Cv = std::isnan(s.Cv) ? std::string(missing) : FormatFloat("0.0", s.Cv, sep);
    t.Min = m(s.Min);
    t.Max = m(s.Max);
    t.GeoMean = m(s.GeoMean);
    // SeriesGrade is shown only when NoGrade is None; otherwise it can hold a value that is not a
    // grade.
    t.SeriesGrade = s.NoGrade == TSeriesNoGrade::None ? w(s.SeriesGrade) : std::string(missing);
    t.MinGrade = w(s.MinGrade);
    t.MaxGrade = w(s.MaxGrade);
    return t;
}
