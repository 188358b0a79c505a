// The filter bar and the series window in the main window: what the list shows and the
// status bar says, navigation among the shown rows, a series of the selected or of
// every shown row, its table export, its protocol, and a click on the chart making a
// test current.
#include "app/DBNavigator.h"
#include "app/DayEdit.h"
#include "app/ResultListFilter.h"
#include "app/SeriesUnit.h"
#include "output/PrintReportUnit.h"
#include "output/SeriesReport.h"
#include "tests/app/AppTestFixture.h"
#include "widgets/SeriesChart.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <qcustomplot.h>

namespace {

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

} // namespace

class TestSeries : public QObject
{
    Q_OBJECT

private slots:
    void filterBarShowsMatchingRows();
    void noActionReachesAHiddenRow_data();
    void noActionReachesAHiddenRow();
    void filterBarFieldsAndDates();
    void seriesOfSelectedOrShownRows();
    void pointOfATestDeletedMeanwhile();
    void seriesWindowExportAndProtocol();
    void chartLabelsKeepApart();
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
    fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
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

    // Nothing matches: the tables and the chart show no row, the export is off (the
    // protocol of all results stays: it covers every row of the project).
    f.ResultFilterBar->CommentEdit->setText("нет такого");
    f.ResultFilterBar->ApplyFilter();
    WaitIdle();
    QVERIFY(ShownNumbers(f).isEmpty());
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 0 из 10"));
    QVERIFY(f.PrintReportAction->isEnabled());
    QVERIFY(!f.ExportAction->isEnabled());
    QVERIFY(!f.SeriesAction->isEnabled());

    f.ResultFilterBar->ResetButton->click();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 10);
    QCOMPARE(f.StatusPanels[2]->text(), QString());
    QVERIFY(f.PrintReportAction->isEnabled());
}

// Every command on the current row, with a filter that shows nothing and with one that
// hides the current row (the nearest shown row then becomes current), and the one
// command on the whole project.
void TestSeries::noActionReachesAHiddenRow_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("showsNothing");
    for (const char *action : {"details", "delete", "comment", "export", "report", "deleteAll"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, nothing shown").arg(action)))
            << QString::fromLatin1(action) << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, current hidden").arg(action)))
            << QString::fromLatin1(action) << false;
    }
}

void TestSeries::noActionReachesAHiddenRow()
{
    QFETCH(QString, action);
    QFETCH(bool, showsNothing);
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 10));
    WaitIdle();
    TCachedDataSet *results = f.DataModule().ResultDataSet;
    results->SetRecNo(7);
    WaitIdle();
    QCOMPARE(CurrentNumber(f), 7);
    int shownNumber = 0; // of the result the tables and the chart show (-1: none)
    const QMetaObject::Connection follow =
        QObject::connect(&f, &TMainForm::CurrentResultShown, &f, [&](const TMsrResult *r) {
            shownNumber = r ? int(r->MeasureNumber) : -1;
        });
    const auto unfollow = qScopeGuard([follow] { QObject::disconnect(follow); });
    f.FilterAction->trigger();
    // Nothing shown: "№ от 99"; the current row hidden: 1 to 5, so 5 is the nearest.
    f.ResultFilterBar->NumberFromEdit->setText(showsNothing ? "99" : "1");
    f.ResultFilterBar->NumberToEdit->setText(showsNothing ? "" : "5");
    f.ResultFilterBar->ApplyFilter();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), showsNothing ? 0 : 5);
    const int current = showsNothing ? -1 : 5; // what the commands act on
    if (!showsNothing)
        QCOMPARE(CurrentNumber(f), 5);
    const auto commentOf = [&](int number) {
        for (int row = 0; row < results->RecordCount(); ++row)
            if (results->Value(row, rfMeasureNumber).toInt() == number)
                return results->Value(row, rfMeasureComment).toString();
        return QStringLiteral("(gone)");
    };

    if (action == "details") {
        // The tables and the chart show the current shown row, or nothing.
        QCOMPARE(shownNumber, current);
    } else if (action == "delete") {
        QToolButton *del = f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete);
        QCOMPARE(del->isEnabled(), !showsNothing);
        del->setEnabled(true); // even a click that comes through does not reach row 7
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
        del->click();
        WaitIdle();
        QCOMPARE(commentOf(7), QString());
        QCOMPARE(results->RecordCount(), showsNothing ? 10 : 9);
        QCOMPARE(f.DataModule().IsModified(), !showsNothing);
        if (!showsNothing)
            QCOMPARE(commentOf(5), QStringLiteral("(gone)"));
    } else if (action == "comment") {
        QCOMPARE(f.CommentDBMemo->isEnabled(), !showsNothing);
        QCOMPARE(f.CommentDBMemo->isReadOnly(), showsNothing);
        f.CommentDBMemo->setEnabled(true);
        f.CommentDBMemo->setFocus();
        QTest::keyClicks(f.CommentDBMemo, "abc");
        f.DataModule().PostEdits();
        WaitIdle();
        QCOMPARE(commentOf(7), QString());
        QCOMPARE(commentOf(5), showsNothing ? QString() : QStringLiteral("abc"));
        QCOMPARE(f.DataModule().IsModified(), !showsNothing);
    } else if (action == "export") {
        QCOMPARE(f.ExportAction->isEnabled(), !showsNothing);
        const QString file = fx.PathOf("t.txt");
        fx.Dialogs.fileAnswers.enqueue(file);
        f.ExportActionExecute();
        QCOMPARE(QFile::exists(file), !showsNothing);
    } else if (action == "report") {
        // The protocol of all results stays; that of the current one only for a shown row.
        QVERIFY(f.PrintReportAction->isEnabled());
        const TReportActionHooks hooks = f.ReportHooks();
        QCOMPARE(hooks.CurrentRowShown, !showsNothing);
        QVERIFY(hooks.ShownRows);
        QCOMPARE(int(hooks.ShownRows().size()), showsNothing ? 0 : 5);
    } else if (action == "deleteAll") {
        // Every row of the project, and the question says how many the filter hides.
        QVERIFY(f.DeleteAllRecordsAction->isEnabled());
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
        f.DeleteAllRecordsAction->trigger();
        WaitIdle();
        QVERIFY(!fx.Dialogs.messages.isEmpty());
        const QString question = fx.Dialogs.messages.last().text;
        QVERIFY2(question.startsWith(QStringLiteral("Удалить все записи из проекта?")),
                 qPrintable(question));
        QVERIFY2(question.contains(
                     QStringLiteral("скрытых фильтром, среди них: %1").arg(showsNothing ? 10 : 5)),
                 qPrintable(question));
        QCOMPARE(results->RecordCount(), 0);
    }
}

