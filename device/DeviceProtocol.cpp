/*
 * Decodes the instrument's little-endian replies into device-info and result-header records, and
 * bounds-checks and identity-checks them. ConvertResult turns a checked header and its sample
 * bytes into a measurement record. ScreenImagePixel reads a single pixel from a screen image.
 * Every byte reader reads past the end of its buffer as zero, so short replies decode to zeros
 * rather than reading out of bounds.
 */
#include "device/DeviceProtocol.h"

#include "measure/DateTime.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (offset + i < bytes.size())
            v |= std::uint32_t(bytes[offset + i]) << (8 * i);
    return v;
}

double ReadDouble(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (offset + i < bytes.size())
            v |= std::uint64_t(bytes[offset + i]) << (8 * i);
    double d;
    // The eight bytes are the double's bit pattern, copied as they are and not converted from an
    // integer.
    std::memcpy(&d, &v, sizeof d);
    return d;
}

std::uint8_t ReadU8(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return offset < bytes.size() ? bytes[offset] : 0;
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1..12; MeasureDateTimeOf checks that before calling.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

TDeviceInfo DecodeDeviceInfo(std::span<const std::uint8_t> reply)
{
    TDeviceInfo info;
    info.NameLength = ReadU32(reply, 0);
    // Bytes 4..7 of the reply are skipped.
    info.DataVersion = ReadU32(reply, 8);
    info.ResultCount = ReadU32(reply, 12);
    return info;
}

TResultHeader DecodeResultHeader(std::span<const std::uint8_t> reply)
{
    TResultHeader h;
    h.Second = ReadU8(reply, 0);
    h.Minute = ReadU8(reply, 1);
    h.Hour = ReadU8(reply, 2);
    h.Day = ReadU8(reply, 3);
    h.Month = ReadU8(reply, 4);
    h.Year = ReadU8(reply, 5);
    h.MeasureNumber = std::int32_t(ReadU32(reply, 8));
    h.SampleCount = ReadU32(reply, 12);
    for (std::size_t i = 0; i < h.Params.size(); ++i)
        h.Params[i] = ReadU8(reply, 16 + i);
    // The three doubles fill offsets 48..71 and end exactly at kResultHeaderSize.
    h.Scale = ReadDouble(reply, 48);
    h.StuffCoeffs[0] = ReadDouble(reply, 56);
    h.StuffCoeffs[1] = ReadDouble(reply, 64);
    return h;
}

std::string DecodeDeviceName(std::span<const std::uint8_t> reply)
{
    if (reply.size() <= 1)
        return {};
    // Byte 0 is dropped; a reply of "xABC" gives "ABC".
    return std::string(reinterpret_cast<const char *>(reply.data()) + 1, reply.size() - 1);
}

std::uint32_t CheckDeviceIdentity(const std::string &name, std::uint32_t dataVersion)
{
    if (name != kDeviceName || dataVersion != kDeviceDataVersion)
        return kStatusWrongDevice;
    return 0;
}

std::uint32_t CheckDeviceInfoBounds(const TDeviceInfo &info)
{
    return info.NameLength > kMaxNameLength || info.ResultCount > kMaxResultCount
               ? kStatusCountOutOfBounds
               : 0;
}

std::uint32_t CheckHeaderBounds(const TResultHeader &header)
{
    return header.SampleCount > kMaxSampleCount ? kStatusCountOutOfBounds : 0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The time is milliseconds since midnight: 01:00:00 gives 3600000.
    return JoinDateTime({DayOfDate(year, month, day), (hour * 3600 + minute * 60 + second) * 1000});
}

TDateTime MeasureDateTimeOf(const TResultHeader &h)
{
    // A year byte of 0..255 covers 2000..2255.
    const int year = 2000 + h.Year;
    const bool valid = h.Month >= 1 && h.Month <= 12 && h.Day >= 1 &&
                       h.Day <= DaysInMonth(year, h.Month) && h.Hour <= 23 && h.Minute <= 59 &&
                       h.Second <= 59;
    if (!valid)
        return EncodeDateTime(2000, 1, 1, 1, 0, 0);
    return EncodeDateTime(year, h.Month, h.Day, h.Hour, h.Minute, h.Second);
}

void ConvertResult(const TResultHeader &header, std::span<const std::uint8_t> samples,
                   TMsrResult &result)
{
    result.MeasureDateTime = MeasureDateTimeOf(header);
    result.DataVersion = kMsrDataVersion;
    result.MeasureNumber = header.MeasureNumber;
    result.SampleCount = header.SampleCount;

    // The parameter block is copied byte for byte into record offsets 20..51.
    const std::span<const std::uint8_t> p(header.Params);
    // The block is read as eight little-endian 32-bit words at 4-byte steps.
    result.StuffIndex = std::int32_t(ReadU32(p, 0));
    result.ObjectIndex = std::int32_t(ReadU32(p, 4));
    result.SampleRate = ReadU32(p, 8);
    result.AuxParam1 = ReadU32(p, 12);
    result.AuxParam2 = ReadU32(p, 16);
    result.AtmPressureRaw = ReadU32(p, 20);
    result.ResistFactor = ReadU32(p, 24);
    result.AuxParam3 = ReadU32(p, 28);

    result.Scale = header.Scale;
    result.StuffCoeffs[0] = header.StuffCoeffs[0];
    result.StuffCoeffs[1] = header.StuffCoeffs[1];

    // Samples the bytes do not cover stay 0.0f: SampleCount 5 with 7 bytes gives n = 3, so samples
    // 3 and 4 are zero.
    const std::size_t n = std::min<std::size_t>(header.SampleCount, samples.size() / 2);
    // The vector is sized from SampleCount alone, so this count is at most kMaxSampleCount only if
    // CheckHeaderBounds has passed.
    result.Samples.assign(header.SampleCount, 0.0f);
    const double scale = header.Scale;
    const std::uint8_t *raw = samples.data();
    float *out = result.Samples.data();
    for (std::size_t j = 0; j < n; ++j) {
        const unsigned value = unsigned(raw[2 * j]) | (unsigned(raw[2 * j + 1]) << 8);
        // Bytes 0x10 0x27 give 10000, which becomes 100.0 at a scale of 0.01.
        out[j] = float(double(value) * scale);
    }
}

bool ScreenImagePixel(std::span<const std::uint8_t> image, int column, int row)
{
    if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows)
        return false;
    // Column 5, row 19 lies on page 2, so k = 2 * 98 + 5 = 201 and the pixel is bit 3 of that
    // byte.
    const std::size_t k = std::size_t(row / 8) * kScreenColumns + std::size_t(column);
    // An image too short for k reads as an unset pixel.
    return k < image.size() && (image[k] >> (row % 8)) & 1;
}
