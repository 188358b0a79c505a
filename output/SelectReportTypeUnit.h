#pragma once

// The report-type dialog: the current result alone or every result of the project,
// and, while the list is filtered, the results the list shows.

#include <QDialog>

class QFrame;
class QPushButton;
class QRadioButton;

enum class TReportScope
{
    CurrentRecord,
    AllRecords,
    ShownRecords, // the rows a filter shows
};

class TSelectReportTypeForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSelectReportTypeForm(QWidget *parent = nullptr);

    // true selects the all-results option, false the current-result option.
    void SetAllRecords(bool allRecords);
    // true unless the current-result option is selected.
    bool GetAllRecords() const;

    // While a filter is set: the third option, "Только показанные записи (N из M)",
    // and the all-results option says how many of the project's rows the filter hides.
    // No shown row: the option is there but cannot be chosen.
    void OfferShownRecords(int shown, int total);
    // With no current row (a filter hides it) the current-result option cannot be
    // chosen and the all-results option is selected.
    void SetCurrentRecordAvailable(bool available);
    void SetScope(TReportScope scope);
    TReportScope Scope() const;

    QFrame *Frame;
    QRadioButton *CurrentRecordRadioButton;
    QRadioButton *AllRecordsRadioButton;
    QRadioButton *ShownRecordsRadioButton = nullptr; // only while a filter is set
    QPushButton *ApplyButton;
    QPushButton *CancelButton;
};