// Ctrl+F goes into the first field; the boxes have labels; the date fields start at the
// project's first and last test, so that ticking "с" alone hides nothing.
void TestSeries::filterBarFieldsAndDates()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 30)); // an hour apart over two days
    WaitIdle();
    f.CommentDBMemo->setFocus();
    QCOMPARE(f.FilterAction->shortcut(), QKeySequence("Ctrl+F"));
    f.FilterAction->trigger();
    WaitIdle();
    TResultFilterBar &bar = *f.ResultFilterBar;
    QVERIFY(bar.isVisible());
    QCOMPARE(f.focusWidget(), static_cast<QWidget *>(bar.FromCheck));
    for (QWidget *box :
         {static_cast<QWidget *>(bar.ObjectCombo), static_cast<QWidget *>(bar.StuffCombo)}) {
        bool labelled = false;
        for (const QLabel *label : bar.findChildren<QLabel *>())
            labelled |= label->buddy() == box && label->isVisible() && !label->text().isEmpty();
        QVERIFY(labelled);
    }
    const QDate first = QDate(1899, 12, 30).addDays(46000);
    const QDate last = QDate(1899, 12, 30).addDays(qint64(46000.25 + 29 / 24.0));
    QCOMPARE(bar.FromEdit->date(), first);
    QCOMPARE(bar.ToEdit->date(), last);
    QVERIFY(first != last);
    bar.FromCheck->setChecked(true);
    bar.ToCheck->setChecked(true);
    bar.ApplyFilter();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 30);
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

// A test deleted in the main window after the series was read: a click on its point
// says so and changes nothing; once the deletion is cancelled, the click shows it.
void TestSeries::pointOfATestDeletedMeanwhile()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(MakeSeriesProject(fx, "p.fdb", 5));
    WaitIdle();
    TSeriesForm *form = f.SeriesActionExecute();
    QVERIFY(form);
    QCOMPARE(form->Series().Rows[2].Number.toInt(), 3);
    f.DataModule().ResultDataSet->SetRecNo(3);
    WaitIdle();
    fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
    f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
    WaitIdle();
    const int current = CurrentNumber(f);
    QVERIFY(current != 3);

    form->ActivateTest(SeriesChartTestAt(*form->SeriesChart, 2));
    QCOMPARE(fx.Dialogs.messages.size(), 1);
    const QString text = fx.Dialogs.messages[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("Испытания ") + form->Series().Rows[2].Title()) &&
                 text.contains(QStringLiteral("больше нет в проекте")),
             qPrintable(text));
    QCOMPARE(CurrentNumber(f), current);
    QVERIFY(f.DataModule().IsModified());

    f.CancelChangesActionExecute();
    WaitIdle();
    form->ActivateTest(2);
    QCOMPARE(CurrentNumber(f), 3);
    QCOMPARE(fx.Dialogs.messages.size(), 1);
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
    // The dialog suggests the project and the period; the next one starts where the
    // table went.
    QVERIFY(QDir().mkpath(fx.PathOf("tables")));
    const QString csv = fx.PathOf("tables/series.csv");
    fx.Dialogs.fileAnswers.enqueue(csv);
    QVERIFY(form->ExportTable());
    QCOMPARE(fx.Dialogs.fileRequests.last().fileName, QStringLiteral("p серия 09.12.2025.xlsx"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("\xEF\xBB\xBF"));
    QVERIFY(!form->ExportTable()); // cancelled
    QCOMPARE(fx.Dialogs.fileRequests.last().directory, fx.PathOf("tables"));
    // ... in the format chosen last.
    QCOMPARE(fx.Dialogs.fileRequests.last().fileName, QStringLiteral("p серия 09.12.2025.csv"));
    QCOMPARE(fx.Dialogs.fileRequests.last().defaultSuffix, QStringLiteral("csv"));

    // A point tells its test when the pointer rests on it.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->SeriesChart->replot();
    QCPGraph *points = SeriesChartPoints(*form->SeriesChart);
    const QPointF second =
        points->coordsToPixels(points->data()->at(1)->key, points->data()->at(1)->value);
    const QString tip = form->PointTipAt(second + QPointF(2, -2));
    const TSeriesRow &row = form->Series().Rows[1];
    QVERIFY2(tip.contains(QStringLiteral("№2")) && tip.contains(row.DateText) &&
                 tip.contains(QString::fromStdString(row.Texts.AirPenetratResist)) &&
                 tip.contains(QString::fromStdString(row.Texts.WaterResistGrade)),
             qPrintable(tip));
    QVERIFY(form->PointTipAt(second + QPointF(0, 30)).isEmpty());
    // For a person to look at: QEL_SHOTS_DIR=DIR keeps a picture of the window.
    if (qEnvironmentVariableIsSet("QEL_SHOTS_DIR"))
        form->grab().save(qEnvironmentVariable("QEL_SHOTS_DIR") +
                          QStringLiteral("/series-window.png"));

    int pages = 0;
    form->ShowPreviewHook = [&pages](TSeriesReport &report) { pages = report.PageCount(); };
    form->ReportButton->click();
    QCOMPARE(pages, 1);
    form->close();
}

