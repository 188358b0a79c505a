#include "DownloadSummaryUnit.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

TDownloadSummaryForm::TDownloadSummaryForm(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("DownloadSummaryForm"));
    setWindowTitle(QStringLiteral("Результаты чтения"));
    setFixedSize(194, 119);

    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(6, 6, 182, 70);

    auto *inDeviceCaption = new QLabel(QStringLiteral("В памяти прибора"), panel);
    inDeviceCaption->setGeometry(10, 12, 120, 18);
    ResultsInDeviceMemoryLabel = new QLabel(QStringLiteral("0"), panel);
    ResultsInDeviceMemoryLabel->setObjectName(QStringLiteral("ResultsInDeviceMemoryLabel"));
    ResultsInDeviceMemoryLabel->setGeometry(130, 12, 42, 18);
    ResultsInDeviceMemoryLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *addedCaption = new QLabel(QStringLiteral("Добавлено в проект"), panel);
    addedCaption->setGeometry(10, 40, 120, 18);
    ResultsAddedToProjectLabel = new QLabel(QStringLiteral("0"), panel);
    ResultsAddedToProjectLabel->setObjectName(QStringLiteral("ResultsAddedToProjectLabel"));
    ResultsAddedToProjectLabel->setGeometry(130, 40, 42, 18);
    ResultsAddedToProjectLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry((194 - 82) / 2, 86, 82, 25);
    CloseButton->setDefault(true);
    // Esc reaches reject() through QDialog, so the button is the cancel button too.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TDownloadSummaryForm::SetResultsInDeviceMemory(int count)
{
    m_inDevice = count;
    ResultsInDeviceMemoryLabel->setText(QString::number(count));
}

void TDownloadSummaryForm::SetResultsAddedToProject(int count)
{
    m_added = count;
    ResultsAddedToProjectLabel->setText(QString::number(count));
}
