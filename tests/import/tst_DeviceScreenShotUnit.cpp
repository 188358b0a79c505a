// The snapshot of the instrument's display: where each bit of the 784 bytes lands,
// the picture and its file, the colours, and reads through the real link from the
// virtual instrument.
#include "app/import/DeviceScreenShotUnit.h"
#include "app/views/WinColor.h"
#include "device/DeviceProtocol.h"
#include "device/USB.h"
#include "tests/support/ScriptedUserDialogs.h"
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Cells = QList<QPoint>;

namespace {

constexpr std::int32_t kWinRed = 0x0000FF;
constexpr std::int32_t kWinNavy = 0x800000;
constexpr std::int32_t kWinYellow = 0x00FFFF;

// A screen image with every byte different, so that a misplaced byte shows.
std::array<std::uint8_t, 784> PatternImage()
{
    std::array<std::uint8_t, 784> image{};
    std::uint32_t x = 12345;
    for (auto &byte : image) {
        x = x * 1103515245u + 12345u;
        byte = std::uint8_t(x >> 16);
    }
    return image;
}

TScreenBuffer BufferOf(std::span<const std::uint8_t> image)
{
    TScreenBuffer buffer = EmptyScreenBuffer();
    UnpackScreenImage(image, buffer);
    return buffer;
}

// Names the first cell where the picture differs from `buffer` drawn in the colours.
QString PictureMismatch(const QImage &picture, const TScreenBuffer &buffer, std::int32_t pen,
                        std::int32_t background)
{
    if (picture.size() != QSize(kScreenBufferWidth, kScreenBufferHeight))
        return QStringLiteral("size %1 x %2").arg(picture.width()).arg(picture.height());
    const QRgb set = ColorFromTColor(pen).rgb();
    const QRgb clear = ColorFromTColor(background).rgb();
    for (int x = 0; x < kScreenBufferWidth; ++x)
        for (int y = 0; y < kScreenBufferHeight; ++y) {
            const QRgb want = buffer(x, y) ? set : clear;
            if ((picture.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF))
                return QStringLiteral("pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(picture.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
    return {};
}

QImage ClipboardImage()
{
    return QApplication::clipboard()->image();
}

// Closes the next modal window once it is up, after `whileOpen` has run on it.
void WhenModalOpens(std::function<void(QWidget *)> whileOpen)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, whileOpen] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        whileOpen(modal);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    timer->start();
}

} // namespace

class TestDeviceScreenShotUnit : public QObject
{
    Q_OBJECT

    std::unique_ptr<TVirtualUsbBus> m_bus;
    std::unique_ptr<TVirtualInstrument> m_instrument;
    std::unique_ptr<TUsbLink> m_link;
    std::unique_ptr<QTemporaryDir> m_dir;

    // Plugs in an instrument with `scenario` and opens the link to it.
    void Connect(TScenario scenario)
    {
        if (!m_bus)
            QSKIP("needs the umockdev preload");
        m_instrument = std::make_unique<TVirtualInstrument>(*m_bus, std::move(scenario));
        m_instrument->Start();
        m_link = std::make_unique<TUsbLink>();
        QCOMPARE(m_link->UsbOpen(), 0u);
        QTRY_VERIFY(m_link->IsDeviceAttached());
    }

