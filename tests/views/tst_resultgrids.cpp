// The two results tables: the texts a result puts into them with either decimal
// separator, clearing, the value-column rule, clipping and refused selection.
#include "app/views/ResultGrids.h"
#include "app/views/ResultViewController.h"
#include "tests/views/ViewsTestUtil.h"

#include <QImage>
#include <QTest>

using namespace viewstest;

class TestResultGrids : public QObject
{
    Q_OBJECT

private slots:
    void valueTexts_data();
    void valueTexts();
    void clearEmptiesEveryValueCell();
    void valueColumnFollowsPanel_data();
    void valueColumnFollowsPanel();
    void panelResizeEventsReachTheTables();
    void tablesKeepTheirLayout();
    void materialTextIsCutAtTheCellEdge();
    void clicksSelectNothing();
};

void TestResultGrids::valueTexts_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("concrete, point")
        << 0 << "."
        << QStringList{"Бетон", "Колонна", "0:01:00", "100", "100.0", "1.95", "0.513", "W2"};
    QTest::newRow("concrete, comma")
        << 0 << ","
        << QStringList{"Бетон", "Колонна", "0:01:00", "100", "100,0", "1,95", "0,513", "W2"};
    QTest::newRow("material with coefficients, point")
        << 1 << "." << QStringList{"Материал-2  [1.500E+00,  -1.230E-02]",
                                   "?",
                                   "0:16:40",
                                   "333",
                                   "101.3",
                                   "?",
                                   "?",
                                   "W?"};
    QTest::newRow("material with coefficients, comma")
        << 1 << "," << QStringList{"Материал-2  [1,500E+00,  -1,230E-02]",
                                   "?",
                                   "0:16:40",
                                   "333",
                                   "101,3",
                                   "?",
                                   "?",
                                   "W?"};
    // No rate: neither a duration nor a period, and no m.
    QTest::newRow("rate 0") << 2 << "." << QStringList{"Материал-1  [0.000E+00,  0.000E+00]",
                                                       "Объект-4",
                                                       "?",
                                                       "?",
                                                       "100.0",
                                                       "?",
                                                       "?",
                                                       "W?"};
}

void TestResultGrids::valueTexts()
{
    QFETCH(int, which);
    QFETCH(QString, separator);
    QFETCH(QStringList, expected);
    const TMsrResult results[] = {ConcreteResult(), FlatMaterialResult(), ZeroRateResult()};

    QWidget parent;
    TResultViewController views(nullptr, &parent);
    views.SetDecimalSeparator(separator);
    views.ShowMsrResult(&results[which]);
    QCOMPARE(ValueTexts(*views.ParamStringGrid(), *views.DetailsStringGrid()), expected);
}

void TestResultGrids::clearEmptiesEveryValueCell()
{
    QWidget parent;
    TResultViewController views(nullptr, &parent);
    const TMsrResult result = ConcreteResult();
    views.ShowMsrResult(&result);
    QCOMPARE(PointCount(*views.PressureChart()), 601);

    // A missing result clears both tables, the m row included, and the chart.
    views.ShowMsrResult(nullptr);
    QCOMPARE(ValueTexts(*views.ParamStringGrid(), *views.DetailsStringGrid()),
             QStringList(8, QString()));
    QCOMPARE(PointCount(*views.PressureChart()), 0);
}

void TestResultGrids::valueColumnFollowsPanel_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("expected");

    QTest::newRow("236 px panel") << 50 << 236 << 50;
    QTest::newRow("wider panel") << 50 << 400 << 214;
    QTest::newRow("panel just fits the labels") << 50 << 186 << 0;
    QTest::newRow("narrower than the labels") << 50 << 120 << 0;
    // Shrinking a lot at once still fits the column into the panel.
    QTest::newRow("from wide to narrow") << 414 << 300 << 114;
}

