// The filter bar and the series window in the main window: what the list shows and the
// status bar says, navigation among the shown rows, a series of the selected or of
// every shown row, its table export, its protocol, and a click on the chart making a
// test current.
#include "app/DBNavigator.h"
#include "app/ResultListFilter.h"
#include "app/SeriesUnit.h"
#include "output/SeriesReport.h"
#include "tests/app/AppTestFixture.h"
#include "widgets/SeriesChart.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <qcustomplot.h>

namespace {

QList<int> ShownNumbers(TMainForm &f)
{
    QList<int> numbers;
    QAbstractItemModel *m = f.MainDBGrid->model();
    for (int row = 0; row < m->rowCount(); ++row)
        numbers << m->data(m->index(row, 2)).toInt();
    return numbers;
}

// A project of `count` tests (numbers 1..n, an hour apart) whose curves give m.
QString MakeSeriesProject(TAppFixture &fx, const QString &name, int count)
{
    TMainDataModule maker;
    const QString path = fx.PathOf(name);
    if (!maker.CreateProjectDatabase(path) || !maker.OpenProjectDatabase(path))
        qFatal("cannot make %s", qPrintable(path));
    for (int i = 0; i < count; ++i) {
        TMsrResult r = TestResult(i + 1, 46000.25 + i / 24.0, 100 + 20 * i);
        r.ResistFactor = 50;
        maker.AddResult(r);
    }
    maker.ApplyChanges();
    maker.CloseProjectDatabase();
    return path;
}

int CurrentNumber(TMainForm &f)
{
    TCachedDataSet *d = f.DataModule().ResultDataSet;
    return d->Value(d->CurrentRow(), rfMeasureNumber).toInt();
}

} // namespace

class TestSeries : public QObject
{
    Q_OBJECT

private slots:
    void filterBarShowsMatchingRows();
    void seriesOfSelectedOrShownRows();
    void seriesWindowExportAndProtocol();
};

void TestSeries::filterBarShowsMatchingRows()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 10));
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 10);
    QVERIFY(f.FilterAction->isEnabled());
    QCOMPARE(f.FilterAction->shortcut(), QKeySequence("Ctrl+F"));

    f.FilterAction->trigger();
    QVERIFY(f.ResultFilterBar->isVisible() || !f.isVisible());
    QVERIFY(!f.ResultFilterBar->isHidden());
    f.ResultFilterBar->NumberFromEdit->setText("3");
    f.ResultFilterBar->NumberToEdit->setText("5");
    f.ResultFilterBar->ApplyFilter();
    WaitIdle();
    QCOMPARE(ShownNumbers(f), (QList<int>{3, 4, 5}));
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 3 из 10"));
    QVERIFY(!f.DataModule().IsModified());
    QVERIFY(!f.SaveProjectAction->isEnabled());
    // The cursor moved onto a shown row; the navigator walks the shown ones.
    QCOMPARE(CurrentNumber(f), 3);
    QToolButton *next = f.ResultDBNavigator->ButtonAt(TDBNavigator::Next);
    QVERIFY(!f.ResultDBNavigator->ButtonAt(TDBNavigator::Prior)->isEnabled());
    next->click();
    QCOMPARE(CurrentNumber(f), 4);
    f.ResultDBNavigator->ButtonAt(TDBNavigator::Last)->click();
    QCOMPARE(CurrentNumber(f), 5);
    QVERIFY(!next->isEnabled());

    // Deleting a shown row moves onto the next shown one; the deletion stays unsaved.
    f.ResultDBNavigator->ButtonAt(TDBNavigator::First)->click();
    f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
    WaitIdle();
    QCOMPARE(ShownNumbers(f), (QList<int>{4, 5}));
    QCOMPARE(CurrentNumber(f), 4);
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 2 из 9"));
    QVERIFY(f.DataModule().IsModified());
    f.CancelChangesActionExecute();
    WaitIdle();
    QCOMPARE(ShownNumbers(f), (QList<int>{3, 4, 5}));
    QVERIFY(!f.DataModule().IsModified());

    // Nothing matches: the tables and the chart show no row, protocol and export are off.
    f.ResultFilterBar->CommentEdit->setText("нет такого");
    f.ResultFilterBar->ApplyFilter();
    WaitIdle();
    QVERIFY(ShownNumbers(f).isEmpty());
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 0 из 10"));
    QVERIFY(!f.PrintReportAction->isEnabled());
    QVERIFY(!f.ExportAction->isEnabled());
    QVERIFY(!f.SeriesAction->isEnabled());

    f.ResultFilterBar->ResetButton->click();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 10);
    QCOMPARE(f.StatusPanels[2]->text(), QString());
    QVERIFY(f.PrintReportAction->isEnabled());
}

void TestSeries::seriesOfSelectedOrShownRows()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(MakeSeriesProject(fx, "p.fdb", 8));
    WaitIdle();
    f.FilterAction->trigger();
    f.ResultFilterBar->NumberFromEdit->setText("2");
    f.ResultFilterBar->NumberToEdit->setText("6");
    f.ResultFilterBar->ApplyFilter();
    WaitIdle();

    // One row selected: every shown row.
    TSeriesForm *form = f.SeriesActionExecute();
    QVERIFY(form);
    QCOMPARE(form->Series().Rows.size(), std::size_t(5));
    QCOMPARE(form->SeriesGrid->model()->rowCount(), 5);
    QCOMPARE(form->StatsGrid->item(slCount, 1)->text(), QStringLiteral("5"));
    QVERIFY(form->NoGradeLabel->isHidden());
    QVERIFY(form->LeftOutLabel->isHidden());

    // Ctrl+A selects every shown row; then two of them.
    f.MainDBGrid->setFocus();
    QTest::keyClick(f.MainDBGrid, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(f.MainDBGrid->selectionModel()->selectedRows().size(), 5);
    f.MainDBGrid->clearSelection();
    f.MainDBGrid->selectionModel()->select(f.MainDBGrid->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f.MainDBGrid->selectionModel()->select(f.MainDBGrid->model()->index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form = f.SeriesActionExecute();
    QVERIFY(form);
    QCOMPARE(form->Series().Rows.size(), std::size_t(2));
    QCOMPARE(form->Series().Rows[0].Number.toInt(), 3);
    QCOMPARE(form->Series().Rows[1].Number.toInt(), 5);

    // A point of the chart makes its test current in the main window.
    QCPGraph *points = SeriesChartPoints(*form->SeriesChart);
    QVERIFY(points);
    QCOMPARE(points->dataCount(), 2);
    form->ActivateTest(SeriesChartTestAt(*form->SeriesChart, 1));
    WaitIdle();
    QCOMPARE(CurrentNumber(f), 5);
    QVERIFY(!f.DataModule().IsModified());
    form->close();
}

void TestSeries::seriesWindowExportAndProtocol()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(MakeSeriesProject(fx, "p.fdb", 4));
    WaitIdle();
    TSeriesForm *form = f.SeriesActionExecute();
    QVERIFY(form);
    const QString csv = fx.PathOf("series.csv");
    fx.Dialogs.fileAnswers.enqueue(csv);
    QVERIFY(form->ExportTable());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("\xEF\xBB\xBF"));

    int pages = 0;
    form->ShowPreviewHook = [&pages](TSeriesReport &report) { pages = report.PageCount(); };
    form->ReportButton->click();
    QCOMPARE(pages, 1);
    form->close();
}

QTEST_MAIN(TestSeries)
#include "tst_series.moc"
