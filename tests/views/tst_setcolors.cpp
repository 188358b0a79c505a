// The chart colours dialog on its own and through the main window's colours command:
// only "Применить" hands the colours back, and the curve takes them at once.
#include "app/views/ResultViewController.h"
#include "app/views/SetColorsUnit.h"
#include "app/views/WinColor.h"
#include "tests/views/ViewsTestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace viewstest;

namespace {

// The TColor with 0xFF in its low byte; windowsColourEncoding maps that encoding to QColor(255, 0,
// 0), and the tests expect entry 9 of the drop-down to store it.
constexpr TColor kRed = 0x0000FF;

// Runs `step` on the dialog once it is shown modally.
void WhenDialogShows(std::function<void(TSetColorsForm &)> step)
{
    // A zero-delay timer runs the step from the event loop that the modal dialog starts, so it has
    // to be armed before the call that opens the dialog.
    QTimer::singleShot(0, [step] {
        // qobject_cast gives null when no modal widget is shown or it is not a TSetColorsForm; the
        // QVERIFY then fails the test and skips the step.
        auto *form = qobject_cast<TSetColorsForm *>(QApplication::activeModalWidget());
        QVERIFY(form);
        step(*form);
    });
}

void ClickSwatch(TSetColorsForm &form, int row)
{
    // Column 1 is the swatch; pickingFromTheDropDown shows that a click on column 0, the label,
    // opens nothing.
    QTest::mouseClick(form.ColorsDrawGrid, Qt::LeftButton, {},
                      form.ColorsDrawGrid->CellRect(1, row).center());
}

} // namespace

class TestSetColors : public QObject
{
    Q_OBJECT

private slots:
    void channelsAndTheirLabels();
    void indicesOutsideTheChannelsReadBlack();
    void pickingFromTheDropDown();
    void colourOutsideTheListIsKept();
    // Qt Test finds this slot by its "_data" suffix and runs onlyApplyChangesTheCurve once for
    // each row added here.
    void onlyApplyChangesTheCurve_data();
    void onlyApplyChangesTheCurve();
    void windowsColourEncoding_data();
    void windowsColourEncoding();
};

void TestSetColors::channelsAndTheirLabels()
{
    TSetColorsForm form;
    QCOMPARE(form.windowTitle(), QString("Цвета графиков"));
    QCOMPARE(form.ChannelCount(), 0);
    // With no channels the grid still has one row, so the grid's row count is not the channel
    // count.
    QCOMPARE(form.ColorsDrawGrid->RowCount(), 1);
    QCOMPARE(form.ColorsDrawGrid->Col(), 1);
    QVERIFY(form.ColorComboBox->isHidden());
    QCOMPARE(form.ColorComboBox->count(), 16);

    form.SetChannelCount(3);
    QCOMPARE(form.ColorsDrawGrid->RowCount(), 3);
    QStringList labels;
    for (int row = 0; row < form.ColorsDrawGrid->RowCount(); ++row)
        labels << TSetColorsForm::ChannelLabel(row);
    QCOMPARE(labels, (QStringList{"Канал 1", "Канал 2", "Канал 3"}));
    // Channel 2 was never given a colour, and a new channel reads as 0.
    QCOMPARE(form.ChannelColors(2), TColor(0));

    // Each row shows its label on white and its swatch inside a 1 px border.
    form.SetChannelColors(0, kRed);
    form.SetChannelColors(1, 0x00FF00);
    // grab() renders the grid into a pixmap, so the pixel checks need no shown window.
    const QImage image = form.ColorsDrawGrid->grab().toImage();
    for (int row = 0; row < 3; ++row) {
        const QRect label = form.ColorsDrawGrid->CellRect(0, row);
        // Counts dark pixels (lightness below 128) in the label cell; more than 20 is taken as
        // drawn text, and the failure message names the channel.
        int ink = 0;
        for (int y = label.top(); y <= label.bottom(); ++y)
            for (int x = label.left(); x <= label.right(); ++x)
                ink += QColor(image.pixel(x, y)).lightness() < 128 ? 1 : 0;
        QVERIFY2(ink > 20, qPrintable(TSetColorsForm::ChannelLabel(row)));
        QCOMPARE(QColor(image.pixel(label.topLeft() + QPoint(1, 1))), QColor(Qt::white));
        const QRect swatch = form.ColorsDrawGrid->CellRect(1, row);
        QCOMPARE(QColor(image.pixel(swatch.center())), ColorFromTColor(form.ChannelColors(row)));
        // The corner pixel must differ from the fill, which is how the border around the swatch is
        // checked.
        QVERIFY(QColor(image.pixel(swatch.topLeft())) != ColorFromTColor(form.ChannelColors(row)));
    }
}

