#pragma once

// One measurement result of the instrument and its stored image (the MEASURE_DATA
// column of a project): 76 bytes of header at fixed little-endian offsets, four zero
// bytes, then SampleCount single-precision samples.

#include "measure/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct TMsrResult
{
    TDateTime MeasureDateTime = 0.0;    // image offset 0
    std::int32_t DataVersion = 0;       // 8
    std::int32_t MeasureNumber = 0;     // 12
    std::uint32_t SampleCount = 0;      // 16
    std::int32_t StuffIndex = 0;        // 20
    std::int32_t ObjectIndex = 0;       // 24
    std::uint32_t SampleRate = 0;       // 28
    std::uint32_t AuxParam1 = 0;        // 32
    std::uint32_t AuxParam2 = 0;        // 36
    std::uint32_t AtmPressureRaw = 0;   // 40
    std::uint32_t ResistFactor = 0;     // 44
    std::uint32_t AuxParam3 = 0;        // 48
    double Scale = 0.0;                 // 52
    double StuffCoeffs[2] = {0.0, 0.0}; // 60, 68
    std::vector<float> Samples;         // absolute pressures in kPa, SampleCount of them
};

using TArrayOfMsrResult = std::vector<TMsrResult>;

// The layout version every result this program creates carries; a project records
// the same value for itself.
constexpr std::int32_t kMsrDataVersion = 65537;

constexpr std::size_t kMsrImageHeaderSize = 80;

// Size of the image of a result with `sampleCount` samples; in 64 bits, so that a
// forged count cannot wrap it where size_t has 32.
constexpr std::uint64_t MsrImageSize(std::uint32_t sampleCount)
{
    return kMsrImageHeaderSize + 4 * std::uint64_t(sampleCount);
}

// The image of `result`: the header fields, four zero bytes, then `Samples`. The
// header's SampleCount is written as stored in the record; the samples written are
// those of `Samples`, and the image is sized for SampleCount of them (missing ones
// are zero, extra ones are not written), so the image is always consistent with its
// header.
std::vector<std::uint8_t> EncodeMsrImage(const TMsrResult &result);

enum class TMsrImageStatus
{
    Ok,
    Empty,     // no bytes at all
    Truncated, // shorter than 80 bytes, or than 80 + 4 * SampleCount bytes
};

// Decodes an image into `result`. The samples are sized from what the image really
// holds, never from SampleCount alone, so a corrupt header cannot make this allocate
// more than the image's own size. On any status other than Ok, `result` has no
// samples and its header fields are unspecified. Bytes past 80 + 4 * SampleCount are
// ignored.
TMsrImageStatus DecodeMsrImage(std::span<const std::uint8_t> image, TMsrResult &result);
