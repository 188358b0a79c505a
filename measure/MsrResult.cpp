/*
 * Converts a TMsrResult to and from its stored byte image. One list of header offsets,
 * forEachHeaderField, serves EncodeMsrImage through put and DecodeMsrImage through get, so each
 * offset is written once. The samples are copied raw after the 80-byte header. DecodeMsrImage
 * checks the length twice: once before it reads the header, and again before it sizes the samples.
 */
#include "measure/MsrResult.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Copying native values byte for byte gives the image layout only on a little-endian machine, so
// the build stops elsewhere instead of swapping bytes.
static_assert(std::endian::native == std::endian::little,
              "the stored image is the little-endian layout of the record");
static_assert(sizeof(float) == 4 && sizeof(double) == 8);

namespace {

// memcpy rather than a pointer cast, because offsets such as 52 are not aligned for a double.
template <typename T> void put(std::uint8_t *image, std::size_t offset, const T &value)
{
    std::memcpy(image + offset, &value, sizeof(T));
}

template <typename T> void get(const std::uint8_t *image, std::size_t offset, T &value)
{
    std::memcpy(&value, image + offset, sizeof(T));
}

// The header fields in image order: one list serves both directions.
template <typename Image, typename Record, typename Op>
void forEachHeaderField(Image image, Record &r, Op op)
{
    // The fields are packed with no padding: Scale at 52 follows the 4-byte field at 48, and the
    // last double ends at 76.
    op(image, 0, r.MeasureDateTime);
    op(image, 8, r.DataVersion);
    op(image, 12, r.MeasureNumber);
    op(image, 16, r.SampleCount);
    op(image, 20, r.StuffIndex);
    op(image, 24, r.ObjectIndex);
    op(image, 28, r.SampleRate);
    op(image, 32, r.AuxParam1);
    op(image, 36, r.AuxParam2);
    op(image, 40, r.AtmPressureRaw);
    op(image, 44, r.ResistFactor);
    op(image, 48, r.AuxParam3);
    op(image, 52, r.Scale);
    op(image, 60, r.StuffCoeffs[0]);
    op(image, 68, r.StuffCoeffs[1]);
}

} // namespace

std::vector<std::uint8_t> EncodeMsrImage(const TMsrResult &result)
{
    // Zero-filled, so bytes 76..79 and any samples that Samples lacks stay zero.
    std::vector<std::uint8_t> image(std::size_t(MsrImageSize(result.SampleCount)), 0);
    forEachHeaderField(image.data(), result,
                       [](std::uint8_t *img, std::size_t off, const auto &v) { put(img, off, v); });
    // A record with SampleCount 5 and 3 samples writes 3 and leaves 2 zero; with 7 samples it
    // writes 5.
    const std::size_t n = std::min<std::size_t>(result.SampleCount, result.Samples.size());
    if (n > 0)
        std::memcpy(image.data() + kMsrImageHeaderSize, result.Samples.data(), 4 * n);
    return image;
}

TMsrImageStatus DecodeMsrImage(std::span<const std::uint8_t> image, TMsrResult &result)
{
    // Cleared first, so every early return leaves no samples.
    result.Samples.clear();
    if (image.empty())
        return TMsrImageStatus::Empty;
    // The header must be complete before SampleCount can be read from it.
    if (image.size() < kMsrImageHeaderSize)
        return TMsrImageStatus::Truncated;
    forEachHeaderField(image.data(), result,
                       [](const std::uint8_t *img, std::size_t off, auto &v) { get(img, off, v); });
    // Compared in 64 bits: a count of 0xFFFFFFFF needs 17,179,869,260 bytes and fails here, before
    // resize could allocate.
    if (image.size() < MsrImageSize(result.SampleCount))
        return TMsrImageStatus::Truncated;
    result.Samples.resize(result.SampleCount);
    if (result.SampleCount > 0)
        std::memcpy(result.Samples.data(), image.data() + kMsrImageHeaderSize,
                    4 * std::size_t(result.SampleCount));
    return TMsrImageStatus::Ok;
}