void TestSetColors::indicesOutsideTheChannelsReadBlack()
{
    TSetColorsForm form;
    form.SetChannelCount(1);
    form.SetChannelColors(0, kRed);
    // Writes to indices outside 0..ChannelCount()-1 are dropped and read back as 0, and they do
    // not grow the channel count.
    form.SetChannelColors(5, 0x00FF00);
    form.SetChannelColors(-1, 0x00FF00);
    QCOMPARE(form.ChannelColors(5), TColor(0));
    QCOMPARE(form.ChannelColors(-1), TColor(0));
    QCOMPARE(form.ChannelColors(0), kRed);
    QCOMPARE(form.ChannelCount(), 1);
}

void TestSetColors::pickingFromTheDropDown()
{
    TSetColorsForm form;
    form.SetChannelCount(2);
    // StandardColors[4] is entry 4 of the drop-down, so the drop-down should open on index 4.
    form.SetChannelColors(1, TSetColorsForm::StandardColors[4]);
    // Shown so that mouse clicks reach the grid and the drop-down can become visible.
    form.show();

    // A click on the label column changes nothing.
    QTest::mouseClick(form.ColorsDrawGrid, Qt::LeftButton, {},
                      form.ColorsDrawGrid->CellRect(0, 1).center());
    QVERIFY(form.ColorComboBox->isHidden());

    // A swatch opens the drop-down over it, on the channel's colour.
    ClickSwatch(form, 1);
    QVERIFY(form.ColorComboBox->isVisible());
    QCOMPARE(form.ColorComboBox->currentIndex(), 4);
    const QRect cell = form.ColorsDrawGrid->CellRect(1, 1);
    // The drop-down covers the clicked cell exactly: the grid's offset in the form plus the cell's
    // offset in the grid, at the cell's size.
    QCOMPARE(form.ColorComboBox->geometry(),
             QRect(form.ColorsDrawGrid->geometry().topLeft() + cell.topLeft(), cell.size()));

    // Emitting activated stands for the user picking entry 9; only channel 1 changes, and the
    // drop-down hides again.
    emit form.ColorComboBox->activated(9);
    QCOMPARE(form.ChannelColors(1), kRed);
    QCOMPARE(form.ChannelColors(0), TColor(0));
    QVERIFY(form.ColorComboBox->isHidden());

    // The same swatch opens again.
    ClickSwatch(form, 1);
    QVERIFY(form.ColorComboBox->isVisible());
    QCOMPARE(form.ColorComboBox->currentIndex(), 9);
}

void TestSetColors::colourOutsideTheListIsKept()
{
    TSetColorsForm form;
    form.SetChannelCount(1);
    form.SetChannelColors(0, 0x123456);
    form.show();
    ClickSwatch(form, 0);
    // A colour that is not in the list opens with no entry selected, and opening alone leaves the
    // stored colour as it was.
    QCOMPARE(form.ColorComboBox->currentIndex(), -1);
    QCOMPARE(form.ChannelColors(0), TColor(0x123456));
}

