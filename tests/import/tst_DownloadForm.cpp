// The download window over the real link and the virtual instrument.
#include "app/import/DownloadForm.h"
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Drives TDownloadForm against a virtual instrument on the shared m_bus; each slot starts its own
// instrument and link, so the bus is the only state the slots share.
class TestDownloadForm : public QObject
{
    Q_OBJECT

    TVirtualUsbBus m_bus;

    // Gives `count` results numbered from 1, each holding 100 samples of 3000, with every reply
    // delayed by delayMs; WithResults(3, 0) yields results 1, 2 and 3 with no delay.
    static TScenario WithResults(int count, int delayMs)
    {
        TScenario s;
        s.ReplyDelayMs = delayMs;
        for (int i = 0; i < count; ++i) {
            TScenarioResult r;
            r.Number = i + 1;
            r.Samples.assign(100, std::uint16_t(3000));
            s.Results.push_back(r);
        }
        return s;
    }

private slots:
    // Every other slot needs a valid bus, so a failure here reports the hint about the umockdev
    // preload.
    void initTestCase() { QVERIFY2(m_bus.IsValid(), "run under the umockdev preload"); }

    void closesItselfOnSuccess()
    {
        TVirtualInstrument vi(m_bus, WithResults(3, 0));
        vi.Start();
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);

        TArrayOfMsrResult results;
        TDownloadForm form(link);
        QCOMPARE(form.windowTitle(), QStringLiteral("Чтение из прибора"));
        QCOMPARE(form.CancelButton->text(), QStringLiteral("Отмена"));
        QCOMPARE(form.DownloadGauge->value(), 0);
        // The worker starts before exec, so its progress and end messages are handled once the
        // modal loop runs.
        form.RunDownloadThread(results);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If the download hangs, the watchdog rejects the form after 20 s so exec returns; the
        // isActive check then shows the form closed itself before that.
        connect(&watchdog, &QTimer::timeout, &form, &QDialog::reject);
        watchdog.start(20000);
        const int code = form.exec();
        // EndDownload comes after exec and before Success and Status are read.
        form.EndDownload();
        QVERIFY(watchdog.isActive());
        QCOMPARE(code, int(QDialog::Accepted));
        QVERIFY(form.Success());
        QCOMPARE(form.Status(), 0u);
        QCOMPARE(results.size(), std::size_t(3));
        // After three results the gauge shows 66, not 100; the test pins this value.
        QCOMPARE(form.DownloadGauge->value(), 66);
    }

    void failureClosesWithStatus()
    {
        TScenario s = WithResults(2, 0);
        // With DataVersion 1 the form closes unsuccessfully with status 0x70000001.
        s.DataVersion = 1;
        TVirtualInstrument vi(m_bus, s);
        vi.Start();
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        TArrayOfMsrResult results;
        TDownloadForm form(link);
        form.RunDownloadThread(results);
        form.exec();
        form.EndDownload();
        QVERIFY(!form.Success());
        QCOMPARE(form.Status(), 0x70000001u);
    }

    void cancelButton()
    {
        // 300 results 10 ms apart keep the download running when the click lands.
        TVirtualInstrument vi(m_bus, WithResults(300, 10));
        vi.Start();
        TUsbLink link;
        QCOMPARE(link.UsbOpen(), 0u);
        TArrayOfMsrResult results;
        TDownloadForm form(link);
        form.RunDownloadThread(results);
        // "Отмена" once results come in.
        connect(&form.Session(), &TDownloadSession::GaugeChanged, &form, [&form](int percent) {
            if (percent >= 1)
                QTest::mouseClick(form.CancelButton, Qt::LeftButton);
        });
        form.exec();
        QElapsedTimer timer;
        timer.start();
        form.EndDownload();
        // After the cancel, EndDownload must return within kDownloadEndWaitMs.
        QVERIFY(timer.elapsed() < kDownloadEndWaitMs);
        QVERIFY(!form.Success());
        QCOMPARE(form.Status(), kDownloadStatusNotEnded);
        QVERIFY(results.empty());
        // A late end message cannot reopen the outcome.
        form.Session().HandleMessage(TDownloadThread::SuccessCode, 0);
        QVERIFY(!form.Success());
    }

    void gaugeIsCapped()
    {
        TUsbLink link; // never opened: no worker runs here
        TDownloadForm form(link);
        // 150 is clamped to 100, while 42 is shown as given, so the gauge may move down.
        form.Session().HandleMessage(TDownloadThread::ProgressCode, 150);
        QCOMPARE(form.DownloadGauge->value(), 100);
        form.Session().HandleMessage(TDownloadThread::ProgressCode, 42);
        QCOMPARE(form.DownloadGauge->value(), 42);
        // An unknown code is ignored and leaves the session open.
        form.Session().HandleMessage(7, 0); // not a download message
        QVERIFY(!form.Session().IsClosed());
    }
};

QTEST_MAIN(TestDownloadForm)
#include "tst_DownloadForm.moc"
