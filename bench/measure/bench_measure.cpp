// Cost of computing and decoding a long result: the main window does both on every
// cursor move, so a 100,000-sample test must stay far below a frame.
#include "measure/MsrResult.h"
#include "measure/ResultParams.h"
#include "measure/ValueFormat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr std::uint32_t kSamples = 100000;

TMsrResult longResult()
{
    TMsrResult r;
    r.DataVersion = kMsrDataVersion;
    r.SampleCount = kSamples;
    r.SampleRate = 10;
    r.AtmPressureRaw = 1013;
    r.Scale = 0.1;
    r.ResistFactor = 50;
    r.Samples.resize(kSamples);
    // A slow recovery that only passes the start rise late, so the search for the
    // start walks most of the curve.
    for (std::uint32_t i = 0; i < kSamples; ++i)
        r.Samples[i] = float(20 + 1.2 * i / kSamples + 0.001 * std::sin(i * 0.01));
    return r;
}

void targetCounter(benchmark::State &state, double targetMs)
{
    state.counters["target_ms"] = targetMs;
}

void BM_CalcResultParams(benchmark::State &state)
{
    const TMsrResult r = longResult();
    for (auto _ : state) {
        TMsrParams p;
        CalcResultParams(r, p);
        benchmark::DoNotOptimize(p);
    }
    targetCounter(state, 0.2);
}
BENCHMARK(BM_CalcResultParams)->Unit(benchmark::kMillisecond);

void BM_DecodeMsrImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> image = EncodeMsrImage(longResult());
    TMsrResult r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeMsrImage(image, r));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}
BENCHMARK(BM_DecodeMsrImage)->Unit(benchmark::kMillisecond);

void BM_EncodeMsrImage(benchmark::State &state)
{
    const TMsrResult r = longResult();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeMsrImage(r));
}
BENCHMARK(BM_EncodeMsrImage)->Unit(benchmark::kMillisecond);

// All texts of one result, as the tables show them after each cursor move.
void BM_ResultTexts(benchmark::State &state)
{
    const TMsrResult r = longResult();
    const TMsrParams p = CalcResultParams(r);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetResultTexts(r, p, ","));
}
BENCHMARK(BM_ResultTexts)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("CalcResultParams on %u samples: target under 0.2 ms (see BM_CalcResultParams)\n",
                kSamples);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
