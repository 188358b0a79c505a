#pragma once

// The report-type dialog: the current result alone or every result of the project.

#include <QDialog>

class QFrame;
class QPushButton;
class QRadioButton;

class TSelectReportTypeForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSelectReportTypeForm(QWidget *parent = nullptr);

    // true selects the all-results option, false the current-result option.
    void SetAllRecords(bool allRecords);
    // true unless the current-result option is selected.
    bool GetAllRecords() const;

    QFrame *Frame;
    QRadioButton *CurrentRecordRadioButton;
    QRadioButton *AllRecordsRadioButton;
    QPushButton *ApplyButton;
    QPushButton *CancelButton;
};
