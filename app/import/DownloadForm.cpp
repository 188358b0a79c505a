/*
 * A modal progress window around a TDownloadSession that runs on the borrowed USB link. The
 * session's GaugeChanged drives the bar, and its Closed ends the window: Accepted when Success()
 * holds, else Rejected. Cancel and Esc only ask the session to cancel; the window closes when the
 * session reports Closed. The destructor ends the download.
 */
#include "app/import/DownloadForm.h"

#include "widgets/FormDefaults.h"

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

TDownloadForm::TDownloadForm(TUsbTransport &link, QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_session(link)
{
    setObjectName(QStringLiteral("DownloadForm"));
    setWindowTitle(QStringLiteral("Чтение из прибора"));
    setModal(true);
    setFixedSize(274, 91);

    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(4, 4, 266, 50);
    DownloadGauge = new QProgressBar(panel);
    DownloadGauge->setObjectName(QStringLiteral("DownloadGauge"));
    DownloadGauge->setRange(0, 100);
    DownloadGauge->setValue(0);
    DownloadGauge->setTextVisible(true);
    DownloadGauge->setAlignment(Qt::AlignCenter);
    DownloadGauge->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: navy; }"));
    DownloadGauge->setGeometry(12, 14, 242, 22);

    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Centred horizontally: (274 - 75) / 2 = 99.
    CancelButton->setGeometry((274 - 75) / 2, 60, 75, 25);

    connect(CancelButton, &QPushButton::clicked, this, &TDownloadForm::CancelButtonClick);
    connect(&m_session, &TDownloadSession::GaugeChanged, DownloadGauge, &QProgressBar::setValue);
    connect(&m_session, &TDownloadSession::Closed, this,
            [this] { QDialog::done(m_session.Success() ? QDialog::Accepted : QDialog::Rejected); });
}

TDownloadForm::~TDownloadForm()
{
    EndDownload();
}

void TDownloadForm::RunDownloadThread(TArrayOfMsrResult &results)
{
    m_session.RunDownloadThread(results);
}

void TDownloadForm::EndDownload()
{
    m_session.EndDownload();
}

void TDownloadForm::CancelButtonClick()
{
    m_session.Cancel();
}

void TDownloadForm::reject()
{
    // While the session is open, Esc and the close box only cancel; after it has closed, they
    // close the window normally.
    if (!m_session.IsClosed())
        m_session.Cancel(); // closes the window through Closed
    else
        QDialog::reject();
}

void TDownloadForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    CenterOnDesktop(*this);
    // The worker may have ended before the window was shown.
    if (m_session.IsClosed())
        QTimer::singleShot(0, this, [this] {
            QDialog::done(m_session.Success() ? QDialog::Accepted : QDialog::Rejected);
        });
}
