#include "measure/ResultParams.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long double kStartRise = 1.0L; // kPa above the first sample
constexpr std::uint32_t kSettlingSeconds = 5;
// Held in extended precision as the instrument's method does: the last bits of m
// depend on it.
constexpr long double kResistMethodFactor = 0.423L;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void CalcResultParams(const TMsrResult &result, TMsrParams &params)
{
    params = TMsrParams{};
    const float *p = result.Samples.data();
    // A record built in memory may hold fewer samples than its header claims; never
    // read past the ones it has.
    const std::uint32_t n =
        std::uint32_t(std::min<std::size_t>(result.SampleCount, result.Samples.size()));
    const std::uint32_t f = result.SampleRate;

    double m = NaN;
    if (n > 0) {
        std::uint32_t s = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (static_cast<long double>(p[i]) - p[0] > kStartRise) {
                s = i;
                break;
            }
        }
        // Unsigned 32-bit like the instrument's counters; a wrapped sum is still < n.
        const std::uint32_t settled = s + kSettlingSeconds * f;
        if (settled < n)
            s = settled;

        const long double pa = static_cast<long double>(result.AtmPressureRaw) * result.Scale;
        const double dStart = static_cast<double>(pa - p[s]);
        const double dEnd = static_cast<double>(pa - p[n - 1]);
        if (dEnd != 0.0 && !std::isnan(dEnd)) {
            const double r = static_cast<double>(static_cast<long double>(dStart) / dEnd);
            if (r > 0.0) {
                const double k = static_cast<double>(std::log(static_cast<long double>(r)) *
                                                     kResistMethodFactor * result.ResistFactor * f);
                if (k != 0.0 && !std::isnan(k)) {
                    const std::uint32_t span = n - 1 - s;
                    m = static_cast<double>(static_cast<long double>(span) / k);
                }
            }
        }
    }
    params.AirPenetratResist = m;
    if (!std::isnan(m) && m > 0.0)
        params.AirPermeability = static_cast<double>(1.0L / m);
    params.WaterResistGrade = CalcGrade(result.StuffIndex, result.StuffCoeffs, m);
}

std::int32_t CalcGrade(std::int32_t stuffIndex, const double (&stuffCoeffs)[2], double m)
{
    return stuffIndex == 0 ? CalcConcreteGrade(m) : CalcStuffGrade(stuffCoeffs, m);
}

TMsrParams CalcResultParams(const TMsrResult &result)
{
    TMsrParams params;
    CalcResultParams(result, params);
    return params;
}

std::int32_t CalcConcreteGrade(double m)
{
    if (std::isnan(m) || m <= 0.0)
        return -1;
    for (std::size_t j = 1; j < GradeThresholds.size(); ++j) {
        if (m < GradeThresholds[j])
            return std::int32_t(2 * j);
    }
    return 20;
}

std::int32_t CalcStuffGrade(const double (&stuffCoeffs)[2], double m)
{
    if (std::isnan(m) || m <= 0.0)
        return -1;
    const double x =
        static_cast<double>(stuffCoeffs[0] + static_cast<long double>(stuffCoeffs[1]) *
                                                 std::log10(static_cast<long double>(m)));
    if (!(x >= 1.0))
        return 0;
    // Coefficients come from the stored image; a value past the grade range (or an
    // infinite one) has no grade rather than an undefined integer conversion.
    if (!(x < 2147483647.0))
        return -1;
    std::int32_t g = static_cast<std::int32_t>(x);
    if (g % 2 != 0)
        ++g;
    return g;
}

double CalcAtmPressure(const TMsrResult &result)
{
    return static_cast<double>(static_cast<long double>(result.AtmPressureRaw) * result.Scale);
}

bool IsValidStuffIndex(std::int32_t index)
{
    return static_cast<std::uint32_t>(index) < StuffNames.size();
}

bool IsValidObjectIndex(std::int32_t index)
{
    return static_cast<std::uint32_t>(index) < ObjectNames.size();
}

std::string GetStuffName(std::int32_t index)
{
    return IsValidStuffIndex(index) ? std::string(StuffNames[std::uint32_t(index)]) : "?";
}

std::string GetObjectName(std::int32_t index)
{
    return IsValidObjectIndex(index) ? std::string(ObjectNames[std::uint32_t(index)]) : "?";
}
