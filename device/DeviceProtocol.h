#pragma once

// The instrument's command protocol: the replies as bytes in, records out. Nothing
// here touches USB, so every decoder can be tested and fuzzed on plain buffers.

#include "measure/MsrResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Command codes; each request is the code alone, 4 bytes little-endian.
enum TDeviceCommand : std::uint32_t
{
    GetDeviceInfo = 1,
    GetDeviceName = 2,
    StartResultRead = 3,
    GetResultHeader = 4,
    GetResultSamples = 5,
    GetScreenImage = 6,
};

constexpr std::uint32_t kDeviceInfoSize = 20;
// The bytes of that reply the program reads (bytes 16..19 are not used): a shorter
// reply is incomplete, a longer one is fine even without the rest.
constexpr std::uint32_t kDeviceInfoReadSize = 16;
constexpr std::uint32_t kResultHeaderSize = 72;
constexpr std::uint32_t kScreenImageSize = 784;
constexpr int kScreenColumns = 98;
constexpr int kScreenRows = 64;

constexpr char kDeviceName[] = "QEL-1.0";
constexpr std::uint32_t kDeviceDataVersion = 65537;

// Statuses of the protocol layer (the link layer's are in USB.h).
constexpr std::uint32_t kStatusWrongDevice = 0x70000001;
// The instrument announced a name, result or sample count beyond any real instrument.
constexpr std::uint32_t kStatusCountOutOfBounds = 0x70000002;
// A reply to command 1, 2, 4 or 5 came shorter than asked.
constexpr std::uint32_t kStatusShortReply = 0x70000003;
// Memory ran out while the results were being stored.
constexpr std::uint32_t kStatusOutOfMemory = 0x70000004;

// Counts the instrument reports are checked against these before any buffer is sized
// from them. A real instrument stays far below each.
constexpr std::uint32_t kMaxNameLength = 64;
constexpr std::uint32_t kMaxResultCount = 100000;
constexpr std::uint32_t kMaxSampleCount = 1000000;

// Reply to command 1.
struct TDeviceInfo
{
    std::uint32_t NameLength = 0;
    std::uint32_t DataVersion = 0;
    std::uint32_t ResultCount = 0;
};

// Reply to command 4.
struct TResultHeader
{
    std::uint8_t Second = 0, Minute = 0, Hour = 0, Day = 0, Month = 0, Year = 0; // year - 2000
    std::int32_t MeasureNumber = 0;
    std::uint32_t SampleCount = 0;
    std::array<std::uint8_t, 32> Params{}; // record offsets 20..51, byte for byte
    double Scale = 0.0;
    double StuffCoeffs[2] = {0.0, 0.0};
};

// Both decoders read only the first kDeviceInfoSize / kResultHeaderSize bytes and
// treat missing bytes as zero.
TDeviceInfo DecodeDeviceInfo(std::span<const std::uint8_t> reply);
TResultHeader DecodeResultHeader(std::span<const std::uint8_t> reply);

// The name in a reply to command 2: bytes 1..n-1 (byte 0 is not part of it), one
// Latin-1 character per byte; empty for replies of 0 or 1 byte.
std::string DecodeDeviceName(std::span<const std::uint8_t> reply);

// 0 when the name and the data version are those of the instrument this program
// reads, kStatusWrongDevice otherwise.
std::uint32_t CheckDeviceIdentity(const std::string &name, std::uint32_t dataVersion);

// 0 when every count can be trusted to size a buffer, kStatusCountOutOfBounds otherwise.
std::uint32_t CheckDeviceInfoBounds(const TDeviceInfo &info);
std::uint32_t CheckHeaderBounds(const TResultHeader &header);

// The date of a header, or 1 January 2000 01:00:00 when its bytes are no valid date
// and time.
TDateTime MeasureDateTimeOf(const TResultHeader &header);

// The TDateTime of a civil date and time (not validated): the day and the seconds
// joined as every other date-time is (JoinDateTime).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);

// One downloaded result: the header's fields and the samples (2 bytes each, little
// endian, header.SampleCount of them; `samples` must hold at least that many bytes)
// scaled to kPa.
void ConvertResult(const TResultHeader &header, std::span<const std::uint8_t> samples,
                   TMsrResult &result);

// Pixel (column 0..97, row 0..63, from the top) of a 784-byte screen image: byte k
// holds column k mod 98 of the 8-row page k div 98, bit b is row 8 * page + b.
bool ScreenImagePixel(std::span<const std::uint8_t> image, int column, int row);
