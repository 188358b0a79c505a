// The stored image of a result: layout, round trip, and what a damaged image does.
#include "measure/MsrResult.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Every field gets a distinct value, so a field written at the wrong offset shows up in the layout
// test. The values sit at the edges of their types: negative integers, unsigned values with the
// top bit set, and floats that are -0.0, denormal, infinite or a NaN with a payload.
TMsrResult sampleRecord()
{
    TMsrResult r;
    r.MeasureDateTime = 46000.53125; // a date with a time of day
    // The layout test expects this field to read 65537 at offset 8.
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = -7;
    r.StuffIndex = 2;
    r.ObjectIndex = -1;
    r.SampleRate = 10;
    r.AuxParam1 = 0xDEADBEEF;
    r.AuxParam2 = 0x80000000;
    r.AtmPressureRaw = 1013;
    r.ResistFactor = 50;
    r.AuxParam3 = 0xFFFFFFFF;
    r.Scale = 0.1;
    r.StuffCoeffs[0] = 1.5;
    // A NaN with a payload must survive unchanged: the image is a raw copy.
    r.StuffCoeffs[1] = std::bit_cast<double>(0x7FF4000000000123ull);
    r.Samples = {20.0f,
                 -0.0f,
                 std::numeric_limits<float>::denorm_min(),
                 std::numeric_limits<float>::infinity(),
                 std::bit_cast<float>(0x7FA00001u),
                 101.325f};
    // The header count is set to match the array (6), so the encoded size follows from both.
    r.SampleCount = std::uint32_t(r.Samples.size());
    return r;
}

// Reads a T at a byte offset with memcpy rather than a cast, so unaligned offsets such as 52 work.
// It has no bounds check, so offset + sizeof(T) must not exceed the image size.
template <typename T> T at(const std::vector<std::uint8_t> &image, std::size_t offset)
{
    T v;
    std::memcpy(&v, image.data() + offset, sizeof v);
    return v;
}

// Compares object representations rather than values: a NaN equals itself when its payload is the
// same, and -0.0 differs from 0.0, unlike ==.
template <typename T> bool sameBits(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Builds a damaged image of totalSize bytes. Up to 80 bytes come from an encoded default record,
// and the rest is 0x5A filler. The count at offset 16 is then overwritten. For example,
// headerOnly(3, 88) claims three samples but leaves room for only two floats after the header.
std::vector<std::uint8_t> headerOnly(std::uint32_t sampleCount, std::size_t totalSize)
{
    std::vector<std::uint8_t> image(totalSize, 0x5A);
    const std::vector<std::uint8_t> header = EncodeMsrImage(TMsrResult{});
    // The min keeps sizes such as 79 or 1 from copying past the end of the buffer.
    std::memcpy(image.data(), header.data(), std::min<std::size_t>(80, totalSize));
    // The 4-byte count occupies bytes 16 to 19, so it is written only when the buffer reaches that
    // far.
    if (totalSize >= 20)
        std::memcpy(image.data() + 16, &sampleCount, 4);
    return image;
}

} // namespace

// These declarations let QTest data columns hold a byte vector and a status.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)
Q_DECLARE_METATYPE(TMsrImageStatus)

