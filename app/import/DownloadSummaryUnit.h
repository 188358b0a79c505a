#pragma once

// How many results the instrument held and how many of them the project did not have.

#include <QDialog>

class QLabel;
class QPushButton;

class TDownloadSummaryForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDownloadSummaryForm(QWidget *parent = nullptr);

    int ResultsInDeviceMemory() const { return m_inDevice; }
    int ResultsAddedToProject() const { return m_added; }
    // Each also shows the number in its label.
    void SetResultsInDeviceMemory(int count);
    void SetResultsAddedToProject(int count);

    QLabel *ResultsInDeviceMemoryLabel = nullptr;
    QLabel *ResultsAddedToProjectLabel = nullptr;
    QPushButton *CloseButton = nullptr;

private:
    int m_inDevice = 0;
    int m_added = 0;
};
