#pragma once

// Fills the result views of the "Данные" page from the current row of the result
// list: the parameter table, the results table and the pressure chart. The widgets
// are created here as children of `widgetParent`; the main window puts them into its
// panels. The controller holds its own copy of the series colours, which the colours
// dialog and SetSeriesColors update.

#include "app/views/ResultGrids.h"
#include "app/views/StringGrid.h"
#include "app/views/WinColor.h"
#include "measure/MsrResult.h"
#include "widgets/PressureChart.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <span>
#include <vector>

class TCachedDataSet;
class TMainDataModule;

class TResultViewController : public QObject
{
    Q_OBJECT

public:
    // `dataModule` may be null (the views then only show what ShowMsrResult gets);
    // otherwise its OnResultChanged is connected to ShowResult here.
    TResultViewController(TMainDataModule *dataModule, QWidget *widgetParent,
                          QObject *parent = nullptr);

    TStringGrid *ParamStringGrid() const { return ParamGrid; }
    TStringGrid *DetailsStringGrid() const { return DetailsGrid; }
    TPressureChart *PressureChart() const { return Chart; }

    // The decimal separator of the value texts. Empty (the default) means the one of
    // QLocale() at each refresh, which is the user's unless the program set another.
    void SetDecimalSeparator(const QString &separator) { DecimalSeparatorOverride = separator; }
    QString DecimalSeparator() const;

    // The colours of the chart channels (element 0 is the pressure curve). Takes
    // effect with the next ShowQELGraphic.
    void SetSeriesColors(std::span<const TColor> colors);
    const std::vector<TColor> &SeriesColors() const { return SeriesColorList; }

    // Runs GridPanelResize with `panel`'s width now and on each of its resizes.
    void WatchGridPanel(QWidget *panel);

    // The colours dialog for the chart channels: on "Применить" `seriesColors` takes
    // the picked colours and the curve shows its new colour at once; otherwise
    // nothing changes. Returns whether the colours were applied. Writes no file.
    bool ColorsActionExecute(QWidget *dialogParent, std::span<TColor> seriesColors);

public slots:
    // The data module's notification: decode the current row, compute, fill both
    // tables and the chart. Does nothing unless the result list is browsing (a
    // comment being edited, a row being inserted, no project).
    void ShowResult(TCachedDataSet *dataSet);
    // Shows an already decoded result; null clears the tables and the chart.
    void ShowMsrResult(const TMsrResult *result);
    void ClearStringGrids();
    void ClearGraphics();
    void ShowQELGraphic();
    // Fits the value columns of both tables to a results column `panelWidth` wide.
    void GridPanelResize(int panelWidth);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QColor SeriesColor() const;

    TMainDataModule *DataModule = nullptr;
    QPointer<TStringGrid> ParamGrid;
    QPointer<TStringGrid> DetailsGrid;
    QPointer<TPressureChart> Chart;
    QPointer<QWidget> GridPanel;
    QString DecimalSeparatorOverride;
    std::vector<TColor> SeriesColorList{0};
    // The result shown, kept across row changes so that its samples reuse one buffer.
    TMsrResult Shown;
};
