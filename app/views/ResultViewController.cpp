/*
 * Creates the parameter grid, the details grid and the pressure chart, and fills them. The data
 * module's change signal reaches ShowResult, which reads the current row into the kept Shown
 * result and passes it to ShowMsrResult. ShowMsrResult computes the parameters and formats every
 * text with the current decimal and time separators. It then writes the texts into column 1 of
 * both grids and draws the curve. Resize events of the watched panel reach GridPanelResize through
 * the event filter. The widget members are QPointers, so each one is checked before use.
 */
#include "app/views/ResultViewController.h"

#include "app/views/SetColorsUnit.h"
#include "measure/ResultParams.h"
#include "measure/ValueFormat.h"
#include "project/MainDataModuleUnit.h"

#include <QEvent>
#include <QLocale>

namespace {

QString Text(const std::string &utf8)
{
    // The explicit size takes every byte of the string, not just those up to a zero byte.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

TResultViewController::TResultViewController(TMainDataModule *dataModule, QWidget *widgetParent,
                                             QObject *parent)
    : QObject(parent), DataModule(dataModule)
{
    ParamGrid = new TStringGrid(widgetParent);
    SetupParamStringGrid(*ParamGrid);
    DetailsGrid = new TStringGrid(widgetParent);
    SetupDetailsStringGrid(*DetailsGrid);
    Chart = new TPressureChart(widgetParent);
    // Without a data module no signal is connected, so only direct ShowMsrResult calls fill the
    // views.
    if (DataModule)
        connect(DataModule, &TMainDataModule::OnResultChanged, this,
                &TResultViewController::ShowResult);
}

QString TResultViewController::DecimalSeparator() const
{
    // A separator set by the program wins; otherwise the locale is read anew on every call.
    if (!DecimalSeparatorOverride.isEmpty())
        return DecimalSeparatorOverride;
    return QLocale().decimalPoint();
}

void TResultViewController::SetSeriesColors(std::span<const TColor> colors)
{
    SeriesColorList.assign(colors.begin(), colors.end());
    // An empty list becomes one entry of 0, so front() in SeriesColor always has an element.
    if (SeriesColorList.empty())
        SeriesColorList.push_back(0);
}

QColor TResultViewController::SeriesColor() const
{
    return ColorFromTColor(SeriesColorList.front());
}

void TResultViewController::WatchGridPanel(QWidget *panel)
{
    // The old panel stops reporting, so only one panel drives the column widths.
    if (GridPanel)
        GridPanel->removeEventFilter(this);
    GridPanel = panel;
    if (!panel)
        return;
    panel->installEventFilter(this);
    // Fits the columns at once, since no resize event comes for the panel's current size.
    GridPanelResize(panel->width());
}

bool TResultViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GridPanel && event->type() == QEvent::Resize)
        GridPanelResize(GridPanel->width());
    // The base result is returned, so the panel still receives its own resize.
    return QObject::eventFilter(watched, event);
}

void TResultViewController::ShowResult(TCachedDataSet *)
{
    // GetCurrentResult would post a comment being typed; a refresh must not.
    if (!DataModule || DataModule->ResultDataSet->State() != TDataSetState::Browse)
        return;
    // Starts as no result, so a thrown EDatabaseError falls through to clearing the views.
    TCurrentResultStatus status = crNoResult;
    try {
        status = DataModule->GetCurrentResult(Shown);
    } catch (const EDatabaseError &) {
        // An image that cannot be read any more shows as no result; the window that
        // owns these views tells the user why.
    }
    // Any status other than crRead clears the views rather than show whatever Shown holds.
    ShowMsrResult(status == crRead ? &Shown : nullptr);
}

void TResultViewController::ShowMsrResult(const TMsrResult *result)
{
    if (!result) {
        ClearGraphics();
        ClearStringGrids();
        return;
    }
    const TMsrParams params = CalcResultParams(*result);
    // The byte arrays outlive the GetResultTexts call, which only gets non-owning views of them.
    const QByteArray separator = DecimalSeparator().toUtf8();
    // The locale's time separator, as in the results list and on the protocol.
    const QByteArray timeSeparator = LocaleTimeSeparator().toUtf8();
    const TMsrResultTexts texts =
        GetResultTexts(*result, params, std::string_view(separator.constData(), separator.size()),
                       std::string_view(timeSeparator.constData(), timeSeparator.size()));

    if (ParamGrid) {
        // SetCell ignores an unchanged text, so values that repeat from one result to the next
        // cause no repaint.
        ParamGrid->SetCell(1, prStuff, Text(texts.Stuff));
        ParamGrid->SetCell(1, prObject, Text(texts.Object));
        ParamGrid->SetCell(1, prDuration, Text(texts.Duration));
        ParamGrid->SetCell(1, prPeriod, Text(texts.Period));
        ParamGrid->SetCell(1, prAtmPressure, Text(texts.AtmPressure));
    }
    if (DetailsGrid) {
        DetailsGrid->SetCell(1, drAirPenetratResist, Text(texts.AirPenetratResist));
        DetailsGrid->SetCell(1, drAirPermeability, Text(texts.AirPermeability));
        DetailsGrid->SetCell(1, drWaterResistGrade, Text(texts.WaterResistGrade));
    }
    if (Chart)
        Chart->ShowCurve(*result, SeriesColor());
}

void TResultViewController::ClearStringGrids()
{
    for (TStringGrid *grid : {ParamGrid.data(), DetailsGrid.data()}) {
        if (!grid)
            continue;
        // Clears column 1 row by row up to the grid's own row count.
        for (int row = 0; row < grid->RowCount(); ++row)
            grid->SetCell(1, row, QString());
    }
}

void TResultViewController::ClearGraphics()
{
    if (Chart)
        Chart->ClearGraphics();
}

void TResultViewController::ShowQELGraphic()
{
    if (Chart)
        Chart->ShowQELGraphic(SeriesColor());
}

void TResultViewController::GridPanelResize(int panelWidth)
{
    // The value columns always take what the label column leaves, also when the
    // panel narrows, so the values never run off the panel's right edge.
    const int width = GridPanelValueColWidth(panelWidth);
    // Both tables get the same value width, so their columns line up.
    if (ParamGrid)
        ParamGrid->SetColWidth(1, width);
    if (DetailsGrid)
        DetailsGrid->SetColWidth(1, width);
}

bool TResultViewController::ColorsActionExecute(QWidget *dialogParent,
                                                std::span<TColor> seriesColors)
{
    // Without a first colour there is nothing to edit, and false is returned as for a cancel.
    if (seriesColors.empty())
        return false;
    TSetColorsForm form(dialogParent);
    form.SetChannelCount(1);
    form.SetChannelColors(0, seriesColors[0]);
    if (form.exec() != QDialog::Accepted)
        return false;
    seriesColors[0] = form.ChannelColors(0);
    // The caller's span already holds the new colour; the controller copies it into its own list
    // before redrawing.
    SetSeriesColors(seriesColors);
    ShowQELGraphic();
    return true;
}
