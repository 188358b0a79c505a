#pragma once

// The window of the instrument's display: read with command 6 (the cells in
// device/ScreenBuffer, the picture in output/ScreenPicture), written to a bitmap file
// and put on the clipboard every time it is drawn.

#include "device/ScreenBuffer.h"
#include "output/ScreenPicture.h"

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QThread;
class TUsbTransport;
class UserDialogs;

// The file name of the picture, in the program's directory.
inline QString ScreenShotFileName()
{
    return QStringLiteral("sceenshot.bmp");
}

class TDeviceScreenShotForm : public QDialog
{
    Q_OBJECT

public:
    // `link` is borrowed for the window's life; `dialogs` shows its messages.
    TDeviceScreenShotForm(TUsbTransport &link, UserDialogs &dialogs, QWidget *parent = nullptr);
    ~TDeviceScreenShotForm() override; // waits for a read still under way

    std::int32_t PenColor() const { return m_penColor; }
    std::int32_t BackgroundColor() const { return m_backgroundColor; }
    // Each stores the colour, shows it in its picker and draws the picture.
    void SetPenColor(std::int32_t color);
    void SetBackgroundColor(std::int32_t color);

    // Written at every drawing; empty = no file.
    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &fileName) { m_fileName = fileName; }

    TScreenBuffer ScreenBuffer;

    void ClearScreenBuffer();
    // Paints the picture, writes FileName (if any) and puts the picture on the clipboard.
    void DrawScreenBuffer();
    QImage Picture() const { return m_picture; }

    // True while command 6 runs on its worker thread.
    bool IsReading() const { return m_reader != nullptr; }

    QLabel *DeviceScreenShotImage = nullptr;
    QComboBox *PenColorComboBox = nullptr;
    QComboBox *BackgroundColorComboBox = nullptr;
    QPushButton *GetPictureButton = nullptr;
    QPushButton *CloseButton = nullptr;

    // The colours a picker offers; a colour set from outside that is not among them
    // is added to the picker.
    static const std::vector<QColor> &PickerColors();

public slots:
    void GetPictureButtonClick();
    void PenColorComboBoxChange();
    void BackgroundColorComboBoxChange();
    void reject() override;

signals:
    // After a read has ended and its outcome is on the screen (and, on failure, the
    // message has been shown).
    void PictureReadFinished(bool success);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FinishPictureRead();
    void SetReading(bool reading);
    void WriteFile();

    TUsbTransport &m_link;
    UserDialogs &m_dialogs;
    std::int32_t m_penColor = 0;
    std::int32_t m_backgroundColor = 0xFFFFFF;
    QString m_fileName;
    QImage m_picture;
    bool m_fileErrorShown = false;

    QThread *m_reader = nullptr;
    std::vector<std::uint8_t> m_reply;
    std::uint32_t m_readStatus = 0;
};

// What the main window's "Снимок экрана" does: opens the window with the colours kept
// in the settings, has it write `directory`/sceenshot.bmp at every drawing, shows it
// modally and hands the colours back (whatever closed the window).
void ShowDeviceScreenShot(QWidget *owner, TUsbTransport &link, UserDialogs &dialogs,
                          std::int32_t &penColor, std::int32_t &backgroundColor,
                          const QString &directory);
