// The filter bar as a user meets it in the main window: whole at the window's size and
// with a large font, its dates following the results, rows saved under it, dates typed
// as on the instrument.
#include "app/DBNavigator.h"
#include "app/DayEdit.h"
#include "app/ResultListFilter.h"
#include "project/ImportResults.h"
#include "tests/app/AppTestFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

namespace {

// Adds results as a download does (sorted in, the newest current).
void Import(TMainForm &f, std::initializer_list<std::pair<int, double>> numberAndTime)
{
    TArrayOfMsrResult results;
    for (const auto &[number, when] : numberAndTime)
        results.push_back(TestResult(number, when));
    QCOMPARE(ImportResults(f.DataModule(), results), int(numberAndTime.size()));
}

// The day of a test time of the fixture's projects (days since 30.12.1899).
QDate Day(double when)
{
    return QDate(1899, 12, 30).addDays(qint64(when));
}

// Checks that every control of the bar shows whole: inside the bar, over no other
// control, at least as wide as it asks to be, its text whole (each name of a combo box
// and a date in its field, a label's text).
void CheckBarControlsWhole(TResultFilterBar &bar)
{
    QList<QWidget *> controls = {bar.FromCheck,      bar.FromEdit,     bar.ToCheck,
                                 bar.ToEdit,         bar.ObjectCombo,  bar.StuffCombo,
                                 bar.NumberFromEdit, bar.NumberToEdit, bar.CommentEdit,
                                 bar.ResetButton,    bar.CloseButton};
    for (QLabel *label : bar.findChildren<QLabel *>())
        controls << label;
    QList<QRect> places;
    for (QWidget *w : controls) {
        const QString name =
            w->objectName().isEmpty() ? w->property("text").toString() : w->objectName();
        QVERIFY2(w->isVisible(), qPrintable(name));
        const QRect place(w->mapTo(&bar, QPoint(0, 0)), w->size());
        QVERIFY2(bar.rect().contains(place), qPrintable(name));
        for (int i = 0; i < places.size(); ++i)
            QVERIFY2(!places[i].intersects(place),
                     qPrintable(name + " over " + controls[i]->objectName() + " " +
                                controls[i]->property("text").toString()));
        places << place;
        const int wanted = w == bar.CommentEdit ? w->minimumWidth()
                                                : qBound(w->minimumWidth(), w->sizeHint().width(),
                                                         w->maximumWidth());
        QVERIFY2(w->width() >= wanted,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(name).arg(w->width()).arg(wanted)));
        QVERIFY2(w->height() >= qMin(w->sizeHint().height(), w->maximumHeight()), qPrintable(name));
        if (auto *label = qobject_cast<QLabel *>(w))
            QVERIFY2(label->contentsRect().width() >=
                         label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(name));
    }
    for (QComboBox *combo : {bar.ObjectCombo, bar.StuffCombo}) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.currentText = combo->currentText();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        QCOMPARE(combo->currentText(), QStringLiteral("любой"));
        for (int i = 0; i < combo->count(); ++i)
            QVERIFY2(field.width() >= combo->fontMetrics().horizontalAdvance(combo->itemText(i)),
                     qPrintable(combo->itemText(i)));
    }
    for (TDayEdit *date : {bar.FromEdit, bar.ToEdit}) {
        const QLineEdit *field = date->findChild<QLineEdit *>();
        QVERIFY(field);
        QVERIFY2(field->width() >= date->fontMetrics().horizontalAdvance(date->text()),
                 qPrintable(date->text()));
    }
}
} // namespace

class TestResultListFilter : public QObject
{
    Q_OBJECT

private slots:
    void filterBarWholeAtTheWindowsSize_data();
    void filterBarWholeAtTheWindowsSize();
    void barDatesFollowTheResults();
    void rowsSavedUnderAMaterialFilterStayShown();
    void dateTypedWithoutDots_data();
    void dateTypedWithoutDots();
};

