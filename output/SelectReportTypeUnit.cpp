#include "output/SelectReportTypeUnit.h"

#include "widgets/FormDefaults.h"

#include <QFrame>
#include <QPushButton>
#include <QRadioButton>

TSelectReportTypeForm::TSelectReportTypeForm(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Выбор типа отчёта"));
    setFont(DefaultFormFont());
    setFixedSize(274, 104);

    Frame = new QFrame(this);
    Frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Frame->setGeometry(0, 0, 273, 65);
    CurrentRecordRadioButton =
        new QRadioButton(QStringLiteral("Включить в отчёт только текущую запись"), Frame);
    CurrentRecordRadioButton->move(16, 16);
    CurrentRecordRadioButton->adjustSize();
    AllRecordsRadioButton =
        new QRadioButton(QStringLiteral("Включить в отчёт все записи проекта"), Frame);
    AllRecordsRadioButton->move(16, 40);
    AllRecordsRadioButton->adjustSize();

    ApplyButton = new QPushButton(QStringLiteral("Применить"), this);
    ApplyButton->setGeometry(104, 72, 75, 25);
    ApplyButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setGeometry(192, 72, 75, 25);
    connect(ApplyButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    SetAllRecords(false);
    CenterOnDesktop(*this);
}

void TSelectReportTypeForm::SetAllRecords(bool allRecords)
{
    (allRecords ? AllRecordsRadioButton : CurrentRecordRadioButton)->setChecked(true);
}

bool TSelectReportTypeForm::GetAllRecords() const
{
    return !CurrentRecordRadioButton->isChecked();
}
