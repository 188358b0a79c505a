/*
 * Builds a twelve-result project laid out for series work, and three shots over it. The shots are
 * the main window filtered by comment, the series window opened from that filter, and the first
 * sheet of the series protocol. The two window shots share one builder, which opens the project
 * through the window's open action answered by the queued file path.
 */
#include "app/screenshots/SeriesShots.h"

#include "app/AppPlaces.h"
#include "app/MainUnit.h"
#include "app/ResultListFilter.h"
#include "app/SeriesUnit.h"
#include "measure/MsrResult.h"
#include "output/ReportDocument.h"
#include "output/SeriesReport.h"
#include "project/MainDataModuleUnit.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTableView>

namespace {

// Twelve tests of two walls and a slab over three days, one of another material.
QString MakeSeriesProject(TMainDataModule &dm, const QString &directory)
{
    const QString path = QDir(directory).filePath(QStringLiteral("series.fdb"));
    dm.CreateProjectDatabase(path);
    dm.OpenProjectDatabase(path);
    for (int i = 0; i < 12; ++i) {
        // i / 4 gives the day offset 0, 1 or 2, and i % 4 gives steps of 0.03 within it, while the
        // sample count follows i % 5; for example, i = 6 gives +1.06 and 900 + 150 = 1050 samples.
        TMsrResult r = DemoResult(i + 1, 46357.40 + (i / 4) + (i % 4) * 0.03, 900 + 150 * (i % 5));
        // Every third result (i = 2, 5, 8, 11) gets object 0 and the others get 3, and the comment
        // below follows the same split.
        r.ObjectIndex = i % 3 == 2 ? 0 : 3;
        r.StuffIndex = i == 8 ? 1 : 0; // a slab of another material
        dm.AddResult(r);
        dm.ResultDataSet->Edit();
        dm.ResultDataSet->SetFieldValue(
            rfMeasureComment, r.ObjectIndex == 3
                                  ? QStringLiteral("Стена резервуара, ось %1").arg(i % 4 + 1)
                                  : QStringLiteral("Плита перекрытия"));
        dm.ResultDataSet->Post();
    }
    // Sorted before ApplyChanges, so the saved project holds the sorted order.
    dm.SortResults();
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    return path;
}

TMainForm *MainWindowWithSeriesProject(TShotContext &c)
{
    const QString project = MakeSeriesProject(*c.DataModule, c.ProgramDirectory);
    auto *form = new TMainForm(
        *c.DataModule, *c.Dialogs,
        PlacesBesideProgram(QDir(c.ProgramDirectory).filePath(QStringLiteral("qel"))));
    c.Dialogs->FileAnswers.enqueue(project);
    form->OpenProjectActionExecute();
    return form;
}

QWidget *MainWindowFiltered(TShotContext &c)
{
    TMainForm *form = MainWindowWithSeriesProject(c);
    form->FilterActionExecute();
    // The filter text matches the wall comments, so the filtered list leaves out the "Плита
    // перекрытия" rows.
    form->ResultFilterBar->CommentEdit->setText(QStringLiteral("стена"));
    form->ResultFilterBar->ApplyFilter();
    form->ActionListUpdate();
    return form;
}

QWidget *SeriesWindow(TShotContext &c)
{
    TMainForm *form = MainWindowWithSeriesProject(c);
    form->FilterActionExecute();
    form->ResultFilterBar->CommentEdit->setText(QStringLiteral("стена"));
    form->ResultFilterBar->ApplyFilter();
    // SeriesActionExecute may return null, and then the filtered main window is photographed
    // instead.
    TSeriesForm *series = form->SeriesActionExecute();
    if (!series)
        return form;
    // The picture is of the series window alone; the main window goes with it.
    series->setParent(nullptr);
    // The driver deletes the returned widget itself, so the window must not also delete itself
    // when closed.
    series->setAttribute(Qt::WA_DeleteOnClose, false);
    // The main window is no longer the series window's parent, so it is deleted through
    // deleteLater once the series window is destroyed.
    QObject::connect(series, &QObject::destroyed, form, [form] { form->deleteLater(); });
    return series;
}

QWidget *SeriesReportPage(TShotContext &c)
{
    const QString project = MakeSeriesProject(*c.DataModule, c.ProgramDirectory);
    c.DataModule->OpenProjectDatabase(project);
    std::vector<int> rows;
    // Every row of the project, from 0 to GetResultCount() - 1, goes into the series.
    for (int i = 0; i < c.DataModule->GetResultCount(); ++i)
        rows.push_back(i);
    TSeries series;
    // The system locale's decimal point is passed on to LoadSeries.
    LoadSeries(*c.DataModule, rows, QLocale::system().decimalPoint(), series);
    c.DataModule->CloseProjectDatabase();
    // The report is built from `series` alone, after the database has been closed.
    TSeriesReport report(series);
    auto *label = new QLabel;
    label->setPixmap(QPixmap::fromImage(RenderDocumentPageImage(report, 0, 96)));
    label->setFixedSize(label->sizeHint());
    return label;
}

} // namespace

std::vector<TShot> SeriesShots()
{
    return {
        {QStringLiteral("main-window-filter"), MainWindowFiltered},
        {QStringLiteral("series-window"), SeriesWindow},
        {QStringLiteral("series-report-page"), SeriesReportPage},
    };
}
