// The result views driven by the real data module over a project file: what the
// tables and the chart show for each row, for an empty project, after all results
// are deleted, and while a comment is being typed.
#include "app/views/ResultViewController.h"
#include "project/MainDataModuleUnit.h"
#include "tests/views/ViewsTestUtil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace viewstest;

namespace {

TMsrResult WithRate(TMsrResult r, int number, std::uint32_t rate)
{
    r.MeasureNumber = number;
    r.SampleRate = rate;
    return r;
}

} // namespace

class TestResultViewsProject : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;
    int Serial = 0;

    void OpenNew(TMainDataModule &dm)
    {
        const QString path = Dir.filePath(QString("views%1.fdb").arg(++Serial));
        QVERIFY(dm.CreateProjectDatabase(path));
        QVERIFY(dm.OpenProjectDatabase(path));
    }

    // Three results of different rates, in list order 100, 1000 and 333 ms.
    void AddThree(TMainDataModule &dm)
    {
        TMsrResult a = WithRate(ConcreteResult(), 1, 10);
        TMsrResult b = WithRate(ConcreteResult(), 2, 1);
        TMsrResult c = WithRate(ConcreteResult(), 3, 3);
        QCOMPARE(dm.AddResult(a), arAdded);
        QCOMPARE(dm.AddResult(b), arAdded);
        QCOMPARE(dm.AddResult(c), arAdded);
    }

    static QStringList Values(const TResultViewController &views)
    {
        return ValueTexts(*views.ParamStringGrid(), *views.DetailsStringGrid());
    }

private slots:
    void emptyProjectShowsNothing();
    void everyRowPassedIsShown();
    void deleteAllLeavesEmptyCells();
    void nothingChangesWhileACommentIsEdited();
};

void TestResultViewsProject::emptyProjectShowsNothing()
{
    TMainDataModule dm;
    QWidget window;
    TResultViewController views(&dm, &window);
    views.SetDecimalSeparator(",");
    const TMsrResult shown = ConcreteResult();
    views.ShowMsrResult(&shown);

    // No project: the list is not browsing, so nothing is touched.
    dm.RaiseResultChanged();
    QCOMPARE(Values(views)[4], QString("100,0"));

    OpenNew(dm);
    dm.RaiseResultChanged();
    QCOMPARE(Values(views), QStringList(8, QString()));
    QCOMPARE(PointCount(*views.PressureChart()), 0);
    QVERIFY(views.PressureChart()->Plot()->xAxis->label().isEmpty());
}

void TestResultViewsProject::everyRowPassedIsShown()
{
    TMainDataModule dm;
    QWidget window;
    TResultViewController views(&dm, &window);
    views.SetDecimalSeparator(".");
    OpenNew(dm);
    AddThree(dm);

    QStringList periods;
    connect(&dm, &TMainDataModule::OnResultChanged, this,
            [&] { periods << views.ParamStringGrid()->Cell(1, prPeriod); });
    TCachedDataSet *list = dm.ResultDataSet;
    list->First();
    list->Next();
    list->Next();
    QCOMPARE(periods, (QStringList{"100", "1000", "333"}));
    // At 3 per second the evaluation starts 15 samples after the first 1 kPa rise
    // (index 26): m = 574 / (ln(77.4 / 20) x 0.423 x 50 x 3) = 6.68, grade W6.
    QCOMPARE(Values(views),
             (QStringList{"Бетон", "Колонна", "0:03:20", "333", "100.0", "6.68", "0.150", "W6"}));
    // The chart shows the current row: 601 samples 333 ms apart.
    QCOMPARE(PointCount(*views.PressureChart()), 601);
    QCOMPARE((views.PressureChart()->Plot()->graph(0)->data()->constEnd() - 1)->key, 199.8);
}

void TestResultViewsProject::deleteAllLeavesEmptyCells()
{
    TMainDataModule dm;
    QWidget window;
    TResultViewController views(&dm, &window);
    OpenNew(dm);
    AddThree(dm);
    dm.ResultDataSet->Last();
    QCOMPARE(Values(views)[7], QString("W6"));

    dm.DeleteAllResults();
    dm.RaiseResultChanged();
    QCOMPARE(Values(views), QStringList(8, QString()));
    QCOMPARE(PointCount(*views.PressureChart()), 0);
    QVERIFY(views.PressureChart()->Plot()->xAxis->label().isEmpty());
}

void TestResultViewsProject::nothingChangesWhileACommentIsEdited()
{
    TMainDataModule dm;
    QWidget window;
    TResultViewController views(&dm, &window);
    OpenNew(dm);
    AddThree(dm);
    TCachedDataSet *list = dm.ResultDataSet;
    list->First();
    views.ClearStringGrids();
    views.ClearGraphics();

    list->Edit();
    list->SetFieldValue(rfMeasureComment, QStringLiteral("трещина у края"));
    dm.RaiseResultChanged();
    views.ShowResult(list);
    QCOMPARE(list->State(), TDataSetState::Edit); // the edit was not posted behind the user's back
    QCOMPARE(Values(views), QStringList(8, QString()));
    QCOMPARE(PointCount(*views.PressureChart()), 0);

    list->Post();
    dm.RaiseResultChanged();
    QCOMPARE(views.ParamStringGrid()->Cell(1, prPeriod), QString("100"));
    QCOMPARE(PointCount(*views.PressureChart()), 601);
}

QTEST_MAIN(TestResultViewsProject)
#include "tst_resultviews_project.moc"