class TestMsrImage : public QObject
{
    Q_OBJECT

private slots:
    // The image is an 80-byte header plus 4 bytes per sample, so six samples give 104 bytes.
    void layoutAtFixedOffsets()
    {
        const TMsrResult r = sampleRecord();
        const std::vector<std::uint8_t> image = EncodeMsrImage(r);
        QCOMPARE(image.size(), std::size_t(80 + 4 * 6));
        QCOMPARE(at<double>(image, 0), 46000.53125);
        QCOMPARE(at<std::int32_t>(image, 8), 65537);
        QCOMPARE(at<std::int32_t>(image, 12), -7);
        QCOMPARE(at<std::uint32_t>(image, 16), 6u);
        QCOMPARE(at<std::int32_t>(image, 20), 2);
        QCOMPARE(at<std::int32_t>(image, 24), -1);
        QCOMPARE(at<std::uint32_t>(image, 28), 10u);
        QCOMPARE(at<std::uint32_t>(image, 32), 0xDEADBEEFu);
        QCOMPARE(at<std::uint32_t>(image, 36), 0x80000000u);
        QCOMPARE(at<std::uint32_t>(image, 40), 1013u);
        QCOMPARE(at<std::uint32_t>(image, 44), 50u);
        QCOMPARE(at<std::uint32_t>(image, 48), 0xFFFFFFFFu);
        QCOMPARE(at<double>(image, 52), 0.1);
        QCOMPARE(at<double>(image, 60), 1.5);
        // Read as raw bits because a NaN never compares equal as a double.
        QCOMPARE(at<std::uint64_t>(image, 68), 0x7FF4000000000123ull);
        QCOMPARE(at<std::uint32_t>(image, 76), 0u);
        QCOMPARE(at<float>(image, 80), 20.0f);
        // 100 = 80 + 4 * 5, which is the sixth and last sample.
        QCOMPARE(at<float>(image, 100), 101.325f);
        // Little-endian on disk, whatever reads it later.
        QCOMPARE(image[8], std::uint8_t(0x01));
        // 65537 is 0x00010001, so its little-endian bytes start 01 00 01.
        QCOMPARE(image[9], std::uint8_t(0x00));
        QCOMPARE(image[10], std::uint8_t(0x01));
    }

    void roundTripIsBitForBit()
    {
        const TMsrResult in = sampleRecord();
        const std::vector<std::uint8_t> image = EncodeMsrImage(in);
        TMsrResult out;
        out.Samples = {1.0f, 2.0f}; // stale samples must go
        QCOMPARE(DecodeMsrImage(image, out), TMsrImageStatus::Ok);
        // Bit comparison is used so that a NaN or a signed zero would also count as unchanged.
        QVERIFY(sameBits(in.MeasureDateTime, out.MeasureDateTime));
        QCOMPARE(out.DataVersion, in.DataVersion);
        QCOMPARE(out.MeasureNumber, in.MeasureNumber);
        QCOMPARE(out.SampleCount, in.SampleCount);
        QCOMPARE(out.StuffIndex, in.StuffIndex);
        QCOMPARE(out.ObjectIndex, in.ObjectIndex);
        QCOMPARE(out.SampleRate, in.SampleRate);
        QCOMPARE(out.AuxParam1, in.AuxParam1);
        QCOMPARE(out.AuxParam2, in.AuxParam2);
        QCOMPARE(out.AtmPressureRaw, in.AtmPressureRaw);
        QCOMPARE(out.ResistFactor, in.ResistFactor);
        QCOMPARE(out.AuxParam3, in.AuxParam3);
        QVERIFY(sameBits(in.Scale, out.Scale));
        QVERIFY(sameBits(in.StuffCoeffs, out.StuffCoeffs));
        QCOMPARE(out.Samples.size(), in.Samples.size());
        // The float payload is compared byte for byte, because the -0.0 and NaN samples would not
        // pass a value comparison.
        QVERIFY(std::memcmp(out.Samples.data(), in.Samples.data(), 4 * in.Samples.size()) == 0);
        // Encoding what was decoded gives the same bytes again.
        QVERIFY(EncodeMsrImage(out) == image);
    }

    void headerOnlyImageHasNoSamples()
    {
        TMsrResult r = sampleRecord();
        r.Samples.clear();
        r.SampleCount = 0;
        const std::vector<std::uint8_t> image = EncodeMsrImage(r);
        // With no samples the image is exactly the header.
        QCOMPARE(image.size(), std::size_t(80));
        QCOMPARE(at<std::uint32_t>(image, 76), 0u);
        TMsrResult out;
        out.Samples = {1.0f};
        QCOMPARE(DecodeMsrImage(image, out), TMsrImageStatus::Ok);
        QCOMPARE(out.SampleCount, 0u);
        QVERIFY(out.Samples.empty());
        // The header fields are still decoded when there are no samples.
        QCOMPARE(out.MeasureNumber, -7);
    }

