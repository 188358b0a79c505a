/*
 * Reads the instrument's display over USB on a worker thread, unpacks the reply into ScreenBuffer
 * and renders it in the chosen pen and background colours. Every drawing repaints the label,
 * rewrites the bitmap file when a name is set and copies the picture to the clipboard. A drawing
 * follows a read, a colour the user picks or a colour set from outside. While a read runs, the
 * buttons are disabled and closing is refused, because the worker uses the borrowed link and the
 * reply buffer. FinishPictureRead runs queued on the thread's finished signal: it joins the thread
 * and shows the outcome.
 */
#include "app/import/DeviceScreenShotUnit.h"

#include "app/views/WinColor.h"
#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"
#include "device/USB.h"
#include "widgets/FormDefaults.h"
#include "widgets/UserDialogs.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>

// ---------------------------------------------------------------- the window

namespace {

QIcon SwatchIcon(const QColor &color, QSize size)
{
    // The frame is drawn one pixel inside the edge so it fits: for 88×12 it runs from (0,0) to
    // (87,11).
    QPixmap pixmap(size);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return QIcon(pixmap);
}

QComboBox *MakeColorPicker(QWidget *parent, const QString &name)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    const QSize swatch(88, 12);
    box->setIconSize(swatch);
    for (const QColor &color : TDeviceScreenShotForm::PickerColors())
        box->addItem(SwatchIcon(color, swatch), QString(), color);
    return box;
}

// Selects `color` in `box`, adding it when the picker does not offer it yet.
void ShowColor(QComboBox *box, const QColor &color)
{
    int index = box->findData(color);
    // A colour outside the sixteen, such as (10,20,30), is appended and stays in the picker for
    // the window's life.
    if (index < 0) {
        box->addItem(SwatchIcon(color, box->iconSize()), QString(), color);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

QColor PickedColor(const QComboBox *box)
{
    return box->currentData().value<QColor>();
}

} // namespace

const std::vector<QColor> &TDeviceScreenShotForm::PickerColors()
{
    // The sixteen basic colours of the desktop palette.
    static const std::vector<QColor> colors = {
        QColor(0, 0, 0),       QColor(128, 0, 0),   QColor(0, 128, 0),   QColor(128, 128, 0),
        QColor(0, 0, 128),     QColor(128, 0, 128), QColor(0, 128, 128), QColor(128, 128, 128),
        QColor(192, 192, 192), QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(0, 0, 255),     QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 255),
    };
    return colors;
}

TDeviceScreenShotForm::TDeviceScreenShotForm(TUsbTransport &link, UserDialogs &dialogs,
                                             QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_link(link),
      m_dialogs(dialogs), m_reply(kScreenImageSize, 0)
{
    setObjectName(QStringLiteral("DeviceScreenShotForm"));
    setWindowTitle(QStringLiteral("Картинка с экрана прибора"));
    // Every widget below is placed by fixed coordinates inside this size, so changing the size
    // means moving them too.
    setFixedSize(322, 142);
    CenterOnDesktop(*this);

    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(6, 6, 310, 94);

    DeviceScreenShotImage = new QLabel(panel);
    DeviceScreenShotImage->setObjectName(QStringLiteral("DeviceScreenShotImage"));
    DeviceScreenShotImage->setGeometry(12, 13, kScreenBufferWidth, kScreenBufferHeight);

    auto *penLabel = new QLabel(QStringLiteral("Перо"), panel);
    penLabel->setGeometry(126, 10, 36, 22);
    PenColorComboBox = MakeColorPicker(panel, QStringLiteral("PenColorComboBox"));
    PenColorComboBox->setGeometry(164, 10, 136, 22);
    penLabel->setBuddy(PenColorComboBox);

    auto *backgroundLabel = new QLabel(QStringLiteral("Фон"), panel);
    backgroundLabel->setGeometry(126, 36, 36, 22);
    BackgroundColorComboBox = MakeColorPicker(panel, QStringLiteral("BackgroundColorComboBox"));
    BackgroundColorComboBox->setGeometry(164, 36, 136, 22);
    backgroundLabel->setBuddy(BackgroundColorComboBox);

    GetPictureButton = new QPushButton(QStringLiteral("Прочитать картинку"), panel);
    GetPictureButton->setObjectName(QStringLiteral("GetPictureButton"));
    GetPictureButton->setGeometry(126, 62, 174, 25);
    // With auto-default off, Enter goes to Close, the default button, and never starts a read.
    GetPictureButton->setAutoDefault(false);

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(234, 108, 82, 25);
    CloseButton->setDefault(true);

    connect(GetPictureButton, &QPushButton::clicked, this,
            &TDeviceScreenShotForm::GetPictureButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TDeviceScreenShotForm::reject);
    // `activated` comes from the user only; colours set from outside draw once.
    connect(PenColorComboBox, &QComboBox::activated, this,
            &TDeviceScreenShotForm::PenColorComboBoxChange);
    connect(BackgroundColorComboBox, &QComboBox::activated, this,
            &TDeviceScreenShotForm::BackgroundColorComboBoxChange);

    // Nothing is drawn until a colour is set or a picture read; the pickers show the
    // colours the picture would have.
    ShowColor(PenColorComboBox, ColorFromTColor(m_penColor));
    ShowColor(BackgroundColorComboBox, ColorFromTColor(m_backgroundColor));
    ClearScreenBuffer();
}

TDeviceScreenShotForm::~TDeviceScreenShotForm()
{
    // The transaction ends within its time-outs; the link and the reply buffer must
    // outlive it.
    if (m_reader) {
        // Deleting a QThread that is still running is not allowed, so the destructor first waits
        // for ReadScreenImage to return.
        m_reader->wait();
        delete m_reader;
    }
}

void TDeviceScreenShotForm::SetPenColor(std::int32_t color)
{
    m_penColor = color;
    ShowColor(PenColorComboBox, ColorFromTColor(color));
    DrawScreenBuffer();
}

void TDeviceScreenShotForm::SetBackgroundColor(std::int32_t color)
{
    m_backgroundColor = color;
    ShowColor(BackgroundColorComboBox, ColorFromTColor(color));
    DrawScreenBuffer();
}

void TDeviceScreenShotForm::PenColorComboBoxChange()
{
    // The picker's QColor is turned back into the Windows-order integer the settings keep.
    m_penColor = TColorFromColor(PickedColor(PenColorComboBox));
    DrawScreenBuffer();
}

void TDeviceScreenShotForm::BackgroundColorComboBoxChange()
{
    m_backgroundColor = TColorFromColor(PickedColor(BackgroundColorComboBox));
    DrawScreenBuffer();
}

void TDeviceScreenShotForm::ClearScreenBuffer()
{
    ::ClearScreenBuffer(ScreenBuffer);
}

void TDeviceScreenShotForm::DrawScreenBuffer()
{
    // The picture is kept in m_picture, so Picture(), WriteFile and the clipboard all use the same
    // image.
    m_picture = RenderScreenBuffer(ScreenBuffer, ColorFromTColor(m_penColor),
                                   ColorFromTColor(m_backgroundColor));
    DeviceScreenShotImage->setPixmap(QPixmap::fromImage(m_picture));
    if (!m_fileName.isEmpty())
        WriteFile();
    // The clipboard can be missing, so it is checked before use.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(m_picture);
}

void TDeviceScreenShotForm::WriteFile()
{
    // Written aside and renamed, so the file is always a whole picture.
    QSaveFile file(m_fileName);
    QString error;
    if (file.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&file, "bmp");
        if (writer.write(m_picture)) {
            if (file.commit())
                return;
            error = file.errorString();
        } else {
            error = writer.errorString();
            // Cancelling throws away the temporary file, so an earlier picture on disk stays as it
            // was.
            file.cancelWriting();
        }
    } else {
        error = file.errorString();
    }
    // Once per window: a colour change must not bring the same message every time.
    if (m_fileErrorShown)
        return;
    // The flag is set before the message shows, so only the first failure is reported.
    m_fileErrorShown = true;
    m_dialogs.showMessage(this, QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                          QStringLiteral("Не удалось записать файл %1\n%2")
                              .arg(QDir::toNativeSeparators(m_fileName), error));
}

