// The two results tables: the texts a result puts into them with either decimal
// separator, clearing, the value-column rule, clipping and refused selection; the
// pixels of their frames, the chart's and their grid lines, which are drawn once and
// copied or filled as rectangles, against the style's own drawing.
#include "app/views/ResultGrids.h"
#include "app/views/ResultViewController.h"
#include "tests/views/ViewsTestUtil.h"

#include "widgets/PressureChart.h"

#include <QImage>
#include <QPainter>
#include <QStyleFactory>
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
    void framesLookAsTheStyleDrawsThem_data();
    void framesLookAsTheStyleDrawsThem();
    void gridLinesArePixelExact();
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

namespace {

// The frame's border (the frame width along each edge) as a grab shows it, the
// rest cleared.
QImage Border(QWidget &widget, int frameWidth)
{
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect inner = QRect(QPoint(0, 0), widget.size())
                            .adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(inner, Qt::transparent);
    return image;
}

} // namespace

void TestResultGrids::framesLookAsTheStyleDrawsThem_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("chart");
    for (const char *style : {"Fusion", "Windows"}) {
        QTest::addRow("%s table", style) << QString(style) << false;
        QTest::addRow("%s chart", style) << QString(style) << true;
    }
}

// The border drawn once and copied is the style's own, and follows what changes it.
void TestResultGrids::framesLookAsTheStyleDrawsThem()
{
    QFETCH(QString, style);
    QFETCH(bool, chart);
    std::unique_ptr<QStyle> look(QStyleFactory::create(style));
    QVERIFY(look);
    QWidget parent;
    parent.setStyle(look.get());
    TStringGrid grid(&parent);
    TPressureChart plot(&parent);
    QFrame *frame = chart ? static_cast<QFrame *>(&plot) : &grid;
    // The same frame as the style paints it with nothing in between.
    QFrame reference(&parent);
    reference.setFrameStyle(frame->frameStyle());
    reference.setLineWidth(frame->lineWidth());
    for (QWidget *w : {static_cast<QWidget *>(frame), static_cast<QWidget *>(&reference)})
        w->setStyle(look.get());
    auto same = [&](const QSize &size, const QPalette &palette) {
        for (QFrame *f : {frame, &reference}) {
            f->resize(size);
            f->setPalette(palette);
        }
        const QImage mine = Border(*frame, frame->frameWidth());
        const QImage styles = Border(reference, frame->frameWidth());
        return mine == styles;
    };
    QPalette palette = frame->palette();
    QVERIFY(same(QSize(300, 120), palette));
    palette.setColor(QPalette::Dark, QColor(200, 30, 40));
    palette.setColor(QPalette::Light, QColor(20, 210, 40));
    palette.setColor(QPalette::Shadow, QColor(20, 30, 220));
    QVERIFY(same(QSize(300, 120), palette));
    QVERIFY(same(QSize(180, 240), palette));
    frame->setEnabled(false);
    reference.setEnabled(false);
    QVERIFY(same(QSize(180, 240), palette));
}

// The lines between the cells fill exactly the pixels that lines of the pen's width
// drawn from cell edge to cell edge cover.
void TestResultGrids::gridLinesArePixelExact()
{
    QWidget parent;
    TResultViewController views(nullptr, &parent);
    TStringGrid &grid = *views.ParamStringGrid();
    grid.resize(400, grid.height());
    const QColor mark(0x12, 0x34, 0x56); // in no cell: the lines are all of this colour
    QPalette palette = grid.palette();
    palette.setColor(QPalette::Mid, mark);
    grid.setPalette(palette);
    const QImage shown = grid.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage lines(shown.size(), QImage::Format_RGB32);
    lines.fill(Qt::white);
    {
        QPainter p(&lines);
        p.setPen(QPen(mark, TStringGrid::GridLineWidth));
        // Down to the last row's line and across to the last visible column's.
        const QRect client = grid.contentsRect();
        const int bottom = grid.CellRect(0, grid.RowCount() - 1).bottom() + 1;
        const int right = grid.CellRect(1, 0).right() + 1;
        for (int c = 0; c < 2; ++c) {
            const int x = grid.CellRect(c, 0).right() + 1;
            p.drawLine(x, client.top(), x, bottom);
        }
        for (int r = 0; r < grid.RowCount(); ++r) {
            const int y = grid.CellRect(0, r).bottom() + 1;
            p.drawLine(client.left(), y, right, y);
        }
    }
    int differ = 0, linePixels = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const bool line = QColor(lines.pixel(x, y)) == mark;
            linePixels += line ? 1 : 0;
            differ += line != (QColor(shown.pixel(x, y)) == mark) ? 1 : 0;
        }
    QVERIFY(linePixels > 0);
    QCOMPARE(differ, 0);
}

QTEST_MAIN(TestResultGrids)
#include "tst_resultgrids.moc"