// At the window's default size (its smallest width) the open bar shows every control
// whole, also with a font half as large again (a desktop scaled to 150 % has both; the
// ctest run tst_ResultListFilter_scale150 repeats this with QT_SCALE_FACTOR=1.5), and lies over
// both columns, so that the chart keeps its width. QEL_SHOTS_DIR=DIR keeps the pictures.
void TestResultListFilter::filterBarWholeAtTheWindowsSize_data()
{
    QTest::addColumn<double>("fontScale");
    QTest::newRow("default font") << 1.0;
    QTest::newRow("font 150 %") << 1.5;
}

void TestResultListFilter::filterBarWholeAtTheWindowsSize()
{
    QFETCH(double, fontScale);
    TAppFixture fx(false);
    UseDefaultFormFont();
    const QFont normal = QApplication::font();
    QFont font = normal;
    font.setPointSizeF(normal.pointSizeF() * fontScale);
    QApplication::setFont(font);
    const auto restoreFont = qScopeGuard([normal] { QApplication::setFont(normal); });
    fx.Form = std::make_unique<TMainForm>(fx.DataModule, fx.Dialogs,
                                          PlacesBesideProgram(fx.PathOf(QStringLiteral("qel"))));
    TMainForm &f = *fx.Form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.size(), QSize(720, 572));
    QCOMPARE(f.minimumWidth(), 720);
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 30));
    WaitIdle();
    const int chartWidth = f.ChartPanel->width();
    const int listWidth = f.GridPanel->width();

    f.FilterAction->trigger();
    WaitIdle();
    TResultFilterBar &bar = *f.ResultFilterBar;
    QVERIFY(bar.isVisible());
    QCOMPARE(f.size(), QSize(720, 572));
    QCOMPARE(bar.width(), f.DataTabSheet->width());
    QVERIFY(bar.geometry().bottom() < f.DataSplitter->geometry().top());
    QCOMPARE(f.ChartPanel->width(), chartWidth);
    QCOMPARE(f.GridPanel->width(), listWidth);
    CheckBarControlsWhole(bar);
    // The list keeps room for rows.
    QVERIFY(f.MainDBGrid->viewport()->height() >=
            4 * f.MainDBGrid->verticalHeader()->defaultSectionSize());
    // The bar takes the rows it needs, no more: wider, fewer of them.
    QCOMPARE(bar.height(), bar.heightForWidth(bar.width()));
    const QString shots = qEnvironmentVariable("QEL_SHOTS_DIR");
    const QString scale = QStringLiteral("font%1-scale%2")
                              .arg(int(fontScale * 100))
                              .arg(int(f.devicePixelRatioF() * 100));
    if (!shots.isEmpty())
        f.grab().save(shots + QStringLiteral("/filter-bar-720-%1.png").arg(scale));
    const int rows720 = bar.height();
    f.resize(1200, 572);
    WaitIdle();
    QCOMPARE(bar.height(), bar.heightForWidth(bar.width()));
    QVERIFY(bar.height() < rows720);
    CheckBarControlsWhole(bar);
    if (!shots.isEmpty())
        f.grab().save(shots + QStringLiteral("/filter-bar-1200-%1.png").arg(scale));
}

