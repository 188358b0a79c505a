#pragma once

// Synthetic results for the tests, the benchmarks and the screenshot tool: a header as
// the instrument writes it, the samples drawn from a curve.
//
//     TMsrResult r = TSyntheticResult(when, 7).Rate(10).Scale(0.01).Samples(600, curve);

#include "measure/MsrResult.h"

#include <cstdint>

class TSyntheticResult
{
public:
    // A result of `when` numbered `number`, with the layout version every stored result
    // carries; every other header field 0 until set.
    TSyntheticResult(TDateTime when, int number)
    {
        m_result.MeasureDateTime = when;
        m_result.DataVersion = kMsrDataVersion;
        m_result.MeasureNumber = number;
    }

    TSyntheticResult &Stuff(std::int32_t index)
    {
        m_result.StuffIndex = index;
        return *this;
    }
    TSyntheticResult &Coeffs(double first, double second)
    {
        m_result.StuffCoeffs[0] = first;
        m_result.StuffCoeffs[1] = second;
        return *this;
    }
    TSyntheticResult &Object(std::int32_t index)
    {
        m_result.ObjectIndex = index;
        return *this;
    }
    TSyntheticResult &Rate(std::uint32_t samplesPerSecond)
    {
        m_result.SampleRate = samplesPerSecond;
        return *this;
    }
    TSyntheticResult &Atmosphere(std::uint32_t raw)
    {
        m_result.AtmPressureRaw = raw;
        return *this;
    }
    TSyntheticResult &Factor(std::uint32_t resistFactor)
    {
        m_result.ResistFactor = resistFactor;
        return *this;
    }
    TSyntheticResult &Scale(double scale)
    {
        m_result.Scale = scale;
        return *this;
    }

    // The result without samples (SampleCount 0).
    TMsrResult Result() const { return m_result; }
    // The result with `count` samples, sample i being `curve(i)`.
    template <typename TCurve> TMsrResult Samples(std::uint32_t count, TCurve curve) const
    {
        TMsrResult r = m_result;
        r.SampleCount = count;
        r.Samples.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            r.Samples[i] = float(curve(i));
        return r;
    }

private:
    TMsrResult m_result;
};