// The m axis carries enough labels to read a value off, none of them touching; the
// grade labels sit beside the chart inside their bands; the mean is named in the
// legend under the chart, never over the points.
void TestSeries::chartLabelsKeepApart()
{
    const std::vector<double> ms{11.2, 14.0, 19.5, 23.0, 30.1, 44.8};
    std::vector<TSeriesTest> tests;
    for (double m : ms) {
        TSeriesTest t;
        t.Readable = true;
        t.AirPenetratResist = m;
        tests.push_back(t);
    }
    TSeriesChartData data;
    data.M = ms;
    data.Stats = CalcSeriesStats(tests);
    data.BandStuffIndex = 0; // concrete: bands at 4.6, 6.6, 8.6 … 88.6
    for (const QSize size : {QSize(380, 260), QSize(700, 480)}) {
        QCustomPlot plot;
        plot.resize(size);
        FillSeriesChart(plot, data);
        plot.replot();
        plot.replot(); // the labels follow the height laid out

        const QVector<double> ticks = plot.yAxis->tickVector();
        const QVector<QString> labels = plot.yAxis->tickVectorLabels();
        QVERIFY2(ticks.size() >= 4, qPrintable(QStringList(labels.toList()).join(u' ')));
        QVERIFY(labels.contains(QStringLiteral("10")) && labels.contains(QStringLiteral("20")) &&
                labels.contains(QStringLiteral("50")));
        const double height = QFontMetricsF(plot.yAxis->tickLabelFont()).height();
        for (int i = 1; i < ticks.size(); ++i)
            QVERIFY(plot.yAxis->coordToPixel(ticks[i - 1]) - plot.yAxis->coordToPixel(ticks[i]) >=
                    height);

        const std::vector<TGradeBand> bands =
            GradeBands(0, data.BandCoeffs, plot.yAxis->range().lower, plot.yAxis->range().upper);
        const QVector<double> grades = plot.yAxis2->tickVector();
        QVERIFY(plot.yAxis2->visible());
        QVERIFY(grades.size() >= 2);
        for (int i = 0; i < grades.size(); ++i) {
            const auto band = std::find_if(bands.begin(), bands.end(), [&](const TGradeBand &b) {
                return b.Lower <= grades[i] && grades[i] <= b.Upper;
            });
            QVERIFY(band != bands.end());
            QCOMPARE(plot.yAxis2->tickVectorLabels()[i], QStringLiteral("W%1").arg(band->Grade));
            if (i > 0)
                QVERIFY(plot.yAxis2->coordToPixel(grades[i - 1]) -
                            plot.yAxis2->coordToPixel(grades[i]) >=
                        QFontMetricsF(plot.yAxis2->tickLabelFont()).height());
        }
        // No text over the plot; the legend under it names the points and the mean.
        for (int i = 0; i < plot.itemCount(); ++i)
            QVERIFY(!qobject_cast<QCPItemText *>(plot.item(i)));
        QVERIFY(plot.legend->visible());
        QCOMPARE(plot.legend->itemCount(), 2);
        QVERIFY(plot.legend->outerRect().top() >= plot.axisRect()->outerRect().bottom());
    }
}

QTEST_MAIN(TestSeries)
#include "tst_series.moc"
