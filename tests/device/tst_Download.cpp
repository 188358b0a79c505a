// The whole download through the real libusb path against the virtual instrument:
// progress, identity, faults at every command, cancel, stale replies, hot-plug.
#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"
#include "device/USB.h"
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>

#include <memory>

namespace {

TScenarioResult MakeResult(int number, std::size_t samples)
{
    TScenarioResult r;
    r.Date = {30, 15, 10, 29, 2, 24};
    r.Number = number;
    r.Stuff = 1;
    r.Object = 3;
    r.Rate = 10;
    r.Scale = 0.01;
    r.Coeffs = {1.5, -0.0123};
    for (std::size_t i = 0; i < samples; ++i)
        r.Samples.push_back(std::uint16_t(2000 + 10 * i + number));
    return r;
}

TScenario WithResults(int count, std::size_t samples = 20)
{
    TScenario s;
    for (int i = 0; i < count; ++i)
        s.Results.push_back(MakeResult(i + 1, samples));
    return s;
}

// How many result headers the instrument has been asked for.
int HeadersAsked(const TVirtualInstrument &vi)
{
    const std::vector<std::uint32_t> sent = vi.Commands();
    return int(std::count(sent.begin(), sent.end(), std::uint32_t(GetResultHeader)));
}

struct Outcome
{
    bool success = false;
    std::uint32_t status = 0;
    QList<int> progress;
    TArrayOfMsrResult results;
};

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

    // Created before any libusb context, as umockdev needs.
    TVirtualUsbBus m_bus;

    std::unique_ptr<TVirtualInstrument> Plug(TScenario scenario)
    {
        auto vi = std::make_unique<TVirtualInstrument>(m_bus, std::move(scenario));
        vi->Start();
        return vi;
    }

    static Outcome Download(TUsbLink &link)
    {
        Outcome o;
        TDownloadSession session(link);
        connect(&session, &TDownloadSession::GaugeChanged, &session,
                [&o](int percent) { o.progress << percent; });
        session.RunDownloadThread(o.results);
        if (!QTest::qWaitFor([&] { return session.IsClosed(); }, 60000))
            qWarning("download did not end");
        session.EndDownload();
        o.success = session.Success();
        o.status = session.Status();
        return o;
    }

private slots:
    void initTestCase() { QVERIFY2(m_bus.IsValid(), "run under the umockdev preload"); }

