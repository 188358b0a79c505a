// Under a real X server: while the snapshot window is open, another program pasting
// from the clipboard gets the picture the window shows; a failed read's message box
// shows no caption.
#include "app/import/DeviceScreenShotUnit.h"
#include "device/USB.h"
#include "tests/support/ScriptedUserDialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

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

// A property of a window as the X server holds it, which is what the window manager
// draws in the title bar; "(none)" when the window has no such property.
QByteArray WindowProperty(WId window, const char *name)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return "(none)";
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, xcb_window_t(window), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                               nullptr);
    std::free(atom);
    QByteArray value = "(none)";
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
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

    // No instrument: the real message box says so with no caption text at all, where
    // the platform would put the program's name in place of an empty title.
    void failedReadBoxHasNoCaption()
    {
        QCoreApplication::setApplicationName(QStringLiteral("QEL-1.0")); // as the program
        TUsbLink closedLink;
        WidgetUserDialogs dialogs;
        TDeviceScreenShotForm form(closedLink, dialogs);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QString text, title;
        QByteArray netName = "(not seen)", wmName = "(not seen)";
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
                return;
            look.stop();
            text = box->text();
            title = box->windowTitle();
            netName = WindowProperty(box->winId(), "_NET_WM_NAME");
            wmName = WindowProperty(box->winId(), "WM_NAME");
            box->button(QMessageBox::Ok)->click();
        });
        look.start(20);
        QTimer::singleShot(15000, &form, [&] {
            // Never hang the suite: whatever is open is closed.
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
        });
        QSignalSpy finished(&form, &TDeviceScreenShotForm::PictureReadFinished);
        form.GetPictureButton->click();
        QVERIFY(finished.count() == 1 || finished.wait(20000));
        QCOMPARE(text, QStringLiteral("Ошибка связи с прибором!"));
        QCOMPARE(title, QString());
        QCOMPARE(netName, QByteArray());
        QVERIFY2(wmName.isEmpty() || wmName == "(none)", wmName.constData());
    }
};

QTEST_MAIN(TestScreenShotClipboard)
#include "tst_ScreenShotClipboard.moc"
