// Every reply the download asks for is cut from the fuzzer's input, in order; a reply
// that runs past the input's end comes short, and an exhausted input answers with a
// time-out. The sequence must end with a status, never read or allocate past bounds.
#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"

#include <atomic>
#include <cstring>

namespace {

class TFuzzTransport final : public TUsbTransport
{
public:
    TFuzzTransport(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint32_t UsbTransaction(std::uint32_t, const void *, std::uint32_t, void *reply,
                                 std::uint32_t replyLength, std::uint32_t *transferred,
                                 const std::atomic<bool> *) override
    {
        if (transferred)
            *transferred = 0;
        if (replyLength == 0)
            return 0;
        if (m_offset >= m_size)
            return kUsbStatusTimeout;
        std::memset(reply, 0, replyLength);
        const std::size_t n = std::min<std::size_t>(replyLength, m_size - m_offset);
        std::memcpy(reply, m_data + m_offset, n);
        m_offset += n;
        if (transferred)
            *transferred = std::uint32_t(n);
        return 0;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The decoders on the raw input, whatever its length.
    const std::span<const std::uint8_t> bytes(data, size);
    const TDeviceInfo info = DecodeDeviceInfo(bytes);
    (void)CheckDeviceInfoBounds(info);
    (void)CheckDeviceIdentity(DecodeDeviceName(bytes), info.DataVersion);
    const TResultHeader header = DecodeResultHeader(bytes);
    (void)MeasureDateTimeOf(header);
    if (CheckHeaderBounds(header) == 0 && header.SampleCount <= 4096) {
        TMsrResult result;
        ConvertResult(header, bytes, result);
    }
    int lit = 0;
    for (int row = -1; row <= kScreenRows; ++row)
        for (int column = -1; column <= kScreenColumns; ++column)
            lit += ScreenImagePixel(bytes, column, row);
    (void)lit;

    // The whole sequence, with the input as the instrument's replies. A valid
    // identity is put in front half of the time so the fuzzer reaches the results.
    std::vector<std::uint8_t> stream;
    if (size > 0 && (data[0] & 1)) {
        const std::uint8_t prefix[] = {8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
        stream.assign(prefix, prefix + sizeof prefix);
        stream.insert(stream.end(), data + 1, data + std::min<std::size_t>(size, 5)); // ResultCount
        stream.resize(kDeviceInfoSize, 0);
        const char name[] = "\0QEL-1.0";
        stream.insert(stream.end(), name, name + 8);
        if (size > 5)
            stream.insert(stream.end(), data + 5, data + size);
    } else {
        stream.assign(data, data + size);
    }
    TFuzzTransport transport(stream.data(), stream.size());
    TArrayOfMsrResult results;
    const std::atomic<bool> stop{false};
    const std::uint32_t status = RunDownloadSequence(transport, results, stop, [](int) {});
    if (status == 0) {
        for (const TMsrResult &r : results)
            if (r.Samples.size() != r.SampleCount)
                __builtin_trap();
    }
    return 0;
}