void TestSetColors::onlyApplyChangesTheCurve_data()
{
    QTest::addColumn<QString>("closeBy");
    QTest::addColumn<bool>("applied");

    // Each row names a way to close the dialog and whether it applies; only Применить and Enter
    // do.
    QTest::newRow("Применить") << "apply" << true;
    QTest::newRow("Enter") << "enter" << true;
    QTest::newRow("Отмена") << "cancel" << false;
    QTest::newRow("Esc") << "escape" << false;
    QTest::newRow("closed otherwise") << "close" << false;
}

void TestSetColors::onlyApplyChangesTheCurve()
{
    QFETCH(QString, closeBy);
    QFETCH(bool, applied);

    QWidget window;
    // No data module: the controller serves only for its chart and its series colours here.
    TResultViewController views(nullptr, &window);
    std::array<TColor, 1> seriesColors{0};
    views.SetSeriesColors(seriesColors);
    const TMsrResult result = ConcreteResult();
    views.ShowMsrResult(&result);
    QCOMPARE(views.PressureChart()->Plot()->graph(0)->pen().color(), QColor(Qt::black));

    // Armed first because ColorsActionExecute blocks in the modal dialog until this step closes
    // it.
    WhenDialogShows([closeBy](TSetColorsForm &form) {
        QCOMPARE(form.ChannelCount(), 1);
        QCOMPARE(form.ChannelColors(0), TColor(0));
        ClickSwatch(form, 0);
        emit form.ColorComboBox->activated(9); // red
        QCOMPARE(form.ChannelColors(0), kRed);
        if (closeBy == "apply")
            QTest::mouseClick(form.ApplyButton, Qt::LeftButton);
        else if (closeBy == "enter")
            QTest::keyClick(&form, Qt::Key_Return);
        else if (closeBy == "cancel")
            QTest::mouseClick(form.CancelButton, Qt::LeftButton);
        else if (closeBy == "escape")
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.close();
    });
    // True only for the rows that apply; the same call writes the new colour into seriesColors.
    QCOMPARE(views.ColorsActionExecute(&window, seriesColors), applied);

    const TColor expected = applied ? kRed : 0;
    QCOMPARE(seriesColors[0], expected);
    QCOMPARE(views.SeriesColors().front(), expected);
    QCOMPARE(views.PressureChart()->Plot()->graph(0)->pen().color(), ColorFromTColor(expected));
    // Recolouring keeps all 601 points, whichever way the dialog was closed.
    QCOMPARE(PointCount(*views.PressureChart()), 601);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSetColors::windowsColourEncoding_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("color");

    // Red sits in the low byte and blue in the third, so 0x123456 gives R 0x56, G 0x34 and B 0x12;
    // the last two rows, with the high bit set, map to palette colours.
    QTest::newRow("black") << 0 << QColor(0, 0, 0);
    QTest::newRow("white") << 16777215 << QColor(255, 255, 255);
    QTest::newRow("red in the low byte") << 0xFF << QColor(255, 0, 0);
    QTest::newRow("blue in the third byte") << 0xFF0000 << QColor(0, 0, 255);
    QTest::newRow("mixed") << 0x123456 << QColor(0x56, 0x34, 0x12);
    QTest::newRow("window system colour")
        << int(0x80000005u) << QApplication::palette().color(QPalette::Base);
    QTest::newRow("button face system colour")
        << int(0x8000000Fu) << QApplication::palette().color(QPalette::Button);
}

void TestSetColors::windowsColourEncoding()
{
    QFETCH(int, value);
    QFETCH(QColor, color);
    QCOMPARE(ColorFromTColor(value), color);
    // The reverse conversion is checked only for the plain RGB rows; the negative palette rows are
    // checked in one direction only.
    if (value >= 0)
        QCOMPARE(TColorFromColor(color), TColor(value));
}

QTEST_MAIN(TestSetColors)
#include "tst_setcolors.moc"
