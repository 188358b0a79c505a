/*
 * Holds the shared demo data and the master list of shots. DemoResult makes a synthetic result
 * whose samples rise from 20 towards 101.3. MakeDemoProject writes a number of these results into
 * a new project file and then closes it, leaving each builder to open the file its own way.
 * AllShots lists this unit's windows first, then those of the views, import, series and journal
 * units in that order.
 */
#include "app/screenshots/Screenshots.h"

#include "app/MainUnit.h"
#include "app/ProjectLifeCycle.h"
#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include "app/import/screenshots/ImportShots.h"
#include "app/screenshots/JournalShots.h"
#include "app/screenshots/SeriesShots.h"
#include "app/views/screenshots/ViewsShots.h"
#include "output/AboutUnit.h"
#include "output/ReportUnit.h"
#include "output/SelectReportTypeUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <cmath>

TMsrResult DemoResult(int number, double measureDateTime, unsigned sampleCount)
{
    return TSyntheticResult(measureDateTime, number)
        .Rate(10)
        .Atmosphere(10130)
        .Factor(50)
        .Scale(0.01)
        .Samples(sampleCount, [number](std::uint32_t i) {
            // At i = 0 the value is 101.3 - 81.3 = 20, and it approaches 101.3 with a time
            // constant of 400 + 50 × number samples, so result 1 (450) rises faster than result 5
            // (650).
            return 101.3 - 81.3 * std::exp(-double(i) / (400.0 + 50.0 * number));
        });
}

QString MakeDemoProject(TMainDataModule &dataModule, const QString &directory, int count)
{
    const QString path = QDir(directory).filePath(QStringLiteral("Мост-2026.fdb"));
    dataModule.CreateProjectDatabase(path);
    dataModule.OpenProjectDatabase(path);
    for (int i = 0; i < count; ++i) {
        // Results are numbered from 1, spaced 0.0137 apart in measureDateTime, and each has 1200
        // samples.
        TMsrResult r = DemoResult(i + 1, 46357.40 + i * 0.0137, 1200);
        dataModule.AddResult(r);
    }
    dataModule.ApplyChanges();
    // Closed again, so the shot that uses the path opens it itself, either through the data module
    // or through the main window's open action.
    dataModule.CloseProjectDatabase();
    return path;
}

namespace {

QWidget *MainWindowNoProject(TShotContext &c)
{
    const TAppPlaces paths =
        PlacesBesideProgram(QDir(c.ProgramDirectory).filePath(QStringLiteral("qel")));
    return new TMainForm(*c.DataModule, *c.Dialogs, paths);
}

QWidget *MainWindowWithProject(TShotContext &c)
{
    // The project is made before the window, so the queued file answer below can name it.
    const QString project = MakeDemoProject(*c.DataModule, c.ProgramDirectory, 5);
    auto *form = static_cast<TMainForm *>(MainWindowNoProject(c));
    // OpenProjectActionExecute asks the dialogs for a file, and TScreenshotDialogs answers with
    // this queued path.
    c.Dialogs->FileAnswers.enqueue(project);
    form->OpenProjectActionExecute();
    return form;
}

QWidget *SelectReportType(TShotContext &)
{
    return new TSelectReportTypeForm;
}

QWidget *AboutWindow(TShotContext &)
{
    auto *form = new TAboutForm;
    form->LoadVersionInfo(QCoreApplication::applicationFilePath());
    return form;
}

// The first page of the all-results protocol of the demo project, at screen size.
QWidget *ReportPage(TShotContext &c)
{
    const QString project = MakeDemoProject(*c.DataModule, c.ProgramDirectory, 5);
    c.DataModule->OpenProjectDatabase(project);
    TMainReport report;
    // `pages` is tested before use; without pages the label stays empty but still gets a fixed
    // size.
    const auto pages = PrepareReport(report, *c.DataModule, true, Qt::black);
    auto *label = new QLabel;
    if (pages)
        label->setPixmap(QPixmap::fromImage(RenderReportPageImage(report, pages->front(), 96)));
    label->setFixedSize(label->sizeHint());
    // Closed after the page has been rendered into the label's pixmap.
    c.DataModule->CloseProjectDatabase();
    return label;
}

} // namespace

std::vector<TShot> AllShots()
{
    std::vector<TShot> shots = {
        {QStringLiteral("main-window-no-project"), MainWindowNoProject},
        {QStringLiteral("main-window-project"), MainWindowWithProject},
        {QStringLiteral("select-report-type"), SelectReportType},
        {QStringLiteral("about"), AboutWindow},
        {QStringLiteral("report-page"), ReportPage},
    };
    for (TShot &shot : ViewsShots())
        shots.push_back(std::move(shot));
    for (TShot &shot : ImportShots())
        shots.push_back(std::move(shot));
    for (TShot &shot : SeriesShots())
        shots.push_back(std::move(shot));
    for (TShot &shot : JournalShots())
        shots.push_back(std::move(shot));
    return shots;
}
