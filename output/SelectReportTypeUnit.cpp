/*
 * Builds a fixed-size tool dialog that asks for a report's scope with radio buttons, plus Apply
 * and Cancel buttons. Every selection goes through SetScope, which falls back to the all-records
 * button when the requested button is absent or disabled, and Scope reads the checked button back.
 * OfferShownRecords adds a third button once, growing the frame, moving the buttons down and
 * widening the dialog to fit the longer texts. SetCurrentRecordAvailable can disable the first
 * option.
 */
#include "output/SelectReportTypeUnit.h"

#include "widgets/FormDefaults.h"

#include <QFrame>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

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

    // The radio buttons share a parent, so they are auto-exclusive: checking one unchecks the
    // others. The dialog opens on the current-record option.
    SetAllRecords(false);
    CenterOnDesktop(*this);
}

void TSelectReportTypeForm::SetAllRecords(bool allRecords)
{
    SetScope(allRecords ? TReportScope::AllRecords : TReportScope::CurrentRecord);
}

bool TSelectReportTypeForm::GetAllRecords() const
{
    // Returns true for ShownRecords as well as AllRecords.
    return Scope() != TReportScope::CurrentRecord;
}

void TSelectReportTypeForm::OfferShownRecords(int shown, int total)
{
    constexpr int kRow = 24;
    // The button is created and the layout shifted down by one row only on the first call; later
    // calls just update the texts and sizes.
    if (!ShownRecordsRadioButton) {
        ShownRecordsRadioButton = new QRadioButton(Frame);
        ShownRecordsRadioButton->move(16, 40 + kRow);
        Frame->resize(Frame->width(), Frame->height() + kRow);
        ApplyButton->move(ApplyButton->x(), ApplyButton->y() + kRow);
        CancelButton->move(CancelButton->x(), CancelButton->y() + kRow);
    }
    ShownRecordsRadioButton->setText(
        QStringLiteral("Только показанные записи (%1 из %2)").arg(shown).arg(total));
    ShownRecordsRadioButton->adjustSize();
    ShownRecordsRadioButton->setEnabled(shown > 0);
    AllRecordsRadioButton->setText(
        QStringLiteral("Включить в отчёт все записи проекта (скрыто фильтром: %1)")
            .arg(total - shown));
    AllRecordsRadioButton->adjustSize();
    // The width is at least 274, else the wider option plus 32 for its 16-pixel indent on each
    // side. For example, a 300-wide label gives 332, putting Cancel at x 250 and Apply at x 162.
    const int wide =
        std::max({274, ShownRecordsRadioButton->width() + 32, AllRecordsRadioButton->width() + 32});
    Frame->resize(wide - 1, Frame->height());
    CancelButton->move(wide - 82, CancelButton->y());
    ApplyButton->move(wide - 170, ApplyButton->y());
    // The base height of 104 plus the one row the frame grew by when the button was created.
    setFixedSize(wide, 104 + kRow);
    // An earlier shown-records choice is no longer valid once nothing is shown, so the selection
    // falls back to all records.
    if (Scope() == TReportScope::ShownRecords && shown == 0)
        SetScope(TReportScope::AllRecords);
}

void TSelectReportTypeForm::SetCurrentRecordAvailable(bool available)
{
    CurrentRecordRadioButton->setEnabled(available);
    // Only a checked option is moved away, because a disabled but checked button would still be
    // reported by Scope.
    if (!available && CurrentRecordRadioButton->isChecked())
        SetScope(TReportScope::AllRecords);
}

void TSelectReportTypeForm::SetScope(TReportScope scope)
{
    QRadioButton *button = scope == TReportScope::CurrentRecord ? CurrentRecordRadioButton
                           : scope == TReportScope::AllRecords  ? AllRecordsRadioButton
                                                                : ShownRecordsRadioButton;
    // A null button covers ShownRecords before OfferShownRecords has created it.
    if (!button || !button->isEnabled())
        button = AllRecordsRadioButton;
    button->setChecked(true);
}

TReportScope TSelectReportTypeForm::Scope() const
{
    // Anything that is neither current-record nor shown-records counts as all records.
    if (CurrentRecordRadioButton->isChecked())
        return TReportScope::CurrentRecord;
    if (ShownRecordsRadioButton && ShownRecordsRadioButton->isChecked())
        return TReportScope::ShownRecords;
    return TReportScope::AllRecords;
}
