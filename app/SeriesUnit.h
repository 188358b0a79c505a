#pragma once

// The series window: the tests chosen in the result list, the statistics of their m
// with the series grade, and their chart. A window of its own beside the main window;
// it holds a copy of what it shows and never changes the project.

#include "project/SeriesSource.h"

#include <QDialog>
#include <QVariant>

#include <functional>
#include <vector>

class QBoxLayout;
class QCustomPlot;
class QLabel;
class QPointF;
class QPushButton;
class QSplitter;
class QTableView;
class QTableWidget;
class TSeriesReport;
class TSeriesTableModel;
class UserDialogs;

class TSeriesForm : public QDialog
{
    Q_OBJECT

public:
    TSeriesForm(TSeries series, UserDialogs &dialogs, const QString &saveDirectory,
                QWidget *parent = nullptr);
    ~TSeriesForm() override;

    const TSeries &Series() const { return CurrentSeries; }

    QTableView *SeriesGrid = nullptr;
    QTableWidget *StatsGrid = nullptr;
    QLabel *NoGradeLabel = nullptr; // why there is no grade; hidden when graded
    QLabel *LeftOutLabel = nullptr; // the tests left out; hidden when none
    QCustomPlot *SeriesChart = nullptr;
    QPushButton *ReportButton = nullptr; // "Отчёт по серии…"
    QPushButton *ExportButton = nullptr; // "Экспорт таблицы…"
    QPushButton *CloseButton = nullptr;
    // The project the series comes from: its name begins the suggested file names.
    QString ProjectName;
    // "<project> серия 01.03.2024-05.03.2024.<suffix>".
    QString SuggestedFileName(const QString &suffix) const;

    // "Экспорт таблицы…": asks for the file (.xlsx or .csv) and writes it; true when
    // written. Failures are shown naming the file.
    bool ExportTable();
    bool ExportTableTo(const QString &fileName);
    // "Отчёт по серии…": the protocol in the preview (hook for tests: `showPreview`).
    void PrintSeriesReport();
    std::function<void(TSeriesReport &)> ShowPreviewHook;

    // The tooltip of the chart's point under `pixel` (its test: number, date, m, W);
    // empty where there is none.
    QString PointTipAt(const QPointF &pixel) const;

    // Test `index` of the series was clicked in the chart (or its row double-clicked):
    // ShowInProject makes it current in the main window. A test the project no longer
    // holds (deleted since the series was read) is said so, and nothing else changes.
    void ActivateTest(int index);
    // Makes the result with this key current in the main window; false when the
    // project does not hold it.
    std::function<bool(const QVariant &key)> ShowInProject;

private:
    void CreateTablesPanel(QSplitter *splitter);
    void CreateSeriesGrid(QWidget *panel);
    void CreateStatsGrid(QWidget *panel);
    void CreateChart(QSplitter *splitter);
    void CreateButtons(QBoxLayout &layout);
    void FillStats();

    TSeries CurrentSeries;
    UserDialogs &Dialogs;
    QString SaveDirectory;
    TSeriesTableModel *Model = nullptr;
};

class TMainDataModule;

// Loads the series of list rows `rows` behind a progress window that can cancel it;
// false when cancelled.
bool LoadSeriesWithProgress(TMainDataModule &dataModule, const std::vector<int> &rows,
                            TSeries &series, QWidget *parent);
