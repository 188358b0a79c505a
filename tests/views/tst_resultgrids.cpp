// The two results tables: the texts a result puts into them with either decimal
// separator, clearing, the value-column rule, clipping and refused selection; the
// pixels of their frames, the chart's and their grid lines, which are drawn once and
// copied or filled as rectangles, against the style's own drawing; the pixels of their
// cells, drawn once and copied, against the cells drawn directly.
#include "app/views/ResultGrids.h"
#include "app/views/ResultViewController.h"
#include "tests/views/ViewsTestUtil.h"

#include "widgets/PressureChart.h"

#include <QCoreApplication>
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
    void cellImagesLookAsDrawnDirectly_data();
    void cellImagesLookAsDrawnDirectly();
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

namespace {

// The grid as it is painted: grabbed at pixel ratio 1, rendered into an image of the
// ratio otherwise.
QImage Painted(TStringGrid &grid, int ratio)
{
    if (ratio == 1)
        return grid.grab().toImage();
    QImage image(grid.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    grid.render(&image);
    return image;
}

} // namespace

void TestResultGrids::cellImagesLookAsDrawnDirectly_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("which"); // a result of the list below, or none (empty cells)
    QTest::addColumn<int>("valueWidth");
    QTest::addColumn<int>("pointSize"); // 0: the tables' own font
    QTest::addColumn<int>("ratio");

    QTest::newRow("Fusion, concrete, point") << "Fusion"
                                             << "." << 0 << 120 << 0 << 1;
    QTest::newRow("Windows, concrete, comma") << "Windows"
                                              << "," << 0 << 120 << 0 << 1;
    // The material text runs past the cell: cut there in the parameters, on into the
    // empty grid beyond it where the results table shows it too.
    QTest::newRow("Fusion, narrow") << "Fusion"
                                    << "," << 0 << 20 << 0 << 1;
    QTest::newRow("Windows, no rate, point") << "Windows"
                                             << "." << 2 << 90 << 0 << 1;
    QTest::newRow("Fusion, empty cells") << "Fusion"
                                         << "." << 3 << 120 << 0 << 1;
    // Labels too big for their cells run into the next column and row.
    QTest::newRow("Fusion, big font") << "Fusion"
                                      << "," << 0 << 120 << 14 << 1;
    QTest::newRow("Fusion, concrete, ratio 2") << "Fusion"
                                               << "," << 0 << 120 << 0 << 2;
    QTest::newRow("Windows, long material, ratio 2") << "Windows"
                                                     << "." << 1 << 50 << 0 << 2;
}

// A cell copied from its image has exactly the pixels of the cell drawn directly,
// also right after its text, palette, size or state changed.
void TestResultGrids::cellImagesLookAsDrawnDirectly()
{
    QFETCH(QString, style);
    QFETCH(QString, separator);
    QFETCH(int, which);
    QFETCH(int, valueWidth);
    QFETCH(int, pointSize);
    QFETCH(int, ratio);
    std::unique_ptr<QStyle> look(QStyleFactory::create(style));
    QVERIFY(look);
    const TMsrResult results[] = {ConcreteResult(), FlatMaterialResult(), ZeroRateResult()};
    auto result = [&results](int index) { return index < 3 ? &results[index] : nullptr; };

    // The same tables twice: the first pair copies images, the second draws directly.
    QWidget parents[2];
    std::unique_ptr<TResultViewController> views[2];
    std::vector<TStringGrid *> grids[2];
    for (int i = 0; i < 2; ++i) {
        views[i] = std::make_unique<TResultViewController>(nullptr, &parents[i]);
        views[i]->SetDecimalSeparator(separator);
        grids[i] = {views[i]->ParamStringGrid(), views[i]->DetailsStringGrid()};
        for (TStringGrid *grid : grids[i]) {
            grid->setStyle(look.get());
            if (pointSize > 0) {
                QFont font = grid->font();
                font.setPointSize(pointSize);
                grid->setFont(font);
            }
            grid->resize(420, grid->height());
            grid->SetColWidth(1, valueWidth);
            grid->SetCellImagesEnabled(i == 0);
        }
    }
    auto onBoth = [&grids](const std::function<void(TStringGrid &)> &change) {
        for (auto &pair : grids)
            for (TStringGrid *grid : pair)
                change(*grid);
    };
    auto show = [&views](const TMsrResult *shown) {
        for (auto &v : views)
            v->ShowMsrResult(shown);
    };
    auto same = [&grids, ratio](const char *step) {
        for (std::size_t g = 0; g < grids[0].size(); ++g)
            if (Painted(*grids[0][g], ratio) != Painted(*grids[1][g], ratio)) {
                qWarning("%s: %s differs", step, qPrintable(grids[0][g]->objectName()));
                return false;
            }
        return true;
    };
    // A text gets its image after its second showing.
    auto settle = [&grids, ratio] {
        for (int i = 0; i < 2; ++i) {
            for (TStringGrid *grid : grids[0])
                Painted(*grid, ratio);
            QCoreApplication::processEvents();
        }
        int images = 0;
        for (TStringGrid *grid : grids[0])
            images += grid->CellImageCount();
        return images;
    };

    show(result(which));
    QVERIFY(settle() > 0);
    QVERIFY(same("first texts"));
    show(result((which + 1) % 4));
    QVERIFY(same("other texts at once"));
    settle();
    QVERIFY(same("other texts"));
    show(result(which));
    QVERIFY(same("first texts again"));

    // New colours of the enabled groups; the disabled group keeps the style's.
    onBoth([](TStringGrid &grid) {
        QPalette palette = grid.palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Text, QColor(200, 30, 40));
            palette.setColor(group, QPalette::Base, QColor(240, 250, 200));
            palette.setColor(group, QPalette::Button, QColor(20, 60, 90));
        }
        grid.setPalette(palette);
    });
    QVERIFY(same("new palette at once"));
    QVERIFY(settle() > 0);
    QVERIFY(same("new palette"));

    onBoth([valueWidth](TStringGrid &grid) { grid.SetColWidth(1, valueWidth + 37); });
    QVERIFY(same("wider value column at once"));
    QVERIFY(settle() > 0);
    QVERIFY(same("wider value column"));

    onBoth([](TStringGrid &grid) { grid.setEnabled(false); });
    QVERIFY(same("disabled at once"));
    QVERIFY(settle() > 0);
    QVERIFY(same("disabled"));
}

QTEST_MAIN(TestResultGrids)
#include "tst_resultgrids.moc"