    void progressSequences_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("progress");
        QList<int> all;
        for (int p = 0; p < 100; ++p)
            all << p;
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("one") << 1 << QList<int>{0};
        QTest::newRow("three") << 3 << QList<int>{0, 33, 66};
        QTest::newRow("250") << 250 << all;
    }
    void progressSequences()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, progress);
        auto vi = Plug(WithResults(count, count > 10 ? 4 : 300));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QVERIFY(link.IsDeviceAttached());

        const Outcome o = Download(link);
        QVERIFY(o.success);
        QCOMPARE(o.status, 0u);
        QCOMPARE(o.progress, progress);
        QCOMPARE(int(o.results.size()), count);
        const std::vector<std::uint32_t> commands = vi->Commands();
        QCOMPARE(commands.size(), count == 0 ? std::size_t(2) : std::size_t(3 + 2 * count));
        if (count == 0)
            return;
        // The last result arrived whole and in order.
        const TMsrResult &last = o.results.back();
        QCOMPARE(last.MeasureNumber, count);
        QCOMPARE(last.MeasureDateTime, EncodeDateTime(2024, 2, 29, 10, 15, 30));
        QCOMPARE(last.DataVersion, kMsrDataVersion);
        QCOMPARE(last.ObjectIndex, 3);
        QCOMPARE(last.StuffCoeffs[1], -0.0123);
        QCOMPARE(last.Samples.size(), std::size_t(last.SampleCount));
        const std::size_t n = last.Samples.size() - 1;
        QCOMPARE(last.Samples[n], float(double(2000 + 10 * n + count) * 0.01));
    }

    void wrongInstrument_data()
    {
        QTest::addColumn<QByteArray>("nameReply");
        QTest::addColumn<quint32>("dataVersion");
        QTest::addColumn<QList<quint32>>("commands");
        QTest::newRow("other name") << QByteArray("\0QEL-2.0", 8) << 65537u << QList<quint32>{1, 2};
        QTest::newRow("no leading byte") << QByteArray("QEL-1.0") << 65537u << QList<quint32>{1, 2};
        QTest::newRow("data version")
            << QByteArray("\0QEL-1.0", 8) << 65536u << QList<quint32>{1, 2};
        QTest::newRow("no name") << QByteArray() << 65537u << QList<quint32>{1};
    }
    void wrongInstrument()
    {
        QFETCH(QByteArray, nameReply);
        QFETCH(quint32, dataVersion);
        QFETCH(QList<quint32>, commands);
        TScenario s = WithResults(3);
        s.NameReply = nameReply;
        s.NameLength = std::uint32_t(nameReply.size());
        s.DataVersion = dataVersion;
        auto vi = Plug(s);
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        const Outcome o = Download(link);
        QVERIFY(!o.success);
        QCOMPARE(o.status, kStatusWrongDevice);
        QVERIFY(o.results.empty());
        const std::vector<std::uint32_t> sent = vi->Commands();
        QCOMPARE(QList<quint32>(sent.begin(), sent.end()), commands);
    }

    void countsOutOfBounds_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("commandsSent");
        QTest::newRow("name length") << 0 << 1;
        QTest::newRow("result count") << 1 << 2;
        QTest::newRow("sample count") << 2 << 4; // 1, 2, 3, then the header
    }
    void countsOutOfBounds()
    {
        QFETCH(int, which);
        QFETCH(int, commandsSent);
        TScenario s = WithResults(2);
        if (which == 0)
            s.NameLength = kMaxNameLength + 1;
        else if (which == 1)
            s.Results.resize(kMaxResultCount + 1);
        else
            s.Results[0].Samples.resize(kMaxSampleCount + 1);
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        const Outcome o = Download(link);
        QVERIFY(!o.success);
        QCOMPARE(o.status, kStatusCountOutOfBounds);
        QVERIFY(o.results.empty());
        QCOMPARE(int(vi->Commands().size()), commandsSent);
    }

    // One fault at one command of a 10-result download; each ends the download with
    // its status and no results. Time-outs cost 2 s each, so they are tried at the
    // commands that differ (first, middle, last result), the others everywhere.
    void faults_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("status");
        struct Point
        {
            int command, occurrence;
        };
        std::vector<Point> every{{1, 1}, {2, 1}, {3, 1}};
        for (int i = 1; i <= 10; ++i) {
            every.push_back({4, i});
            every.push_back({5, i});
        }
        for (const Point &p : every) {
            QTest::addRow("unplug at %d#%d", p.command, p.occurrence)
                << p.command << p.occurrence << int(TFaultKind::Unplug) << kUsbStatusNoDevice;
            if (p.command != 3)
                QTest::addRow("short at %d#%d", p.command, p.occurrence)
                    << p.command << p.occurrence << int(TFaultKind::Short) << kStatusShortReply;
        }
        for (const Point &p :
             std::vector<Point>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 6}, {5, 1}, {5, 10}})
            QTest::addRow("timeout at %d#%d", p.command, p.occurrence)
                << p.command << p.occurrence << int(TFaultKind::Timeout) << kUsbStatusTimeout;
    }
    void faults()
    {
        QFETCH(int, command);
        QFETCH(int, occurrence);
        QFETCH(int, kind);
        QFETCH(quint32, status);
        TScenario s = WithResults(10, 100);
        s.Faults.push_back({std::uint32_t(command), std::uint32_t(occurrence), TFaultKind(kind)});
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        const Outcome o = Download(link);
        QVERIFY(!o.success);
        QCOMPARE(o.status, status);
        QVERIFY(o.results.empty());
        if (TFaultKind(kind) == TFaultKind::Unplug)
            QTRY_VERIFY_WITH_TIMEOUT(!link.IsDeviceAttached(), 3000);
    }

    // Of command 1's 20-byte reply only bytes 0..15 are read: a reply that stops after
    // them is whole enough, one byte less is short.
    void deviceInfoNeedsOnlyTheBytesItReads_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<quint32>("status");
        QTest::newRow("20 bytes") << 20 << 0u;
        QTest::newRow("16 bytes") << 16 << 0u;
        QTest::newRow("15 bytes") << 15 << kStatusShortReply;
        QTest::newRow("12 bytes") << 12 << kStatusShortReply;
    }
    void deviceInfoNeedsOnlyTheBytesItReads()
    {
        QFETCH(int, length);
        QFETCH(quint32, status);
        TScenario s = WithResults(2);
        s.Faults.push_back({GetDeviceInfo, 1, TFaultKind::Short, std::uint32_t(length)});
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        const Outcome o = Download(link);
        QCOMPARE(o.status, status);
        QCOMPARE(o.success, status == 0);
        QCOMPARE(int(o.results.size()), status == 0 ? 2 : 0);
    }

    // "Отмена" while results come: the stop request ends the sequence (-1). While the
    // worker waits for a reply that never comes, the transfer ends with its time-out
    // within the wait, and that failure is the worker's own status.
    void cancel_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("results coming") << false;
        QTest::newRow("waiting for a reply") << true;
    }
    void cancel()
    {
        QFETCH(bool, stuck);
        TScenario s = WithResults(200, 100);
        s.ReplyDelayMs = 20;
        if (stuck)
            s.Faults.push_back({4, 3, TFaultKind::Timeout});
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);

        TArrayOfMsrResult results;
        TDownloadSession session(link);
        session.RunDownloadThread(results);
        QVERIFY(QTest::qWaitFor([&] { return session.Gauge() >= 1; }, 10000));
        if (stuck) // inside the 2 s wait for the third header
            QTRY_VERIFY_WITH_TIMEOUT(HeadersAsked(*vi) == 3 && vi->ReadsWaiting() > 0, 10000);
        session.Cancel();
        QVERIFY(session.IsClosed());
        QElapsedTimer timer;
        timer.start();
        session.EndDownload();
        QVERIFY2(timer.elapsed() < kDownloadEndWaitMs,
                 qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!session.Success());
        QCOMPARE(session.Status(), stuck ? kUsbStatusTimeout : kDownloadStatusNotEnded);
        QVERIFY(results.empty());
    }

    // A late answer leaves the link unsettled, so the next download starts by waiting
    // for a quiet endpoint; "Отмена" during that wait ends it after the read under way
    // (at most the one-second quiet read), not after the whole drain.
    void cancelDuringTheDrain()
    {
        TScenario s = WithResults(3, 50);
        s.Faults.push_back({GetResultHeader, 2, TFaultKind::Late});
        s.ReplyDelayMs = 0;
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QCOMPARE(Download(link).status, kUsbStatusTimeout);

        TArrayOfMsrResult results;
        TDownloadSession session(link);
        QCOMPARE(vi->ReadsWaiting(), 0);
        session.RunDownloadThread(results);
        // Inside the drain's quiet read.
        QTRY_VERIFY_WITH_TIMEOUT(vi->ReadsWaiting() > 0, 10000);
        session.Cancel();
        QElapsedTimer timer;
        timer.start();
        session.EndDownload();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!session.Success());
        QCOMPARE(session.Status(), kDownloadStatusNotEnded);
        // No command of the cancelled download reached the instrument.
        const std::vector<std::uint32_t> sent = vi->Commands();
        QCOMPARE(std::count(sent.begin(), sent.end(), std::uint32_t(GetDeviceInfo)), 1);
    }

    // The worker has ended with success, but its message is still queued when the user
    // cancels: for the user the download did not succeed, so nothing of it is kept.
    void cancelAfterWorkerSucceeded()
    {
        auto vi = Plug(WithResults(1, 2));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);

        TArrayOfMsrResult results;
        TDownloadSession session(link);
        session.RunDownloadThread(results);
        // No event processing here, so the worker's end stays queued.
        QVERIFY(session.WaitForWorker(30000));
        session.Cancel();
        session.EndDownload();
        QVERIFY(!session.Success());
        QCOMPARE(session.Status(), 0u); // the worker had finished before the cancel
        QVERIFY(results.empty());
    }

    // An answer that comes after its time-out must not answer the next download.
    void lateReply()
    {
        TScenario s = WithResults(3, 50);
        s.Faults.push_back({4, 2, TFaultKind::Late});
        auto vi = Plug(std::move(s));
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        const Outcome first = Download(link);
        QCOMPARE(first.status, kUsbStatusTimeout);
        const Outcome second = Download(link);
        QCOMPARE(second.status, 0u);
        QCOMPARE(int(second.results.size()), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(second.results[i].MeasureNumber, i + 1);
            QCOMPARE(second.results[i].SampleCount, 50u);
            QCOMPARE(second.results[i].Samples[49], float(double(2000 + 490 + i + 1) * 0.01));
        }
    }

    void hotPlug()
    {
        TScenario absent;
        absent.Attached = false;
        auto first = Plug(absent);
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QVERIFY(!link.IsDeviceAttached());
        std::uint8_t info[kDeviceInfoSize];
        QCOMPARE(link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info),
                 kUsbStatusNoDevice);

        first->Plug();
        QTRY_VERIFY_WITH_TIMEOUT(link.IsDeviceAttached(), 5000);

        // A second instrument is refused: commands keep going to the first.
        auto second = Plug(TScenario{});
        QTRY_COMPARE_WITH_TIMEOUT(link.InstrumentsPresent(), 2, 5000);
        QCOMPARE(link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info), 0u);
        QCOMPARE(first->Commands().size(), std::size_t(1));
        QVERIFY(second->Commands().empty());

        // Pulling out the second one does not disturb the first.
        second->Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(link.InstrumentsPresent(), 1, 5000);
        QVERIFY(link.IsDeviceAttached());
        QCOMPARE(link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info), 0u);
        QCOMPARE(first->Commands().size(), std::size_t(2));

        first->Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsDeviceAttached(), 5000);
        QCOMPARE(link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info),
                 kUsbStatusNoDevice);
    }

    // With two instruments present, pulling out the held one lets the link take the
    // other, as a user who swaps instruments expects.
    void takesOverRemainingInstrument()
    {
        auto first = Plug(TScenario{});
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QVERIFY(link.IsDeviceAttached());
        auto second = Plug(TScenario{});
        QTRY_COMPARE_WITH_TIMEOUT(link.InstrumentsPresent(), 2, 5000);
        first->Unplug();
        std::uint8_t info[kDeviceInfoSize];
        QTRY_VERIFY_WITH_TIMEOUT(
            link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info) == 0, 5000);
        QVERIFY(first->Commands().empty());
        QVERIFY(!second->Commands().empty());
    }

    // The scenario's own timeline: plugged in and pulled out by the clock.
    void timeline()
    {
        TScenario s;
        s.Attached = false;
        s.PlugAfterMs = 200;
        s.UnplugAfterMs = 1200;
        auto vi = Plug(s);
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QVERIFY(!link.IsDeviceAttached());
        QTRY_VERIFY_WITH_TIMEOUT(link.IsDeviceAttached(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsDeviceAttached(), 5000);
    }

    void transactions()
    {
        TScenario s;
        for (std::size_t i = 0; i < s.Screen.size(); ++i)
            s.Screen[i] = std::uint8_t(i * 7);
        auto vi = Plug(s);
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);

        // A request is the code and at most 60 payload bytes; no reply, no read.
        std::uint8_t payload[100] = {};
        QCOMPARE(link.UsbTransaction(StartResultRead, payload, sizeof payload, nullptr, 0), 0u);
        QCOMPARE(link.UsbTransaction(StartResultRead, nullptr, 0, nullptr, 0), 0u);
        QCOMPARE(vi->RequestSizes(), (std::vector<int>{64, 4}));
        QCOMPARE(vi->Commands(), (std::vector<std::uint32_t>{3, 3}));

        // The screen image spans many packets and arrives whole, over a dirty buffer.
        std::vector<std::uint8_t> image(kScreenImageSize, 0xEE);
        std::uint32_t got = 0;
        QCOMPARE(
            link.UsbTransaction(GetScreenImage, nullptr, 0, image.data(), kScreenImageSize, &got),
            0u);
        QCOMPARE(got, kScreenImageSize);
        QVERIFY(std::equal(image.begin(), image.end(), s.Screen.begin()));

        // A short reply leaves zeros behind it, never what the buffer held before.
        TScenario shortScreen = s;
        shortScreen.Faults.push_back({GetScreenImage, 1, TFaultKind::Short});
        vi.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsDeviceAttached(), 5000);
        auto vi2 = Plug(shortScreen);
        QTRY_VERIFY_WITH_TIMEOUT(link.IsDeviceAttached(), 5000);
        QCOMPARE(
            link.UsbTransaction(GetScreenImage, nullptr, 0, image.data(), kScreenImageSize, &got),
            0u);
        QCOMPARE(got, kScreenImageSize / 2);
        QVERIFY(std::all_of(image.begin() + kScreenImageSize / 2, image.end(),
                            [](std::uint8_t b) { return b == 0; }));
    }

    void openAndClose()
    {
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        QCOMPARE(link.UsbOpen(), 0u); // a second open changes nothing
        link.UsbClose();
        link.UsbClose();
        QVERIFY(!link.IsDeviceAttached());
        std::uint8_t info[kDeviceInfoSize];
        QCOMPARE(link.UsbTransaction(GetDeviceInfo, nullptr, 0, info, sizeof info),
                 kUsbStatusNoDevice);
        // Reopening finds an instrument that is already there.
        auto vi = Plug(TScenario{});
        QCOMPARE(link.UsbOpen(), 0u);
        QVERIFY(link.IsDeviceAttached());
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_Download.moc"