void TestResultGrids::valueColumnFollowsPanel()
{
    QFETCH(int, before);
    QFETCH(int, panel);
    QFETCH(int, expected);

    QWidget parent;
    TResultViewController views(nullptr, &parent);
    views.ParamStringGrid()->SetColWidth(1, before);
    views.DetailsStringGrid()->SetColWidth(1, before);
    views.GridPanelResize(panel);
    QCOMPARE(views.ParamStringGrid()->ColWidth(1), expected);
    QCOMPARE(views.DetailsStringGrid()->ColWidth(1), expected);
    QCOMPARE(views.ParamStringGrid()->ColWidth(0), 180);
    QCOMPARE(views.ParamStringGrid()->ColWidth(2), 0);
}

void TestResultGrids::panelResizeEventsReachTheTables()
{
    QWidget panel;
    TResultViewController views(nullptr, &panel);
    panel.resize(500, 400);
    panel.show();
    views.WatchGridPanel(&panel);
    QCOMPARE(views.DetailsStringGrid()->ColWidth(1), 314);
    panel.resize(236, 400);
    QTRY_COMPARE(views.ParamStringGrid()->ColWidth(1), 50);
    QCOMPARE(views.DetailsStringGrid()->ColWidth(1), 50);
}

void TestResultGrids::tablesKeepTheirLayout()
{
    QWidget parent;
    TResultViewController views(nullptr, &parent);
    const TStringGrid &param = *views.ParamStringGrid();
    const TStringGrid &details = *views.DetailsStringGrid();
    QCOMPARE(param.RowCount(), 5);
    QCOMPARE(param.RowHeight(4), 18);
    QCOMPARE(param.height(), 100);
    QCOMPARE(details.RowCount(), 3);
    QCOMPARE(details.RowHeight(2), 36);
    QCOMPARE(details.height(), 114);
    QCOMPARE(details.ColWidth(1), 90);
    QCOMPARE(details.statusTip(), QString("Результаты обработки"));
    QVERIFY(details.toolTip().isEmpty());
    // Every row's cells fit inside the fixed height.
    QVERIFY(param.CellRect(1, 4).bottom() <= param.contentsRect().bottom());
    QVERIFY(details.CellRect(1, 2).bottom() <= details.contentsRect().bottom());
}

void TestResultGrids::materialTextIsCutAtTheCellEdge()
{
    QWidget parent;
    TResultViewController views(nullptr, &parent);
    TStringGrid &param = *views.ParamStringGrid();
    TStringGrid &details = *views.DetailsStringGrid();
    const TMsrResult result = FlatMaterialResult();
    views.ShowMsrResult(&result);
    for (TStringGrid *grid : {&param, &details}) {
        grid->resize(420, grid->height());
        grid->SetColWidth(1, 50);
    }
    details.SetCell(1, 0, param.Cell(1, prStuff)); // the same long text, unclipped there

    const QColor text = param.palette().color(QPalette::Text);
    auto inkRightOfValueCell = [&text](TStringGrid &grid, int row) {
        const QImage image = grid.grab().toImage();
        const QRect cell = grid.CellRect(1, row);
        int ink = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.right() + 3; x < image.width() - 2; ++x)
                ink += QColor(image.pixel(x, y)) == text ? 1 : 0;
        return ink;
    };
    QCOMPARE(inkRightOfValueCell(param, prStuff), 0);
    QVERIFY(inkRightOfValueCell(details, 0) > 0);
}

void TestResultGrids::clicksSelectNothing()
{
    QWidget parent;
    TResultViewController views(nullptr, &parent);
    TStringGrid &param = *views.ParamStringGrid();
    param.resize(400, param.height());
    parent.show();
    QCOMPARE(param.Col(), 2);
    QCOMPARE(param.Row(), 0);
    QTest::mouseClick(&param, Qt::LeftButton, {}, param.CellRect(1, 3).center());
    QTest::mouseClick(&param, Qt::LeftButton, {}, param.CellRect(0, 1).center());
    QCOMPARE(param.Col(), 2);
    QCOMPARE(param.Row(), 0);
    QVERIFY(!param.hasFocus());
    QCOMPARE(param.focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(TestResultGrids)
#include "tst_resultgrids.moc"