// The dates the user has not set follow the first and last test as the results change
// (an import, a delete), ticked or not, so that ticking "с" or "по" alone never hides
// a test; a date the user set stays, and new tests after it are hidden as they come.
void TestResultListFilter::barDatesFollowTheResults()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 30)); // 46000.25 and an hour apart
    WaitIdle();
    f.FilterAction->trigger();
    TResultFilterBar &bar = *f.ResultFilterBar;
    QCOMPARE(bar.FromEdit->date(), Day(46000));
    QCOMPARE(bar.ToEdit->date(), Day(46001));

    Import(f, {{31, 46003.5}});
    WaitIdle();
    QCOMPARE(bar.ToEdit->date(), Day(46003));
    bar.ToCheck->setChecked(true);
    bar.ApplyFilter();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 31);
    Import(f, {{32, 46005.5}, {40, 45990.5}});
    WaitIdle();
    QCOMPARE(bar.FromEdit->date(), Day(45990));
    QCOMPARE(bar.ToEdit->date(), Day(46005));
    QCOMPARE(ShownNumbers(f).size(), 33);
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 33 из 33"));
    QCOMPARE(CurrentNumber(f), 32);

    // A date the user sets stays; what comes after it is hidden as it comes.
    bar.ToEdit->setDate(Day(46001));
    bar.ApplyFilter();
    WaitIdle();
    QCOMPARE(ShownNumbers(f).size(), 31);
    Import(f, {{33, 46006.5}});
    WaitIdle();
    QCOMPARE(bar.ToEdit->date(), Day(46001));
    QCOMPARE(ShownNumbers(f).size(), 31);
    QVERIFY(!ShownNumbers(f).contains(33));
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 31 из 34"));
    QVERIFY(CurrentNumber(f) != 33); // the nearest shown test, not the hidden new one

    // Ticked off, it follows again; deleting the newest test takes it back a day.
    bar.ToCheck->setChecked(false);
    QCOMPARE(bar.ToEdit->date(), Day(46006));
    bar.ApplyFilter();
    WaitIdle();
    f.ResultDBNavigator->ButtonAt(TDBNavigator::Last)->click();
    QCOMPARE(CurrentNumber(f), 33);
    fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
    f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
    WaitIdle();
    QCOMPARE(bar.ToEdit->date(), Day(46005));
}

// A save puts new rows into the file, where the filter's index of materials does not
// know them yet: the bar applies the filter again by itself, so they stay shown.
void TestResultListFilter::rowsSavedUnderAMaterialFilterStayShown()
{
    TAppFixture fx;
    TMainForm &f = *fx.Form;
    fx.OpenThroughForm(fx.MakeProject("p.fdb", 5));
    WaitIdle();
    f.FilterAction->trigger();
    TResultFilterBar &bar = *f.ResultFilterBar;
    bar.StuffCombo->setCurrentIndex(bar.StuffCombo->findData(0)); // concrete, as all are
    bar.ApplyFilter();
    Import(f, {{6, 46001.5}, {7, 46002.5}});
    WaitIdle();
    QCOMPARE(ShownNumbers(f), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    f.SaveProjectActionExecute();
    QVERIFY(!f.DataModule().IsModified());
    WaitIdle();
    QCOMPARE(ShownNumbers(f), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(f.StatusPanels[2]->text(), QStringLiteral("Показано 7 из 7"));
}

// A date typed with its dots, or as digits alone as on the instrument, over the whole
// text selected or from its first part, ended by Enter or by leaving the field.
void TestResultListFilter::dateTypedWithoutDots_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("wholeSelected");
    QTest::addColumn<bool>("leave"); // else Enter
    QTest::addColumn<QDate>("date");
    const QDate typed(2026, 3, 11);
    QTest::newRow("eight digits over the text") << "11032026" << true << false << typed;
    QTest::newRow("eight digits from the day") << "11032026" << false << false << typed;
    QTest::newRow("six digits, Enter") << "110326" << true << false << typed;
    QTest::newRow("six digits, field left") << "110326" << false << true << typed;
    QTest::newRow("dots over the text") << "11.03.2026" << true << false << typed;
    QTest::newRow("dots from the day") << "11.03.2026" << false << true << typed;
    QTest::newRow("a digit too many") << "110320261" << true << false << typed;
    QTest::newRow("day and month: the year stays") << "1103" << true << false << QDate(2025, 3, 11);
}

void TestResultListFilter::dateTypedWithoutDots()
{
    QFETCH(QString, typed);
    QFETCH(bool, wholeSelected);
    QFETCH(bool, leave);
    QFETCH(QDate, date);
    QWidget window;
    auto *edit = new TDayEdit(&window);
    auto *next = new QLineEdit(&window);
    next->move(0, 40);
    edit->setDate(QDate(2025, 12, 9));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    if (wholeSelected)
        edit->selectAll();
    else
        edit->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(edit, typed);
    if (leave)
        next->setFocus();
    else
        QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->date(), date);
    QCOMPARE(edit->text(), date.toString(QStringLiteral("dd.MM.yyyy")));
}
QTEST_MAIN(TestResultListFilter)
#include "tst_ResultListFilter.moc"
