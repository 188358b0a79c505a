/*
 * Builds the widgets that the screenshot driver photographs for the result views. A synthetic
 * pressure recovery is turned into a measurement result. That result is either saved into a fresh
 * project and opened in the main window, or shown by the result views alone on a splitter. The
 * colours dialog is photographed as it opens and again after a press on a cell. ViewsShots pairs
 * each picture name with a function that builds its widget from the driver's context.
 */
#include "app/views/screenshots/ViewsShots.h"

#include "app/MainUnit.h"
#include "app/views/ResultViewController.h"
#include "app/views/SetColorsUnit.h"
#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A chamber recovering from 18 kPa; `tau` in samples sets how tight the concrete is.
TMsrResult Recovery(int number, double when, std::int32_t stuff, double tau)
{
    TSyntheticResult header(when, number);
    // Material 0 gets object 3 and no coefficients; any other material gets object 1 and the
    // coefficients below.
    header.Stuff(stuff).Object(stuff == 0 ? 3 : 1).Rate(5).Atmosphere(10130).Factor(50).Scale(0.01);
    if (stuff != 0)
        header.Coeffs(1.5, -0.0123);
    // 3000 samples start at 101.3 - 83.3 = 18.0 and rise toward 101.3. At the last sample, i =
    // 2999, tau 9000 gives about 41.6 and tau 2500 about 76.2, so the material shot recovers much
    // further.
    return header.Samples(
        3000, [tau](std::uint32_t i) { return 101.3 - 83.3 * std::exp(-double(i) / tau); });
}

TMsrResult ConcreteShot()
{
    return Recovery(12, 46357.4375, 0, 9000.0);
}

TMsrResult MaterialShot()
{
    return Recovery(13, 46357.4512, 2, 2500.0);
}

// The main window with a project holding `result`, the result selected.
QWidget *MainWindowWith(TShotContext &c, TMsrResult result)
{
    const QString path = QDir(c.ProgramDirectory).filePath(QStringLiteral("Опора-7.fdb"));
    // The result is written and the file closed before the window exists, so the window reads it
    // back the way any project is opened.
    c.DataModule->CreateProjectDatabase(path);
    c.DataModule->OpenProjectDatabase(path);
    c.DataModule->AddResult(result);
    c.DataModule->ApplyChanges();
    c.DataModule->CloseProjectDatabase();

    const TAppPlaces paths =
        PlacesBesideProgram(QDir(c.ProgramDirectory).filePath(QStringLiteral("qel")));
    auto *form = new TMainForm(*c.DataModule, *c.Dialogs, paths);
    // The queued answer is what the file dialog returns, so the open action picks this file
    // without a user.
    c.Dialogs->FileAnswers.enqueue(path);
    form->OpenProjectActionExecute();
    // Moving to the last row and raising the change makes the views show the added result.
    c.DataModule->ResultDataSet->Last();
    c.DataModule->RaiseResultChanged();
    return form;
}

// The "Данные" page's views without the window around them: tables under a
// stand-in for the results list, the chart to the right.
QWidget *ViewsAlone(const TMsrResult &result)
{
    auto *page = new QSplitter(Qt::Horizontal);
    page->resize(700, 470);
    auto *gridPanel = new QWidget(page);
    auto *gridLayout = new QVBoxLayout(gridPanel);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    auto *views = new TResultViewController(nullptr, gridPanel, page);
    // The stretch added first pushes both tables to the bottom of the panel, leaving empty space
    // above them where the results list sits in the window.
    gridLayout->addStretch(1);
    gridLayout->addWidget(views->ParamStringGrid());
    gridLayout->addWidget(views->DetailsStringGrid());
    views->PressureChart()->setParent(page);
    page->addWidget(views->PressureChart());
    // 244 + 456 = 700, the page width set above.
    page->setSizes({244, 456});
    std::array<TColor, 1> colors{RGBToTColor(0, 0, 128)};
    views->SetSeriesColors(colors);
    views->WatchGridPanel(gridPanel);
    views->ShowMsrResult(&result);
    return page;
}

QWidget *ColorsDialog(TShotContext &, bool dropDownShown)
{
    auto *form = new TSetColorsForm;
    form->SetChannelCount(dropDownShown ? 3 : 1);
    form->SetChannelColors(0, RGBToTColor(255, 0, 0));
    form->SetChannelColors(1, RGBToTColor(0, 128, 0));
    form->SetChannelColors(2, RGBToTColor(0x12, 0x34, 0x56));
    if (dropDownShown) {
        // The form is shown first so the grid is laid out and CellRect and mapToGlobal give real
        // positions before the press on cell (1, 1) is sent.
        form->show();
        const QRect cell = form->ColorsDrawGrid->CellRect(1, 1);
        QMouseEvent press(QEvent::MouseButtonPress, cell.center(),
                          form->ColorsDrawGrid->mapToGlobal(cell.center()), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->ColorsDrawGrid, &press);
    }
    return form;
}

} // namespace

std::vector<TShot> ViewsShots()
{
    return {
        {QStringLiteral("main-window-concrete"),
         [](TShotContext &c) { return MainWindowWith(c, ConcreteShot()); }},
        {QStringLiteral("main-window-material"),
         [](TShotContext &c) { return MainWindowWith(c, MaterialShot()); }},
        {QStringLiteral("result-views-concrete"),
         [](TShotContext &) { return ViewsAlone(ConcreteShot()); }},
        {QStringLiteral("result-views-material"),
         [](TShotContext &) { return ViewsAlone(MaterialShot()); }},
        {QStringLiteral("colors-dialog"), [](TShotContext &c) { return ColorsDialog(c, false); }},
        {QStringLiteral("colors-dialog-picking"),
         [](TShotContext &c) { return ColorsDialog(c, true); }},
    };
}