    QString FilePath() const { return m_dir->filePath(ScreenShotFileName()); }

private slots:
    void initTestCase()
    {
        // The bus must exist before the first libusb_init of the process.
        if (TVirtualUsbBus::InMockEnvironment())
            m_bus = std::make_unique<TVirtualUsbBus>();
    }

    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        m_link.reset();
        m_instrument.reset();
    }

    void emptyFrameHasFrameAndGap()
    {
        const TScreenBuffer buffer = EmptyScreenBuffer();
        for (int x = 0; x < kScreenBufferWidth; ++x)
            for (int y = 0; y < kScreenBufferHeight; ++y) {
                const bool edge = x == 0 || y == 0 || x == 101 || y == 67;
                QVERIFY2(buffer(x, y) == (edge ? 1 : 0),
                         qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            }
        // Unpacking writes the display only: a buffer of all ones keeps its frame and
        // gap, and an all-zero image clears exactly the 98 x 64 display.
        TScreenBuffer ones;
        ones.Cells.fill(1);
        UnpackScreenImage(Bytes(784, 0), ones);
        for (int x = 0; x < kScreenBufferWidth; ++x)
            for (int y = 0; y < kScreenBufferHeight; ++y) {
                const bool display = x >= 2 && x <= 99 && y >= 2 && y <= 65;
                QCOMPARE(ones(x, y), display ? 0 : 1);
            }
    }

    void bytesLandOnTheirCells_data()
    {
        QTest::addColumn<int>("byteIndex");
        QTest::addColumn<int>("value");
        QTest::addColumn<Cells>("cells");
        QTest::newRow("byte 0 bit 0: top left") << 0 << 0x01 << Cells{{2, 2}};
        QTest::newRow("byte 97 bit 7: end of page 0") << 97 << 0x80 << Cells{{99, 9}};
        QTest::newRow("byte 98 bit 0: start of page 1") << 98 << 0x01 << Cells{{2, 10}};
        QTest::newRow("byte 783 bit 7: bottom right") << 783 << 0x80 << Cells{{99, 65}};
        QTest::newRow("byte 100 = 0xA5: one column of page 1")
            << 100 << 0xA5 << Cells{{4, 10}, {4, 12}, {4, 15}, {4, 17}};
    }

    void bytesLandOnTheirCells()
    {
        QFETCH(int, byteIndex);
        QFETCH(int, value);
        QFETCH(Cells, cells);
        Bytes image(784, 0);
        image[std::size_t(byteIndex)] = std::uint8_t(value);

        TScreenBuffer expected = EmptyScreenBuffer();
        for (const QPoint &cell : cells)
            expected(cell.x(), cell.y()) = 1;
        const TScreenBuffer actual = BufferOf(image);
        for (int x = 0; x < kScreenBufferWidth; ++x)
            for (int y = 0; y < kScreenBufferHeight; ++y)
                QVERIFY2(actual(x, y) == expected(x, y),
                         qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    }

    // The file is a 102 x 68 bitmap whose every pixel is the cell in its colour, and
    // the clipboard holds the same picture.
    void drawingWritesFileAndClipboard()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(closedLink, dialogs);
        form.SetPenColor(kWinRed);
        form.SetBackgroundColor(kWinYellow);
        QVERIFY(!QFile::exists(FilePath())); // no file name yet, no file

        const auto image = PatternImage();
        form.ScreenBuffer = BufferOf(image);
        form.SetFileName(FilePath());
        form.DrawScreenBuffer();

        QImage file(FilePath(), "BMP");
        QVERIFY(!file.isNull());
        QCOMPARE(PictureMismatch(file, form.ScreenBuffer, kWinRed, kWinYellow), QString());
        QCOMPARE(PictureMismatch(ClipboardImage(), form.ScreenBuffer, kWinRed, kWinYellow),
                 QString());
        QVERIFY(dialogs.messages.isEmpty());
    }

    // A file that cannot be written is reported once, not at every redraw.
    void unwritableFileIsReportedOnce()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(closedLink, dialogs);
        form.SetFileName(m_dir->filePath(QStringLiteral("missing/") + ScreenShotFileName()));
        form.SetPenColor(kWinRed);
        form.SetPenColor(kWinNavy);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages[0].text.contains(QStringLiteral("missing")));
        QCOMPARE(PictureMismatch(ClipboardImage(), EmptyScreenBuffer(), kWinNavy, 0xFFFFFF),
                 QString());
    }

    // Opening and closing without a read: the clipboard holds the empty frame, no file
    // is written, the colours come back unchanged.
    void closingWithoutReadWritesNoFile()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        std::int32_t pen = kWinNavy, background = kWinYellow;
        QString caption;
        WhenModalOpens([&](QWidget *modal) { caption = modal->windowTitle(); });
        ShowDeviceScreenShot(nullptr, closedLink, dialogs, pen, background, m_dir->path());

        QCOMPARE(caption, QStringLiteral("Картинка с экрана прибора"));
        QVERIFY(!QFile::exists(FilePath()));
        QCOMPARE(pen, kWinNavy);
        QCOMPARE(background, kWinYellow);
        QCOMPARE(PictureMismatch(ClipboardImage(), EmptyScreenBuffer(), kWinNavy, kWinYellow),
                 QString());
    }

    // A colour picked in the window redraws the empty frame into the file and comes
    // back to the caller, which keeps it in the settings.
    void pickedColourComesBack()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        std::int32_t pen = 0, background = 0xFFFFFF;
        WhenModalOpens([](QWidget *modal) {
            auto *picker = modal->findChild<QComboBox *>(QStringLiteral("PenColorComboBox"));
            QVERIFY(picker);
            QTest::keyClick(picker, Qt::Key_Down); // black -> maroon
        });
        ShowDeviceScreenShot(nullptr, closedLink, dialogs, pen, background, m_dir->path());

        QCOMPARE(pen, 0x000080);
        QCOMPARE(background, 0xFFFFFF);
        QImage file(FilePath(), "BMP");
        QCOMPARE(PictureMismatch(file, EmptyScreenBuffer(), 0x000080, 0xFFFFFF), QString());
    }

    // A read shows the instrument's display; a later colour change rewrites the file
    // and the clipboard with the same cells in the new colours.
    void readShowsTheDisplay()
    {
        TScenario scenario;
        scenario.Screen = PatternImage();
        Connect(scenario);
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(*m_link, dialogs);
        form.SetPenColor(0);
        form.SetBackgroundColor(0xFFFFFF);
        form.SetFileName(FilePath());
        QSignalSpy finished(&form, &TDeviceScreenShotForm::PictureReadFinished);

        QTest::mouseClick(form.GetPictureButton, Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        const TScreenBuffer expected = BufferOf(scenario.Screen);
        QVERIFY(form.ScreenBuffer == expected);
        QCOMPARE(PictureMismatch(QImage(FilePath(), "BMP"), expected, 0, 0xFFFFFF), QString());
        QCOMPARE(m_instrument->Commands(), std::vector<std::uint32_t>{GetScreenImage});

        QFile::remove(FilePath());
        QTest::keyClick(form.BackgroundColorComboBox, Qt::Key_Up); // white -> aqua
        const std::int32_t aqua = 0xFFFF00;
        QCOMPARE(form.BackgroundColor(), aqua);
        QCOMPARE(PictureMismatch(QImage(FilePath(), "BMP"), expected, 0, aqua), QString());
        QCOMPARE(PictureMismatch(ClipboardImage(), expected, 0, aqua), QString());
        QVERIFY(dialogs.messages.isEmpty());
    }

    // A read that fails after a good one: the empty frame replaces the picture in the
    // window, the file and the clipboard, and the user is told.
    void failedReadDrawsEmptyFrame()
    {
        TScenario scenario;
        scenario.Screen = PatternImage();
        scenario.Faults.push_back({GetScreenImage, 2, TFaultKind::Timeout});
        Connect(scenario);
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(*m_link, dialogs);
        form.SetPenColor(kWinNavy);
        form.SetBackgroundColor(kWinYellow);
        form.SetFileName(FilePath());
        QSignalSpy finished(&form, &TDeviceScreenShotForm::PictureReadFinished);

        QTest::mouseClick(form.GetPictureButton, Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QVERIFY(form.ScreenBuffer == BufferOf(scenario.Screen));

        QTest::mouseClick(form.GetPictureButton, Qt::LeftButton);
        QVERIFY(!form.GetPictureButton->isEnabled()); // no second read while one runs
        QVERIFY(!form.CloseButton->isEnabled());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(1).at(0).toBool(), false);
        QVERIFY(form.ScreenBuffer == EmptyScreenBuffer());
        QCOMPARE(
            PictureMismatch(QImage(FilePath(), "BMP"), EmptyScreenBuffer(), kWinNavy, kWinYellow),
            QString());
        QCOMPARE(PictureMismatch(ClipboardImage(), EmptyScreenBuffer(), kWinNavy, kWinYellow),
                 QString());
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QStringLiteral("Ошибка связи с прибором!"));
        QCOMPARE(dialogs.messages[0].caption, QString());
        QCOMPARE(dialogs.messages[0].icon, QMessageBox::Critical);
        QVERIFY(form.GetPictureButton->isEnabled());
    }

    // With no instrument at all the read fails at once, the same way.
    void readWithoutInstrumentFails()
    {
        TUsbLink closedLink;
        ScriptedUserDialogs dialogs;
        TDeviceScreenShotForm form(closedLink, dialogs);
        QSignalSpy finished(&form, &TDeviceScreenShotForm::PictureReadFinished);
        form.GetPictureButtonClick();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(dialogs.messageTexts(), QStringList{QStringLiteral("Ошибка связи с прибором!")});
    }
};

QTEST_MAIN(TestDeviceScreenShotUnit)
#include "tst_DeviceScreenShotUnit.moc"
