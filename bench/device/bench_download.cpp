// CPU time of the download worker per result of 3,000 samples: the command sequence,
// reply checks and conversion, with the USB transport replaced by replies held in
// memory (a copy of the reply bytes is all that is left of it).
#include "bench/support/BenchVerdict.h"
#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Samples per result; the header reports this count, and the sample reply holds two bytes each,
// 6,000 in all.
constexpr std::uint32_t kSamples = 3000;
constexpr double kTargetMicroseconds = 50.0;

// Answers each transaction by copying one of four prebuilt buffers chosen by the command alone,
// ignoring the request bytes, and always reports status 0.
class TMemoryInstrument final : public TUsbTransport
{
public:
    explicit TMemoryInstrument(std::uint32_t results) : m_results(results)
    {
        m_info.assign(kDeviceInfoSize, 0);
        m_info[0] = 8;
        m_info[8] = 1;
        m_info[10] = 1; // 65537
        // The result count sits at byte 12 of the device info, in host byte order.
        std::memcpy(&m_info[12], &results, 4);
        m_name.assign({0, 'Q', 'E', 'L', '-', '1', '.', '0'});
        m_header.assign(kResultHeaderSize, 0);
        const std::uint8_t date[6] = {30, 15, 10, 29, 2, 24};
        std::memcpy(m_header.data(), date, 6);
        std::memcpy(&m_header[12], &kSamples, 4);
        const double scale = 0.01;
        std::memcpy(&m_header[48], &scale, 8);
        // Samples are 16-bit little-endian values from 2000 upward, e.g. sample 1000 is 3000,
        // stored as 0xB8 then 0x0B.
        m_samples.resize(2 * kSamples);
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            const std::uint16_t v = std::uint16_t(2000 + i);
            m_samples[2 * i] = std::uint8_t(v);
            m_samples[2 * i + 1] = std::uint8_t(v >> 8);
        }
    }

    // Every result gets the same header and samples. The copy is cut to the caller's buffer, e.g.
    // an 8,192-byte reply buffer receives the 6,000 sample bytes, and an unknown command transfers
    // nothing.
    std::uint32_t UsbTransaction(std::uint32_t command, const void *, std::uint32_t, void *reply,
                                 std::uint32_t replyLength, std::uint32_t *transferred,
                                 const std::atomic<bool> *) override
    {
        const std::vector<std::uint8_t> *source = nullptr;
        switch (command) {
        case GetDeviceInfo:
            source = &m_info;
            break;
        case GetDeviceName:
            source = &m_name;
            break;
        case GetResultHeader:
            source = &m_header;
            break;
        case GetResultSamples:
            source = &m_samples;
            break;
        default:
            break;
        }
        const std::uint32_t n =
            source ? std::min<std::uint32_t>(replyLength, std::uint32_t(source->size())) : 0;
        if (n)
            std::memcpy(reply, source->data(), n);
        if (transferred)
            *transferred = n;
        return 0;
    }

private:
    std::uint32_t m_results;
    std::vector<std::uint8_t> m_info, m_name, m_header, m_samples;
};

// The argument is the result count the device reports; `out` is reused across iterations, and each
// sequence must refill it to exactly that size.
void BM_DownloadPerResult(benchmark::State &state)
{
    const auto results = std::uint32_t(state.range(0));
    TMemoryInstrument instrument(results);
    const std::atomic<bool> stop{false};
    TArrayOfMsrResult out;
    for (auto _ : state) {
        const std::uint32_t status = RunDownloadSequence(instrument, out, stop, [](int) {});
        if (status != 0 || out.size() != results)
            state.SkipWithError("download failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds per result (shown with its unit prefix, e.g. 20u = 20 us).
    state.counters["per_result"] =
        benchmark::Counter(double(results) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The rate: 100 results in each of 50 iterations taking 0.1 s of CPU make 50,000 per second,
    // which per_result inverts to 20 us.
    state.SetItemsProcessed(std::int64_t(results) * state.iterations());
}
BENCHMARK(BM_DownloadPerResult)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figure against its target, measured once more outside the framework.
    TMemoryInstrument instrument(1000);
    const std::atomic<bool> stop{false};
    TArrayOfMsrResult out;
    const std::clock_t start = std::clock();
    int rounds = 0;
    // Runs for at least half a second of CPU and at least three sequences, so short clock ticks do
    // not dominate.
    while (std::clock() - start < CLOCKS_PER_SEC / 2 || rounds < 3) {
        RunDownloadSequence(instrument, out, stop, [](int) {});
        ++rounds;
    }
    // CPU microseconds per result, e.g. 0.6 s over 30 sequences of 1,000 results gives 20 us.
    const double us = double(std::clock() - start) / CLOCKS_PER_SEC * 1e6 / (1000.0 * rounds);
    std::printf("download worker, CPU per result of %u samples: %.1f us (target < %.0f us) %s\n",
                kSamples, us, kTargetMicroseconds, bench::Verdict(us < kTargetMicroseconds));
    // The verdict is only printed; the exit code stays 0.
    return 0;
}