    // The image always agrees with its own header, even for a record whose sample array
    // and count disagree.
    void encoderSizesByHeaderCount()
    {
        TMsrResult r;
        r.SampleCount = 3;
        r.Samples = {1.0f};
        // A count of 3 with one sample gives 80 + 12 = 92 bytes, and the two missing samples are
        // written as zeros.
        std::vector<std::uint8_t> image = EncodeMsrImage(r);
        QCOMPARE(image.size(), std::size_t(92));
        QCOMPARE(at<float>(image, 80), 1.0f);
        QCOMPARE(at<float>(image, 84), 0.0f);
        QCOMPARE(at<float>(image, 88), 0.0f);

        // A count of 1 with three samples writes only the first one, giving 84 bytes. Decoding
        // then yields just {1.0}.
        r.SampleCount = 1;
        r.Samples = {1.0f, 2.0f, 3.0f};
        image = EncodeMsrImage(r);
        QCOMPARE(image.size(), std::size_t(84));
        TMsrResult out;
        QCOMPARE(DecodeMsrImage(image, out), TMsrImageStatus::Ok);
        QCOMPARE(out.Samples, std::vector<float>{1.0f});
    }

    // Each row gives the image, the expected status, and the number of samples left in the output
    // afterwards.
    void damagedImages_data()
    {
        QTest::addColumn<std::vector<std::uint8_t>>("image");
        QTest::addColumn<TMsrImageStatus>("status");
        QTest::addColumn<int>("samples");

        // An empty image gets its own status, distinct from a short one.
        QTest::newRow("empty") << std::vector<std::uint8_t>{} << TMsrImageStatus::Empty << 0;
        QTest::newRow("one byte") << std::vector<std::uint8_t>{0} << TMsrImageStatus::Truncated
                                  << 0;
        // One byte short of the header.
        QTest::newRow("79 bytes") << headerOnly(0, 79) << TMsrImageStatus::Truncated << 0;
        // Three samples need 92 bytes, and 88 bytes hold only two of them.
        QTest::newRow("one sample short")
            << headerOnly(3, 80 + 8) << TMsrImageStatus::Truncated << 0;
        // 91 bytes hold the third sample's first 3 of its 4 bytes.
        QTest::newRow("last sample cut")
            << headerOnly(3, 80 + 11) << TMsrImageStatus::Truncated << 0;
        // A forged count must not make the decoder allocate 16 GiB.
        QTest::newRow("huge count")
            << headerOnly(0xFFFFFFFFu, 84) << TMsrImageStatus::Truncated << 0;
        // In 32-bit arithmetic, 0x40000000 times 4 wraps to 0, which would make the bare header
        // look complete. The row still expects Truncated.
        QTest::newRow("huge count, bare header")
            << headerOnly(0x40000000u, 80) << TMsrImageStatus::Truncated << 0;
        // 80 + 8 = 88 bytes hold both samples, and the 13 bytes after them are not read.
        QTest::newRow("trailing bytes ignored")
            << headerOnly(2, 80 + 8 + 13) << TMsrImageStatus::Ok << 2;
        QTest::newRow("exact") << headerOnly(2, 88) << TMsrImageStatus::Ok << 2;
    }

    // The output starts with three stale samples. Every failing row expects zero afterwards, so a
    // failed decode also clears the samples.
    void damagedImages()
    {
        QFETCH(std::vector<std::uint8_t>, image);
        QFETCH(TMsrImageStatus, status);
        QFETCH(int, samples);
        TMsrResult out;
        out.Samples = {7.0f, 8.0f, 9.0f};
        QCOMPARE(DecodeMsrImage(image, out), status);
        QCOMPARE(out.Samples.size(), std::size_t(samples));
        // The count is checked only on success, because a failed decode gives no count to compare.
        if (status == TMsrImageStatus::Ok)
            QCOMPARE(out.SampleCount, std::uint32_t(samples));
    }
};

// Runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TestMsrImage)
#include "tst_msrimage.moc"
