// Under a real X server: while the snapshot window is open, another program pasting
// from the clipboard gets the picture the window shows.
#include "app/import/DeviceScreenShotUnit.h"
#include "device/USB.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <array>

namespace {

// What `xclip` reads from the clipboard as `type`, with our event loop running, since
// the picture is served by this process while it owns the clipboard.
QByteArray PasteFromOtherProcess(const QString &type)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), type, QStringLiteral("-o")});
    QSignalSpy finished(&xclip, &QProcess::finished);
    if (!finished.wait(10000))
        return {};
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
}

} // namespace

class TestScreenShotClipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            QSKIP("needs xclip");
    }

    void clipboardHoldsThePictureWhileTheWindowIsOpen()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(closedLink, dialogs);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        std::array<std::uint8_t, 784> image{};
        for (std::size_t k = 0; k < image.size(); ++k)
            image[k] = std::uint8_t(k * 37 + 11);
        UnpackScreenImage(image, form.ScreenBuffer);
        form.SetPenColor(0x800000);        // navy
        form.SetBackgroundColor(0x00FFFF); // yellow

        const QImage pasted = QImage::fromData(PasteFromOtherProcess(QStringLiteral("image/png")));
        QVERIFY(!pasted.isNull());
        QCOMPARE(pasted.size(), QSize(102, 68));
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), form.Picture());
        QCOMPARE(form.Picture(),
                 RenderScreenBuffer(form.ScreenBuffer, QColor(0, 0, 128), QColor(255, 255, 0)));

        // A later drawing replaces what other programs paste.
        form.SetPenColor(0x0000FF); // red
        const QImage repasted =
            QImage::fromData(PasteFromOtherProcess(QStringLiteral("image/png")));
        QCOMPARE(repasted.convertToFormat(QImage::Format_RGB32), form.Picture());
        QCOMPARE(repasted.pixelColor(0, 0), QColor(255, 0, 0)); // the frame, in the pen
    }
};

QTEST_MAIN(TestScreenShotClipboard)
#include "tst_ScreenShotClipboard.moc"
