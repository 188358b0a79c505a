#pragma once

// The modal "Чтение из прибора" window: a gauge and "Отмена" over a TDownloadSession.
//
// Use:
//     TArrayOfMsrResult results;
//     TDownloadForm form(link, mainWindow);
//     form.RunDownloadThread(results);
//     form.exec();
//     form.EndDownload();
//     if (form.Success()) ... use results ... else if (form.Status() != 0) ... report it

#include "device/DownloadUnit.h"

#include <QDialog>

class QProgressBar;
class QPushButton;

class TDownloadForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDownloadForm(TUsbTransport &link, QWidget *owner = nullptr);
    ~TDownloadForm() override; // ends the download if the caller did not

    // Starts the worker on `results`; call once, before the window is shown.
    void RunDownloadThread(TArrayOfMsrResult &results);

    // Stops the worker and takes its status; call after exec() returned.
    void EndDownload();

    bool Success() const { return m_session.Success(); }
    std::uint32_t Status() const { return m_session.Status(); }
    TDownloadSession &Session() { return m_session; }

    QProgressBar *DownloadGauge = nullptr;
    QPushButton *CancelButton = nullptr;

public slots:
    void CancelButtonClick();

protected:
    void reject() override; // Esc counts as "Отмена"
    void showEvent(QShowEvent *event) override;

private:
    TDownloadSession m_session;
};
