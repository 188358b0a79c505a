#include "Screenshots.h"

#include "MainDataModuleUnit.h"
#include "MainUnit.h"
#include "MsrResult.h"
#include "ProjectLifeCycle.h"

#include "AboutUnit.h"
#include "ImportShots.h"
#include "ReportUnit.h"
#include "SelectReportTypeUnit.h"
#include "SeriesShots.h"
#include "ViewsShots.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <cmath>

TMsrResult DemoResult(int number, double measureDateTime, unsigned sampleCount)
{
    TMsrResult r;
    r.MeasureDateTime = measureDateTime;
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = number;
    r.SampleCount = sampleCount;
    r.SampleRate = 10;
    r.AtmPressureRaw = 10130;
    r.ResistFactor = 50;
    r.Scale = 0.01;
    r.Samples.resize(sampleCount);
    for (unsigned i = 0; i < sampleCount; ++i)
        r.Samples[i] = float(101.3 - 81.3 * std::exp(-double(i) / (400.0 + 50.0 * number)));
    return r;
}

QString MakeDemoProject(TMainDataModule &dataModule, const QString &directory, int count)
{
    const QString path = QDir(directory).filePath(QStringLiteral("Мост-2026.fdb"));
    dataModule.CreateProjectDatabase(path);
    dataModule.OpenProjectDatabase(path);
    for (int i = 0; i < count; ++i) {
        TMsrResult r = DemoResult(i + 1, 46357.40 + i * 0.0137, 1200);
        dataModule.AddResult(r);
    }
    dataModule.ApplyChanges();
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
    const QString project = MakeDemoProject(*c.DataModule, c.ProgramDirectory, 5);
    auto *form = static_cast<TMainForm *>(MainWindowNoProject(c));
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
    const auto pages = PrepareReport(report, *c.DataModule, true, Qt::black);
    auto *label = new QLabel;
    if (pages)
        label->setPixmap(QPixmap::fromImage(RenderReportPageImage(report, pages->front(), 96)));
    label->setFixedSize(label->sizeHint());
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
    return shots;
}