void TDeviceScreenShotForm::GetPictureButtonClick()
{
    // A click while a read runs is ignored, on top of the button being disabled.
    if (m_reader)
        return;
    // The transaction may take up to two time-outs; it runs beside the window so that
    // the window keeps painting.
    SetReading(true);
    // The worker writes only m_readStatus and m_reply. The window reads them only in
    // FinishPictureRead, after wait().
    m_reader = QThread::create([this] { m_readStatus = ReadScreenImage(m_link, m_reply); });
    // finished is emitted on the worker thread; the queued connection runs the handler on the
    // window's thread, where widgets may be touched.
    connect(m_reader, &QThread::finished, this, &TDeviceScreenShotForm::FinishPictureRead,
            Qt::QueuedConnection);
    m_reader->start();
}

void TDeviceScreenShotForm::FinishPictureRead()
{
    // A second delivery after the reader is gone does nothing.
    if (!m_reader)
        return;
    // wait() makes sure the thread has fully ended before it is deleted.
    m_reader->wait();
    delete m_reader;
    m_reader = nullptr;
    SetReading(false);

    const bool success = m_readStatus == kUsbStatusOk;
    if (success) {
        UnpackScreenImage(m_reply, ScreenBuffer);
        DrawScreenBuffer();
    } else {
        // On failure the buffer is cleared and drawn, so the label, the file and the clipboard
        // show a blank picture rather than the old one.
        ClearScreenBuffer();
        DrawScreenBuffer();
        m_dialogs.showMessage(this, QMessageBox::Critical, QString(),
                              QStringLiteral("Ошибка связи с прибором!"));
    }
    emit PictureReadFinished(success);
}

void TDeviceScreenShotForm::SetReading(bool reading)
{
    GetPictureButton->setEnabled(!reading);
    CloseButton->setEnabled(!reading);
    if (reading)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TDeviceScreenShotForm::reject()
{
    // The read borrows the link; the window stays until it has ended.
    if (m_reader)
        return;
    QDialog::reject();
}

void TDeviceScreenShotForm::closeEvent(QCloseEvent *event)
{
    // The close box gets the same refusal as reject while the link is in use.
    if (m_reader) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ShowDeviceScreenShot(QWidget *owner, TUsbTransport &link, UserDialogs &dialogs,
                          std::int32_t &penColor, std::int32_t &backgroundColor,
                          const QString &directory)
{
    TDeviceScreenShotForm form(link, dialogs, owner);
    // Both setters draw before SetFileName, so these first drawings only fill the label and the
    // clipboard; the file is written from the next drawing on.
    form.SetPenColor(penColor);
    form.SetBackgroundColor(backgroundColor);
    form.SetFileName(QDir(directory).filePath(ScreenShotFileName()));
    form.exec();
    // The colours come back however the window was closed.
    penColor = form.PenColor();
    backgroundColor = form.BackgroundColor();
}
