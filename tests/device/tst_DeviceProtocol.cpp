// The reply codec on plain byte buffers: identity, dates, scaling, screen layout.
#include "device/DeviceProtocol.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

// Copies the bytes of text as they are; zero bytes are kept only where the QByteArray was built
// with an explicit length.
Bytes NameReply(const QByteArray &text)
{
    return Bytes(text.begin(), text.end());
}

// Stores v little-endian, lowest byte first, starting at index 'at'. There is no bounds check, so
// b must already hold at + 4 bytes.
void PutU32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// Stores the double's bit pattern little-endian in 8 bytes. memcpy takes the bits without reading
// the double through an integer pointer.
void PutDouble(Bytes &b, std::size_t at, double d)
{
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

TDateTime At(int y, int mo, int d, int h, int mi, int s)
{
    return EncodeDateTime(y, mo, d, h, mi, s);
}

} // namespace

class TestDeviceProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a name reply, a data version and the status CheckDeviceIdentity must return.
    // The first reply byte is skipped whatever its value, and the rest must match the expected
    // name exactly: letter case, length and a trailing zero all count. Data version 65537 is
    // accepted and 65536 is not.
    void identity_data()
    {
        QTest::addColumn<Bytes>("nameReply");
        QTest::addColumn<quint32>("dataVersion");
        QTest::addColumn<quint32>("status");
        const quint32 ok = 0, wrong = kStatusWrongDevice;
        QTest::newRow("valid") << NameReply(QByteArray("\0QEL-1.0", 8)) << 65537u << ok;
        QTest::newRow("byte 0 is ignored") << NameReply("xQEL-1.0") << 65537u << ok;
        QTest::newRow("no leading byte") << NameReply("QEL-1.0") << 65537u << wrong;
        QTest::newRow("empty (NameLength 0)") << Bytes{} << 65537u << wrong;
        QTest::newRow("one byte") << Bytes{0} << 65537u << wrong;
        QTest::newRow("case differs") << NameReply("\0qel-1.0") << 65537u << wrong;
        QTest::newRow("trailing zero")
            << NameReply(QByteArray("\0QEL-1.0\0", 9)) << 65537u << wrong;
        QTest::newRow("data version 65536")
            << NameReply(QByteArray("\0QEL-1.0", 8)) << 65536u << wrong;
    }
    void identity()
    {
        QFETCH(Bytes, nameReply);
        QFETCH(quint32, dataVersion);
        QFETCH(quint32, status);
        QCOMPARE(CheckDeviceIdentity(DecodeDeviceName(nameReply), dataVersion), status);
    }

    void deviceInfo()
    {
        // 0xAA fills every byte not set below, around the fields at offsets 0 (name length), 8
        // (data version) and 12 (result count).
        Bytes b(kDeviceInfoSize, 0xAA);
        PutU32(b, 0, 8);
        PutU32(b, 8, 65537);
        PutU32(b, 12, 250);
        const TDeviceInfo info = DecodeDeviceInfo(b);
        QCOMPARE(info.NameLength, 8u);
        QCOMPARE(info.DataVersion, 65537u);
        QCOMPARE(info.ResultCount, 250u);
        QCOMPARE(CheckDeviceInfoBounds(info), 0u);
        // A truncated buffer reads as zeros, never beyond its end.
        QCOMPARE(DecodeDeviceInfo(std::span(b.data(), 10)).ResultCount, 0u);
    }

    // Each limit constant is accepted as it is. One more than the limit, in any single field, or a
    // sample count with all bits set, is enough to refuse.
    void bounds_data()
    {
        QTest::addColumn<quint32>("nameLength");
        QTest::addColumn<quint32>("resultCount");
        QTest::addColumn<quint32>("sampleCount");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("limits") << kMaxNameLength << kMaxResultCount << kMaxSampleCount << true;
        QTest::newRow("name") << kMaxNameLength + 1 << 0u << 0u << false;
        QTest::newRow("results") << 8u << kMaxResultCount + 1 << 0u << false;
        QTest::newRow("samples") << 8u << 1u << kMaxSampleCount + 1 << false;
        QTest::newRow("all bits") << 8u << 1u << 0xFFFFFFFFu << false;
    }
    void bounds()
    {
        QFETCH(quint32, nameLength);
        QFETCH(quint32, resultCount);
        QFETCH(quint32, sampleCount);
        QFETCH(bool, accepted);
        TDeviceInfo info;
        info.NameLength = nameLength;
        info.ResultCount = resultCount;
        TResultHeader header;
        header.SampleCount = sampleCount;
        // Both checks return 0 on acceptance, so a row counts as accepted only when the info and
        // the header are both within limits.
        const bool ok = CheckDeviceInfoBounds(info) == 0 && CheckHeaderBounds(header) == 0;
        QCOMPARE(ok, accepted);
    }

    // The header begins with six bytes: second, minute, hour, day, month, and the year minus 2000.
    // Any impossible date or time, including a day past the end of its month or 29 February in a
    // non-leap year, gives the fixed fallback value instead of an error. A year byte of 255 is
    // still valid.
    void dateFallback_data()
    {
        QTest::addColumn<Bytes>("bytes"); // second, minute, hour, day, month, year - 2000
        QTest::addColumn<double>("expected");
        const double fallback = At(2000, 1, 1, 1, 0, 0);
        QTest::newRow("29 Feb 2024") << Bytes{30, 15, 10, 29, 2, 24} << At(2024, 2, 29, 10, 15, 30);
        QTest::newRow("29 Feb 2023") << Bytes{0, 0, 0, 29, 2, 23} << fallback;
        QTest::newRow("month 0") << Bytes{0, 0, 0, 1, 0, 24} << fallback;
        QTest::newRow("month 13") << Bytes{0, 0, 0, 1, 13, 24} << fallback;
        QTest::newRow("day 0") << Bytes{0, 0, 0, 0, 5, 24} << fallback;
        QTest::newRow("31 April") << Bytes{0, 0, 0, 31, 4, 24} << fallback;
        QTest::newRow("hour 24") << Bytes{0, 0, 24, 1, 1, 24} << fallback;
        QTest::newRow("minute 60") << Bytes{0, 60, 0, 1, 1, 24} << fallback;
        QTest::newRow("second 60") << Bytes{60, 0, 0, 1, 1, 24} << fallback;
        QTest::newRow("all 0xFF") << Bytes{255, 255, 255, 255, 255, 255} << fallback;
        QTest::newRow("29 Feb 2000") << Bytes{59, 59, 23, 29, 2, 0} << At(2000, 2, 29, 23, 59, 59);
        QTest::newRow("year 2255") << Bytes{0, 0, 0, 31, 12, 255} << At(2255, 12, 31, 0, 0, 0);
    }
    void dateFallback()
    {
        QFETCH(Bytes, bytes);
        QFETCH(double, expected);
        // The six date bytes go at the start of a full-size header whose other bytes are zero.
        Bytes reply(kResultHeaderSize, 0);
        std::copy(bytes.begin(), bytes.end(), reply.begin());
        QCOMPARE(MeasureDateTimeOf(DecodeResultHeader(reply)), expected);
    }

    void dateEncoding()
    {
        // Day numbers of the program's date type, fixed points of the calendar.
        QCOMPARE(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
        // Whole days count by 1.0 and the time of day is the fraction: adding noon adds 0.5.
        QCOMPARE(EncodeDateTime(2000, 1, 1, 0, 0, 0), 36526.0);
        QCOMPARE(EncodeDateTime(2000, 1, 1, 12, 0, 0), 36526.5);
        QCOMPARE(EncodeDateTime(2024, 2, 29, 0, 0, 0), 45351.0);
    }

    void conversion()
    {
        // The header is laid out as follows: the date in bytes 0-5, bytes 6-7 unused, a signed
        // measure number at 8 (0xFFFFFFFB reads as -5), the sample count at 12, eight 32-bit
        // fields from 16 to 47, and then doubles for the scale at 48 and two coefficients at 56
        // and 64.
        Bytes h(kResultHeaderSize, 0);
        const Bytes date{30, 15, 10, 29, 2, 24};
        std::copy(date.begin(), date.end(), h.begin());
        h[6] = h[7] = 0xEE; // not read
        PutU32(h, 8, std::uint32_t(-5));
        PutU32(h, 12, 3);
        for (int i = 0; i < 8; ++i)
            PutU32(h, 16 + 4 * i, 100u + i);
        PutDouble(h, 48, 0.01);
        PutDouble(h, 56, 1.5);
        PutDouble(h, 64, -0.0123);
        const Bytes samples{0xFF, 0xFF, 0x00, 0x00,
                            0xD0, 0x07, 0x12, 0x34}; // 65535, 0, 2000, extra

        TMsrResult r;
        // Old contents of Samples must be replaced, not appended to. The fourth pair of sample
        // bytes lies past SampleCount 3 and must be ignored.
        r.Samples = {9.f, 9.f, 9.f, 9.f, 9.f};
        ConvertResult(DecodeResultHeader(h), samples, r);
        QCOMPARE(r.MeasureDateTime, At(2024, 2, 29, 10, 15, 30));
        QCOMPARE(r.DataVersion, kMsrDataVersion);
        QCOMPARE(r.MeasureNumber, -5);
        QCOMPARE(r.SampleCount, 3u);
        QCOMPARE(r.StuffIndex, 100);
        QCOMPARE(r.ObjectIndex, 101);
        QCOMPARE(r.SampleRate, 102u);
        QCOMPARE(r.AuxParam1, 103u);
        QCOMPARE(r.AuxParam2, 104u);
        QCOMPARE(r.AtmPressureRaw, 105u);
        QCOMPARE(r.ResistFactor, 106u);
        QCOMPARE(r.AuxParam3, 107u);
        QCOMPARE(r.Scale, 0.01);
        QCOMPARE(r.StuffCoeffs[0], 1.5);
        QCOMPARE(r.StuffCoeffs[1], -0.0123);
        QCOMPARE(r.Samples.size(), std::size_t(3));
        // Raw 65535 times 0.01, formed in double and rounded once to float, equals 655.35f.
        QCOMPARE(r.Samples[0], float(65535 * 0.01));
        QCOMPARE(r.Samples[0], 655.35f);
        QCOMPARE(r.Samples[1], 0.0f);
        QCOMPARE(r.Samples[2], 20.0f);
    }

    void sampleScaling_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("scale");
        QTest::addColumn<float>("expected");
        QTest::newRow("max") << 65535 << 0.01 << 655.35f;
        QTest::newRow("zero") << 0 << 0.01 << 0.0f;
        QTest::newRow("one") << 1 << 0.1 << 0.1f;
        // Formed in double and rounded once: differs from a float product here.
        QTest::newRow("double product") << 12345 << 0.0123 << float(12345 * 0.0123);
        QTest::newRow("negative scale") << 100 << -0.5 << -50.0f;
    }
    void sampleScaling()
    {
        QFETCH(int, raw);
        QFETCH(double, scale);
        QFETCH(float, expected);
        TResultHeader h;
        h.SampleCount = 1;
        h.Scale = scale;
        // The raw value goes in as two little-endian bytes, so raw must fit in 16 bits.
        const Bytes samples{std::uint8_t(raw), std::uint8_t(raw >> 8)};
        TMsrResult r;
        ConvertResult(h, samples, r);
        QCOMPARE(r.Samples.at(0), expected);
    }

    void noSamples()
    {
        TResultHeader h;
        h.SampleCount = 0;
        TMsrResult r;
        r.Samples = {1.f};
        // A zero count with no sample bytes must empty any samples already there.
        ConvertResult(h, {}, r);
        QVERIFY(r.Samples.empty());
    }

    // The screen image is 98 columns wide, and each byte holds eight pixels in one column. Byte i
    // gives column i % 98, and its bit b gives row 8 * (i / 98) + b. For example, byte 98 * 3 + 50
    // with bit 4 (0x10) is column 50, row 28, and the last byte, 783, with bit 7 is column 97, row
    // 63.
    void screenBits_data()
    {
        QTest::addColumn<int>("byteIndex");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("first byte bit 0") << 0 << 0x01 << 0 << 0;
        QTest::newRow("byte 97 bit 7") << 97 << 0x80 << 97 << 7;
        QTest::newRow("byte 98 bit 0") << 98 << 0x01 << 0 << 8;
        QTest::newRow("last byte bit 7") << 783 << 0x80 << 97 << 63;
        QTest::newRow("middle") << 98 * 3 + 50 << 0x10 << 50 << 28;
    }
    void screenBits()
    {
        QFETCH(int, byteIndex);
        QFETCH(int, value);
        QFETCH(int, column);
        QFETCH(int, row);
        Bytes image(kScreenImageSize, 0);
        image[byteIndex] = std::uint8_t(value);
        int set = 0;
        // Counting every set pixel shows that one bit maps to exactly one pixel. Column 98 and row
        // 64 lie just outside the grid and must read as unset, not wrap around.
        for (int y = 0; y < kScreenRows; ++y)
            for (int x = 0; x < kScreenColumns; ++x)
                set += ScreenImagePixel(image, x, y);
        QCOMPARE(set, 1);
        QVERIFY(ScreenImagePixel(image, column, row));
        QVERIFY(!ScreenImagePixel(image, 98, 0));
        QVERIFY(!ScreenImagePixel(image, 0, 64));
    }
};

QTEST_GUILESS_MAIN(TestDeviceProtocol)
#include "tst_DeviceProtocol.moc"
