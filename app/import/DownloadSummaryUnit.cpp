/*
 * Builds the fixed-size tool window that reports two counts: the results held in the instrument
 * and the results added to the project. Each count sits in a right-aligned label beside its
 * caption. Each setter stores its count and writes it into its label, and the header's getters
 * return the stored values, so a label and its value agree as long as counts are changed through
 * the setters. The single Закрыть button is the default button and closes the dialog with
 * reject().
 */
#include "app/import/DownloadSummaryUnit.h"

#include "widgets/FormDefaults.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// CustomizeWindowHint turns off the default title-bar buttons and WindowTitleHint puts the title
// back, so the window is closed through its button or Esc.
TDownloadSummaryForm::TDownloadSummaryForm(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("DownloadSummaryForm"));
    setWindowTitle(QStringLiteral("Результаты чтения"));

    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    auto *counts = new QGridLayout(panel);
    counts->setContentsMargins(10, 8, 10, 8);
    counts->setHorizontalSpacing(12);
    // Column 0 holds the captions and takes all the spare width, which pushes the counts against
    // the right edge.
    counts->setColumnStretch(0, 1);

    ResultsInDeviceMemoryLabel = new QLabel(QStringLiteral("0"), panel);
    ResultsInDeviceMemoryLabel->setObjectName(QStringLiteral("ResultsInDeviceMemoryLabel"));
    ResultsAddedToProjectLabel = new QLabel(QStringLiteral("0"), panel);
    ResultsAddedToProjectLabel->setObjectName(QStringLiteral("ResultsAddedToProjectLabel"));
    // Room for any count an instrument can hold.
    const int countWidth = fontMetrics().horizontalAdvance(QStringLiteral("000000"));
    // Both labels get the same minimum width, so the two counts line up by their right edges.
    ResultsInDeviceMemoryLabel->setMinimumWidth(countWidth);
    ResultsAddedToProjectLabel->setMinimumWidth(countWidth);
    ResultsInDeviceMemoryLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ResultsAddedToProjectLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counts->addWidget(new QLabel(QStringLiteral("В памяти прибора"), panel), 0, 0);
    counts->addWidget(ResultsInDeviceMemoryLabel, 0, 1, Qt::AlignRight);
    counts->addWidget(new QLabel(QStringLiteral("Добавлено в проект"), panel), 1, 0);
    counts->addWidget(ResultsAddedToProjectLabel, 1, 1, Qt::AlignRight);

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // As the default button it is pressed by Enter as well as by a click.
    CloseButton->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 8);
    layout->addWidget(panel);
    layout->addWidget(CloseButton, 0, Qt::AlignHCenter);
    // 194 x 119 at the designed font; a wider font widens the window rather than
    // cutting the texts.
    setFixedSize(sizeHint().expandedTo(QSize(194, 119)));
    CenterOnDesktop(*this);
    // Esc reaches reject() through QDialog, so the button is the cancel button too.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TDownloadSummaryForm::SetResultsInDeviceMemory(int count)
{
    // The stored value is what ResultsInDeviceMemory() returns; the label shows it through
    // QString::number, so 12 appears as "12" with no grouping.
    m_inDevice = count;
    ResultsInDeviceMemoryLabel->setText(QString::number(count));
}

void TDownloadSummaryForm::SetResultsAddedToProject(int count)
{
    // Kept apart from the label text, so ResultsAddedToProject() needs no parsing.
    m_added = count;
    ResultsAddedToProjectLabel->setText(QString::number(count));
}
