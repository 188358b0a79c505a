// The main window driven as a user would, on a real data module and real project
// files: the enabling rule, the project commands and their questions, the memos,
// the shortcuts, the settings file and the status bar.
#include "app/DBNavigator.h"
#include "app/ProjectLifeCycle.h"
#include "app/RecentProjects.h"
#include "app/ResultTableModel.h"
#include "app/Settings.h"
#include "app/import/DeviceScreenShotUnit.h"
#include "app/import/DownloadSummaryUnit.h"
#include "app/views/ResultGrids.h"
#include "app/views/ResultViewController.h"
#include "app/views/SetColorsUnit.h"
#include "app/views/StringGrid.h"
#include "qcustomplot.h"
#include "tests/app/AppTestFixture.h"
#include "widgets/FormDefaults.h"
#include "widgets/PressureChart.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

// Lets QSignalSpy and QVariant hold the const TMsrResult pointer that CurrentResultShown carries.
// initTestCase also registers it at run time for queued use.
Q_DECLARE_METATYPE(const TMsrResult *)

namespace {

// The first line of the save-changes question. Tests append the project's file name and " ?" to
// get the whole text.
const QString kQuestionHead = QStringLiteral("Сохранить изменеия в проекте\n");

// The commands that are enabled now, by name.
QStringList EnabledCommands(TMainForm &f)
{
    // Gathers the object names of the enabled actions, plus the comment memo, which is a widget
    // rather than an action. Callers sort the result, so the order here does not matter.
    QStringList names;
    const QList<QAction *> all = {
        f.CreateNewProjectAction, f.OpenProjectAction,     f.SaveProjectAction,
        f.CloseProjectAction,     f.ExitApplicationAction, f.DeleteAllRecordsAction,
        f.PrintReportAction,      f.ExportAction,          f.ReadFromDeviceAction,
        f.CancelChangesAction,    f.ScreenShotAction,      f.ColorsMenuItem,
        f.AboutMenuItem};
    for (QAction *a : all)
        if (a->isEnabled())
            names << a->objectName();
    if (f.CommentDBMemo->isEnabled())
        names << QStringLiteral("CommentDBMemo");
    return names;
}

// Enabled in every state the enabling rule covers, even with no project open.
const QStringList kAlways = {"CreateNewProjectAction", "OpenProjectAction", "ExitApplicationAction",
                             "ScreenShotAction",       "ColorsMenuItem",    "AboutMenuItem"};

// Key by key, as typed (Cyrillic included).
void TypeInto(QPlainTextEdit *memo, const QString &text)
{
    WaitIdle(); // the comment field is enabled at idle time, before anyone can type
    // Focus and a caret at the end make each character append to the text already there.
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    // A key event with Key_unknown and a text delivers characters that map to no key code, such as
    // Cyrillic letters, just as typing does.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// Each slot builds its own TAppFixture. Its Dialogs object takes queued answers and records every
// message, text question and file request, so no real dialog waits for a click. A file request
// with no queued answer counts as cancelled.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // Registers the pointer type before any spy or connection uses CurrentResultShown.
    void initTestCase() { qRegisterMetaType<const TMsrResult *>(); }

    // ------------------------------------------------------------ enabling rule

    void enablingRule_data()
    {
        // The state to reach, and the commands expected on top of kAlways in that state.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("extra");
        const QStringList open = {"CloseProjectAction", "ReadFromDeviceAction"};
        const QStringList results = {"DeleteAllRecordsAction", "PrintReportAction", "ExportAction",
                                     "CommentDBMemo"};
        const QStringList changed = {"SaveProjectAction", "CancelChangesAction"};
        // With no project, only kAlways is enabled.
        QTest::newRow("no project") << "none" << QStringList();
        QTest::newRow("open, empty, unchanged") << "empty" << open;
        QTest::newRow("with results") << "results" << open + results;
        QTest::newRow("description being typed") << "typing" << open + results + changed;
        QTest::newRow("result deleted") << "deleted" << open + results + changed;
        // After all results are deleted, the result commands go off again but the project counts
        // as changed.
        QTest::newRow("all deleted") << "all deleted" << open + changed;
    }
    void enablingRule()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, extra);
        // A fresh fixture per row, so no state leaks from one row into the next.
        TAppFixture fx;
        // An empty project has 0 results. Every other state starts from 3.
        if (state == "empty")
            fx.OpenThroughForm(fx.MakeProject("empty.fdb", 0));
        else if (state != "none")
            fx.OpenThroughForm(fx.MakeProject("p.fdb", 3));
        if (state == "typing") {
            // The description memo only accepts typing while its tab is current and the window is
            // shown.
            fx.Form->PageControl->setCurrentWidget(fx.Form->DescriptionTabSheet);
            fx.Form->show();
            TypeInto(fx.Form->DescriptionDBMemo, "x");
        } else if (state == "deleted") {
            // Delete asks for a reason as a text question, and the queued answer supplies it.
            fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
            fx.Form->ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
        } else if (state == "all deleted") {
            // The data module is called directly, bypassing the form's command and its questions.
            fx.DataModule.DeleteAllResults();
        }
        // No explicit update: the rule must run by itself once the loop is idle.
        WaitIdle();
        QStringList expected = kAlways + extra;
        QStringList actual = EnabledCommands(*fx.Form);
        // Both lists are sorted so the comparison checks the set of names, not their order.
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
    }

    void shortcutsAndHints()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        // Save carries two shortcuts, with Ctrl+S as the primary one.
        QCOMPARE(f.SaveProjectAction->shortcuts(),
                 QList<QKeySequence>({QKeySequence("Ctrl+S"), QKeySequence("Ctrl+R")}));
        QCOMPARE(f.CreateNewProjectAction->shortcut(), QKeySequence("Ctrl+N"));
        QCOMPARE(f.OpenProjectAction->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(f.ExitApplicationAction->shortcut(), QKeySequence("Ctrl+E"));
        QCOMPARE(f.PrintReportAction->toolTip(), QStringLiteral("Создать отчёт"));
        QCOMPARE(f.PrintReportAction->statusTip(), QStringLiteral("Создание и печать отчёта"));
        QCOMPARE(f.ReadFromDeviceAction->toolTip(), QStringLiteral("Считать"));
        QCOMPARE(f.ColorsMenuItem->statusTip(), QStringLiteral("Установить цвета"));
        for (QAction *a : {f.CreateNewProjectAction, f.ScreenShotAction, f.AboutMenuItem})
            QVERIFY2(!a->icon().pixmap(16, 16).isNull(), qPrintable(a->objectName()));

        // A hint reaches status panel 0; a control without one empties it.
        f.ExportAction->showStatusText(&f);
        QCOMPARE(f.StatusPanels[0]->text(), QStringLiteral("Экспортировать данные в .txt"));
        // A status tip event with empty text, sent to the grid, reaches the window and clears
        // panel 0.
        QStatusTipEvent none{QString()};
        QCoreApplication::sendEvent(f.MainDBGrid, &none);
        QCOMPARE(f.StatusPanels[0]->text(), QString());
    }

    // ------------------------------------------------------------ the form's table

    // Every command as the form describes it: caption, the two parts of its hint,
    // its shortcuts, and an icon of its own.
    void everyCommandAsTheFormDescribes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortHint");
        QTest::addColumn<QString>("longHint");
        QTest::addColumn<QStringList>("shortcuts");
        // A row without shortcuts gets an empty list. The literals are UTF-8 byte strings, hence
        // fromUtf8.
        auto row = [](const char *name, const char *caption, const char *shortHint,
                      const char *longHint, QStringList shortcuts = {}) {
            QTest::newRow(name) << QString(name) << QString::fromUtf8(caption)
                                << QString::fromUtf8(shortHint) << QString::fromUtf8(longHint)
                                << shortcuts;
        };
        row("CreateNewProjectAction", "Создать", "Создать", "Создать новый проект", {"Ctrl+N"});
        row("OpenProjectAction", "Открыть", "Открыть", "Открыть проект", {"Ctrl+O"});
        row("SaveProjectAction", "Сохранить", "Сохранить", "Сохранить проект",
            {"Ctrl+S", "Ctrl+R"});
        row("CloseProjectAction", "Закрыть", "Закрыть", "Закрыть проект");
        row("ExitApplicationAction", "Выход", "Выход", "Завершение приложения", {"Ctrl+E"});
        row("DeleteAllRecordsAction", "Удалить всё", "Удалить всё", "Удалить всё из проекта");
        row("PrintReportAction", "Отчёт", "Создать отчёт", "Создание и печать отчёта");
        row("ExportAction", "Экспорт", "Экспорт данных", "Экспортировать данные в .txt");
        row("ReadFromDeviceAction", "Считать из прибора", "Считать", "Считать из прибора");
        row("CancelChangesAction", "Отменить изменения", "Отменить изменения",
            "Отменить изменения в проекте");
        row("ScreenShotAction", "Снимок экрана", "Снимок экрана", "Снимок экрана прибора");
        row("ColorsMenuItem", "Цвета графиков...", "Цвета", "Установить цвета");
        row("AboutMenuItem", "О программе", "О программе", "");
    }
    void everyCommandAsTheFormDescribes()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortHint);
        QFETCH(QString, longHint);
        QFETCH(QStringList, shortcuts);
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        // Found by object name, so every command must carry exactly these names.
        QAction *action = f.findChild<QAction *>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->toolTip(), shortHint);
        QCOMPARE(action->statusTip(), longHint);
        QStringList keys;
        // PortableText gives the same key names on every platform, so the comparison does not
        // depend on the desktop.
        for (const QKeySequence &k : action->shortcuts())
            keys << k.toString(QKeySequence::PortableText);
        QCOMPARE(keys, shortcuts);
        // The hint reaches status panel 0 (an empty long part empties it).
        f.StatusPanels[0]->setText(QStringLiteral("x"));
        // Panel 0 was filled with "x" beforehand, so an empty long hint (the About row) must
        // actively clear it rather than leave old text.
        action->showStatusText(&f);
        QCOMPARE(f.StatusPanels[0]->text(), longHint);

        // An icon of its own: no two commands share a picture (Save is not mistaken
        // for the download beside it).
        const QImage icon = action->icon().pixmap(16, 16).toImage();
        // Pictures are compared as images, because distinct QIcon objects can hold the same
        // pixels.
        QVERIFY(!icon.isNull());
        for (QAction *other : f.findChildren<QAction *>()) {
            // Only actions named …Action or …MenuItem are commands. Others, and actions without an
            // icon, are skipped.
            const bool command = other->objectName().endsWith(QLatin1String("Action")) ||
                                 other->objectName().endsWith(QLatin1String("MenuItem"));
            if (other == action || other->icon().isNull() || !command)
                continue;
            QVERIFY2(other->icon().pixmap(16, 16).toImage() != icon,
                     qPrintable(other->objectName()));
        }
    }

    // Menus and toolbar in the form's order ("-" a separator).
    void menusAndToolbarInOrder()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        QStringList menus;
        // Each top-level menu becomes one line, "Title: item, item", with "-" for a separator.
        for (QAction *top : f.menuBar()->actions()) {
            QStringList items;
            for (QAction *item : top->menu()->actions())
                items << (item->isSeparator() ? QStringLiteral("-") : item->text());
            menus << top->text() + QStringLiteral(": ") + items.join(QStringLiteral(", "));
        }
        QCOMPARE(menus, (QStringList{
                            "Файл: Создать, Открыть, Открыть на сервере…, Создать на сервере…, "
                            "Последние проекты, -, Сохранить, Закрыть, Вести журнал изменений, -, "
                            "Отчёт, Экспорт, -, Выход",
                            "Правка: Отменить изменения, -, Удалить всё, -, Журнал изменений, "
                            "Оператор…",
                            "Вид: Обновить, Цвета графиков..., -, Фильтр…, Серия…",
                            "Связь: Считать из прибора, Снимок экрана", "Помощь: О программе"}));
        // Every item that is not a separator shows its icon in the menu.
        for (QAction *top : f.menuBar()->actions())
            for (QAction *item : top->menu()->actions())
                QVERIFY(item->isSeparator() || item->isIconVisibleInMenu());

        auto *toolBar = f.findChild<QToolBar *>(QStringLiteral("MainToolBar"));
        QVERIFY(toolBar);
        QStringList buttons;
        for (QAction *a : toolBar->actions())
            buttons << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        QCOMPARE(buttons,
                 (QStringList{"CreateNewProjectAction", "OpenProjectAction", "-",
                              "SaveProjectAction", "CloseProjectAction", "-", "CancelChangesAction",
                              "DeleteAllRecordsAction", "-", "PrintReportAction", "ExportAction",
                              "-", "ReadFromDeviceAction", "-", "FilterAction", "SeriesAction"}));
        // The toolbar keeps a fixed height of 35 and shows icons only.
        QCOMPARE(toolBar->height(), 35);
        QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }

    // Panels 1 (125) and 2 (150) at the right edge, panel 0 the bar's width less 280,
    // whatever the window's width.
    void statusPanelsAtTheRightEdge()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        f.show();
        // The widths grow and then shrink, so the panels must be laid out again in both
        // directions.
        for (int width : {720, 1000, 800}) {
            f.resize(width, 600);
            // Layout after a resize arrives through events, so QTRY waits for the bar to take the
            // new width.
            QTRY_COMPARE(f.statusBar()->width(), width);
            const int bar = f.statusBar()->width();
            QCOMPARE(f.StatusPanels[0]->geometry().left(), 0);
            // Panels 1 and 2 together take 275 pixels, so a panel 0 of bar-280 leaves a 5-pixel
            // gap. At a width of 800, panel 0 covers 0–519, panel 1 covers 525–649 and panel 2
            // covers 650–799.
            QCOMPARE(f.StatusPanels[0]->width(), bar - 280);
            QCOMPARE(f.StatusPanels[1]->width(), 125);
            QCOMPARE(f.StatusPanels[2]->width(), 150);
            QCOMPARE(f.StatusPanels[2]->geometry().right(), bar - 1);
            QCOMPARE(f.StatusPanels[1]->geometry().right() + 1, f.StatusPanels[2]->x());
            QVERIFY(f.StatusPanels[0]->geometry().right() < f.StatusPanels[1]->x());
            for (QLabel *panel : f.StatusPanels)
                QVERIFY(panel->isVisible());
        }
    }

    // Дата 10, Время 10 and № 8 characters of the list's own font, each wide enough
    // for its values.
    void listColumnsInCharacters()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        QTableView *grid = fx.Form->MainDBGrid;
        const QFontMetrics metrics(grid->font());
        const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
        // Date and time share a width of ten characters, and the number column is two digits
        // narrower, at eight.
        QCOMPARE(grid->columnWidth(0), grid->columnWidth(1));
        QCOMPARE(grid->columnWidth(1) - grid->columnWidth(2), 2 * digit);
        for (int c = 0; c < 3; ++c) {
            // Row 1's text must fit each column with 6 pixels to spare.
            const QString widest = grid->model()->index(1, c).data().toString();
            QVERIFY2(metrics.horizontalAdvance(widest) + 6 <= grid->columnWidth(c),
                     qPrintable(widest));
        }
        // Ten digits, the column's nominal size, must fit the time column.
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("0000000000")) <= grid->columnWidth(1));
    }

    // One default font (8 pt, "MS Sans Serif" or its stand-in) for the whole window.
    void oneFontForEveryForm()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        f.show();
        const QFont expected = DefaultFormFont();
        QCOMPARE(expected.pointSize(), 8);
        QCOMPARE(expected.families().value(0), QStringLiteral("MS Sans Serif"));
        // Top-level window, bars, grid and header, memos, tab bar and navigator: each must carry
        // the same point size and family list.
        QList<QWidget *> widgets{&f,
                                 f.menuBar(),
                                 f.findChild<QToolBar *>(QStringLiteral("MainToolBar")),
                                 f.statusBar(),
                                 f.StatusPanels[0],
                                 f.MainDBGrid,
                                 f.MainDBGrid->horizontalHeader(),
                                 f.DescriptionDBMemo,
                                 f.CommentDBMemo,
                                 f.PageControl->tabBar(),
                                 f.ResultDBNavigator};
        // Popup menus are windows of their own and do not sit inside the menu bar, so they are
        // checked one by one.
        for (QAction *top : f.menuBar()->actions())
            widgets << top->menu();
        for (QWidget *w : widgets) {
            QVERIFY(w);
            QVERIFY2(w->font().pointSize() == 8 && w->font().families() == expected.families(),
                     qPrintable(w->metaObject()->className() + QStringLiteral(": ") +
                                w->font().toString()));
        }
    }

    // The list and the parameter table separate hours, minutes and seconds with the
    // locale's separator, as the printed protocol does.
    void timesUseTheLocaleSeparator()
    {
        // Keeps the current default so it can be restored. setDefault changes every QLocale made
        // afterwards in this process.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Finnish)); // "H.mm"
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        WaitIdle();
        QAbstractItemModel *m = fx.Form->MainDBGrid->model();
        const QString time = m->index(1, 1).data().toString();
        const QString duration =
            fx.Form->ResultViews->ParamStringGrid()->Cell(1, prDuration); // 50 at 10 Hz
        // Restored before the comparisons, because a failing QCOMPARE returns and would otherwise
        // leave the Finnish locale for later tests.
        QLocale::setDefault(before);
        // Dots separate the time parts. The duration of 50 samples at 10 Hz is 5 seconds, shown as
        // "0.00.05".
        QCOMPARE(time, QStringLiteral("07.00.00"));
        QCOMPARE(duration, QStringLiteral("0.00.05"));
    }

    // Opening a project while the window is not shown yet, then showing and resizing
    // it, paints the chart without complaints about paint buffers of no size.
    void chartPaintsWithoutWarnings()
    {
        // Static, because the handler is a lambda without captures turned into a plain function
        // pointer, so it cannot reach a local.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { messages << text; });
        {
            TAppFixture fx;
            TMainForm &f = *fx.Form;
            fx.OpenThroughForm(fx.MakeProject("p.fdb", 3));
            WaitIdle();
            f.show();
            // Waiting for exposure means real paint events happen, not just the hidden layout.
            QVERIFY(QTest::qWaitForWindowExposed(&f));
            f.resize(900, 700);
            f.MainDBGrid->selectRow(0);
            WaitIdle();
            // An explicit replot after the resize, on top of the one the row change causes.
            f.ResultViews->PressureChart()->Plot()->replot();
            WaitIdle();
        }
        // The previous handler comes back before any check, so failure output goes through it
        // again.
        qInstallMessageHandler(previous);
        // Only painter-related messages fail the test. Other output is tolerated.
        for (const QString &text : messages)
            QVERIFY2(!text.contains(QLatin1String("QPainter::begin")) &&
                         !text.contains(QLatin1String("inactive painter")),
                     qPrintable(text));
    }

    // The windows the main window opens stand in the middle of the desktop, not over
    // the main window.
    void secondaryWindowsCentredOnTheDesktop()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        f.show();
        // The main window is moved to the corner, so a dialog centred over it would sit far from
        // the screen centre.
        f.move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // availableGeometry leaves out panels and taskbars, so this is the centre a centred dialog
        // actually gets.
        const QPoint centre = f.screen()->availableGeometry().center();
        TSetColorsForm colours(&f);
        TDownloadSummaryForm summary(&f);
        // The snapshot window takes the form's USB link and the fixture's dialogs, as the form
        // would pass them.
        TDeviceScreenShotForm snapshot(f.UsbLink(), fx.Dialogs, &f);
        for (QDialog *window : QList<QDialog *>{&colours, &summary, &snapshot}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            const QPoint at = window->geometry().center();
            // Up to 4 pixels of slack for rounding and frame sizes.
            QVERIFY2((at - centre).manhattanLength() <= 4,
                     qPrintable(QStringLiteral("%1 at %2,%3")
                                    .arg(window->windowTitle())
                                    .arg(at.x())
                                    .arg(at.y())));
            // Hidden before the next one, so each dialog is measured alone.
            window->hide();
        }
    }

    // ------------------------------------------------------------ new, open

    void newWithNameWithoutExtension()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        // The projects folder is made inside the fixture's folder when the form is built, and its
        // path ends with '/'.
        QCOMPARE(f.GetProjectsPath(), fx.PathOf("projects") + '/');
        QVERIFY(QFileInfo(fx.PathOf("projects")).isDir());
        QCOMPARE(f.windowTitle(), QStringLiteral("QEL-1.0"));
        QVERIFY(f.PageControl->isHidden());

        // The spy is in place before the command, so it sees the show that follows the create.
        QSignalSpy shown(&f, &TMainForm::CurrentResultShown);
        // The answer has no extension, as if the user typed only a name.
        fx.Dialogs.fileAnswers.enqueue(f.GetProjectsPath() + "Мост");
        f.CreateNewProjectActionExecute();

        QCOMPARE(fx.Dialogs.fileRequests.size(), 1);
        const FileDialogRequest &asked = fx.Dialogs.fileRequests[0];
        QCOMPARE(asked.kind, FileDialogRequest::Save);
        QCOMPARE(asked.title, QStringLiteral("Новый проект"));
        QCOMPARE(asked.filterText, QStringLiteral("Файлы проектов (*.fdb)"));
        QCOMPARE(asked.filterPattern, QStringLiteral("*.fdb"));
        QCOMPARE(asked.defaultSuffix, QStringLiteral("fdb"));
        QCOMPARE(asked.directory, f.GetProjectsPath());
        // The dialog is asked to confirm overwriting an existing file itself.
        QVERIFY(asked.confirmOverwrite);

        // The fake dialog returns the name as typed, so the form must add ".fdb" itself.
        const QString file = f.GetProjectsPath() + "Мост.fdb";
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(f.GetProjectName(), file);
        QCOMPARE(f.windowTitle(), QStringLiteral("QEL-1.0 - [Мост.fdb]"));
        QVERIFY(!f.PageControl->isHidden());
        QCOMPARE(f.PageControl->currentWidget(), f.DataTabSheet);
        QCOMPARE(f.MainDBGrid->model()->rowCount(), 0);
        // The empty list is shown too: the views are told there is no result.
        QCOMPARE(shown.size(), 1);
        // A null pointer tells the views there is no current result.
        QCOMPARE(shown[0][0].value<const TMsrResult *>(), nullptr);
        QVERIFY(fx.Dialogs.messages.isEmpty());
    }

    // The real save dialog: the title and filter the user reads, and the extension it
    // adds to a name typed without one.
    void realSaveDialogWithANameTypedWithoutExtension()
    {
        // With false, the fixture builds no form of its own. This test makes one with the real
        // widget dialogs.
        TAppFixture fx(false);
        WidgetUserDialogs real;
        // The program path lies inside the fixture's folder, so the projects folder lands there as
        // well.
        TMainForm form(fx.DataModule, real, PlacesBesideProgram(fx.PathOf(QStringLiteral("qel"))));
        QString title, filter, directory, unexpected;
        // The modal file dialog runs its own event loop inside CreateNewProjectActionExecute. A 20
        // ms timer polls from inside that loop and drives whatever window is on top.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // A box that follows (a failed create) is read and closed, so that a
            // failure is reported instead of waiting for a click that never comes.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                unexpected += box->text() + ' ' + box->informativeText();
                box->reject();
                return;
            }
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // Only the first file dialog is read and filled in. Once title is set, later ticks
            // leave dialogs alone.
            if (!dialog || !title.isEmpty())
                return;
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            // fileTypeCombo and fileNameEdit are widget names inside Qt's own (non-native)
            // QFileDialog. If the combo is missing, filter stays empty and the comparison below
            // fails.
            if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
                filter = types->currentText();
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText("Мост");
            // Going through the dialog's accept makes the dialog itself add the default suffix to
            // the typed name.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        poll.start(20);
        form.CreateNewProjectActionExecute();
        poll.stop();

        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
        QCOMPARE(title, QStringLiteral("Новый проект"));
        QCOMPARE(filter, QStringLiteral("Файлы проектов (*.fdb)"));
        // The dialog's folder has no trailing slash, while the projects path has one.
        QCOMPARE(directory + '/', form.GetProjectsPath());
        QCOMPARE(form.windowTitle(), QStringLiteral("QEL-1.0 - [Мост.fdb]"));
        QVERIFY(QFileInfo::exists(form.GetProjectsPath() + "Мост.fdb"));
    }

    void newOnTheOpenProjectsOwnFile()
    {
        TAppFixture fx;
        const QString path = fx.MakeProject("own.fdb", 3);
        fx.OpenThroughForm(path);
        // One result is deleted, with a reason, so the open project counts as changed.
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("повтор"));
        fx.Form->ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
        // The first answer, No, declines saving the changes. The second, Yes, accepts the warning
        // that the journal goes too.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
        // The file keeps a change journal, which goes with it: asked once more.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        // The new project is given the same path as the open one.
        fx.Dialogs.fileAnswers.enqueue(path);
        fx.Form->CreateNewProjectActionExecute();

        QCOMPARE(fx.Dialogs.messageTexts().size(), 2);
        QCOMPARE(fx.Dialogs.messageTexts()[0], kQuestionHead + "own.fdb ?");
        QVERIFY(fx.Dialogs.messageTexts()[1].contains(
            QStringLiteral("журнал изменений будет удалён вместе с ним")));
        // The destructive question defaults to No.
        QCOMPARE(fx.Dialogs.messages[1].defaultButton, QMessageBox::No);
        QCOMPARE(fx.Form->GetProjectName(), path);
        QVERIFY(fx.DataModule.IsProjectOpen());
        QVERIFY(fx.DataModule.IsResultTableEmpty());
        // The file was made anew at the same path: open, empty and unchanged.
        QVERIFY(!fx.DataModule.IsModified());
        fx.DataModule.CloseProjectDatabase();
        // The file is read only after the database is closed. The deleted result was never saved,
        // yet nothing remains.
        QCOMPARE(ReadProject(path).Results, 0);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database")
            << "junk" << QStringLiteral("Файл не является базой данных Firebird или повреждён");
        QTest::newRow("another instrument's project")
            << "other" << QStringLiteral("Файл не является проектом QEL-1.0");
        QTest::newRow("file gone") << "missing" << QStringLiteral("Файл не найден");
    }
    // Each row prepares a bad file, opens a good project first, then tries the bad one.
    void openFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TAppFixture fx;
        QString path = fx.PathOf("x.fdb");
        if (kind == "junk") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 8192 bytes of 'x', which no database engine accepts.
            f.write(QByteArray(8192, 'x'));
        } else if (kind == "other") {
            path = fx.MakeProject("x.fdb", 1);
            // A separate data module changes the device name in the file, so the file is a valid
            // database but not this instrument's project.
            TMainDataModule dm;
            QVERIFY(dm.OpenProjectDatabase(path));
            dm.ExecuteSQL("UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'QEL-2.0'");
            dm.CloseProjectDatabase();
        }
        // An open project is closed first, whatever comes of the opening.
        fx.OpenThroughForm(fx.MakeProject("before.fdb", 1));
        fx.OpenThroughForm(path);

        // Exactly one message, so opening before.fdb produced none.
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        const auto &m = fx.Dialogs.messages[0];
        // The fixed line and below it why, in the user's words; the engine's (English)
        // words only behind "Показать подробности...".
        QCOMPARE(m.text, QStringLiteral("Не удалось открыть проект!\n") + reason);
        QVERIFY(!m.details.isEmpty());
        // For the damaged file, the details must name the file.
        QVERIFY2(kind != "junk" || m.details.contains(QStringLiteral("x.fdb")),
                 qPrintable(m.details));
        QCOMPARE(m.caption, QStringLiteral("QEL-1.0"));
        QCOMPARE(m.icon, QMessageBox::Critical);
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Even though before.fdb was open, the window ends with no project at all.
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0"));
        QCOMPARE(fx.Form->GetProjectName(), QString());
        QVERIFY(fx.Form->PageControl->isHidden());
        // The last request is the open dialog for the failed file.
        QCOMPARE(fx.Dialogs.fileRequests.last().title, QStringLiteral("Открыть проект"));
        QCOMPARE(fx.Dialogs.fileRequests.last().filterText,
                 QStringLiteral("Файлы проектов (.fdb)"));
    }

    void createOutcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("directory missing") << "no/such/dir/p.fdb" << false;
        // A non-empty directory under the chosen name cannot be removed.
        QTest::newRow("existing name cannot be removed") << "busy.fdb" << false;
        // The store quotes the name in its statement: such a project is made and opens.
        QTest::newRow("apostrophe in the name") << "O'Brien.fdb" << true;
    }
    void createOutcomes()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        TAppFixture fx;
        const QString path = fx.PathOf(name);
        // busy.fdb is made a directory with a subfolder, so the old entry under that name cannot
        // be removed.
        if (name == "busy.fdb")
            QVERIFY(QDir().mkpath(path + "/inner"));
        fx.Dialogs.fileAnswers.enqueue(path);
        fx.Form->CreateNewProjectActionExecute();
        if (opens) {
            QVERIFY(fx.Dialogs.messages.isEmpty());
            // The title shows the name as given, apostrophe included.
            QCOMPARE(fx.Form->windowTitle(), "QEL-1.0 - [" + name + "]");
            return;
        }
        // The create failure shows only its fixed line, with no reason below.
        QCOMPARE(fx.Dialogs.messageTexts(), QStringList{"Не удалось создать проект!"});
        QCOMPARE(fx.Dialogs.messages[0].icon, QMessageBox::Critical);
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0"));
    }

    void cancelledFileDialogLeavesNoProject()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 1));
        fx.Form->OpenProjectActionExecute(); // no answer: the dialog is cancelled
        // The open project was already closed before the dialog, so cancelling leaves nothing
        // open.
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QVERIFY(fx.Form->PageControl->isHidden());
        QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0"));
        QVERIFY(fx.Dialogs.messages.isEmpty());
    }

    // ------------------------------------------------------------ unsaved changes

    void unsavedChanges_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("answer");
        // Four commands times three answers gives twelve rows, named like "open cancel".
        for (const char *command : {"new", "open", "close", "exit"}) {
            for (auto [name, answer] :
                 {std::pair{"yes", QMessageBox::Yes}, std::pair{"no", QMessageBox::No},
                  std::pair{"cancel", QMessageBox::Cancel}})
                QTest::addRow("%s %s", command, name) << command << int(answer);
        }
    }
    void unsavedChanges()
    {
        QFETCH(QString, command);
        QFETCH(int, answer);
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 2);
        const QString other = fx.MakeProject("q.fdb", 1);
        fx.OpenThroughForm(path);
        fx.Form->show();
        // A comment is typed and then posted, so the data module reports a change.
        TypeInto(fx.Form->CommentDBMemo, "Трещина");
        fx.Form->LifeCycle().PostEdits();
        QVERIFY(fx.DataModule.IsModified());

        // The only queued message answer: the reply to the save question.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::StandardButton(answer));
        bool closed = false;
        if (command == "new") {
            fx.Dialogs.fileAnswers.enqueue(fx.PathOf("new.fdb"));
            fx.Form->CreateNewProjectActionExecute();
        } else if (command == "open") {
            fx.Dialogs.fileAnswers.enqueue(other);
            fx.Form->OpenProjectActionExecute();
        } else if (command == "close") {
            fx.Form->CloseProjectActionExecute();
        } else {
            // close() returns false when the window refuses to close.
            closed = fx.Form->close();
        }

        QCOMPARE(fx.Dialogs.messages.size(), 1);
        const auto &q = fx.Dialogs.messages[0];
        QCOMPARE(q.text, kQuestionHead + "p.fdb ?");
        QCOMPARE(q.caption, QStringLiteral("QEL-1.0"));
        QCOMPARE(q.icon, QMessageBox::Warning);
        QCOMPARE(q.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(q.defaultButton, QMessageBox::Yes);

        if (answer == QMessageBox::Cancel) {
            // Nothing changes: the project stays open with its change, no dialog.
            QVERIFY(fx.Dialogs.fileRequests.size() == 1);
            // The single file request is the one OpenThroughForm made, so new and open stop before
            // their dialogs.
            QCOMPARE(fx.Form->GetProjectName(), path);
            QVERIFY(fx.DataModule.IsModified());
            QVERIFY(fx.Form->isVisible());
            QVERIFY(!closed);
            return;
        }
        // On Yes or No, new and open switch to the other file, while close and exit leave nothing
        // open.
        const QString expectedProject = command == "new"    ? fx.PathOf("new.fdb")
                                        : command == "open" ? other
                                                            : QString();
        if (command == "exit") {
            QVERIFY(closed);
            // Closing the window writes the settings file.
            QVERIFY(QFileInfo::exists(fx.SettingsPath()));
        } else {
            QCOMPARE(fx.Form->GetProjectName(), expectedProject);
            QCOMPARE(fx.DataModule.IsProjectOpen(), !expectedProject.isEmpty());
        }
        fx.DataModule.CloseProjectDatabase();
        const TProjectContents saved = ReadProject(path);
        // The two results stay in every case. Only Yes writes the comment.
        QCOMPARE(saved.Results, 2);
        QCOMPARE(saved.Comments.contains("Трещина"), answer == QMessageBox::Yes);
    }

    void unchangedProjectClosesWithoutAQuestion()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        fx.Form->CloseProjectActionExecute();
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QVERIFY(fx.Dialogs.messages.isEmpty());
        QVERIFY(fx.Form->PageControl->isHidden());
        QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0"));
        // Closing the window with an unchanged project: no question either.
        fx.OpenThroughForm(fx.PathOf("p.fdb"));
        QVERIFY(fx.Form->close());
        QVERIFY(fx.Dialogs.messages.isEmpty());
    }

    void commentTypedAndWindowClosedAtOnce()
    {
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 2);
        fx.OpenThroughForm(path);
        fx.Form->show();
        // The last row gets the comment, so the file keeps an empty comment first.
        fx.DataModule.ResultDataSet->Last();
        TypeInto(fx.Form->CommentDBMemo, "Скол у края");
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        // The typed text is not posted, yet closing still sees it as a change and asks.
        QVERIFY(fx.Form->close());
        QCOMPARE(fx.Dialogs.messageTexts(), QStringList{kQuestionHead + "p.fdb ?"});
        fx.DataModule.CloseProjectDatabase();
        // Comments come in row order, so the first row's empty comment comes first.
        QCOMPARE(ReadProject(path).Comments, QStringList({QString(), "Скол у края"}));
    }

    // The desktop session ends: the question of "Выход" where the session lets us ask,
    // "Отмена" keeps the session going; without leave to ask nothing is written.
    void sessionEnd_data()
    {
        // Whether the session allows questions, the queued reply, whether the session may end, and
        // the comment expected in the file.
        QTest::addColumn<bool>("interaction");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("comment");
        QTest::newRow("Отмена") << true << int(QMessageBox::Cancel) << false << QString();
        QTest::newRow("Нет") << true << int(QMessageBox::No) << true << QString();
        QTest::newRow("Да") << true << int(QMessageBox::Yes) << true << QStringLiteral("Скол");
        QTest::newRow("no leave to ask") << false << int(QMessageBox::Yes) << true << QString();
    }
    void sessionEnd()
    {
        QFETCH(bool, interaction);
        QFETCH(int, answer);
        QFETCH(bool, ends);
        QFETCH(QString, comment);
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 1);
        fx.OpenThroughForm(path);
        fx.Form->show();
        TypeInto(fx.Form->CommentDBMemo, "Скол");
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::StandardButton(answer));

        // Returns whether the session may end. Cancel keeps it going.
        QCOMPARE(fx.Form->SessionEndQuery(interaction), ends);
        QCOMPARE(fx.Dialogs.messageTexts(),
                 interaction ? QStringList{kQuestionHead + "p.fdb ?"} : QStringList());
        if (!ends) {
            QVERIFY(fx.DataModule.IsModified()); // the session goes on, so does the work
            return;
        }
        // Then the program ends without another question.
        fx.Form->FinishWithoutQuestions();
        // Finishing adds no message to those already recorded.
        QCOMPARE(fx.Dialogs.messages.size(), interaction ? 1 : 0);
        QVERIFY(!fx.DataModule.IsProjectOpen());
        // The comment reaches the file only after Yes. After No, or with no leave to ask, the
        // saved comment is empty.
        QCOMPARE(ReadProject(path).Comments, QStringList{comment});
        QVERIFY(QFile::exists(fx.SettingsPath()));
    }

    void descriptionTypedAndSaved()
    {
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 0);
        fx.OpenThroughForm(path);
        fx.Form->PageControl->setCurrentWidget(fx.Form->DescriptionTabSheet);
        fx.Form->show();
        TypeInto(fx.Form->DescriptionDBMemo, "Мост через р. Иня");
        // Saving clears the changed state, so the close that follows asks nothing.
        fx.Form->SaveProjectActionExecute();
        QVERIFY(!fx.DataModule.IsModified());
        fx.Form->CloseProjectActionExecute();
        QVERIFY(fx.Dialogs.messages.isEmpty());
        QCOMPARE(ReadProject(path).Description, QStringLiteral("Мост через р. Иня"));
    }

    // A line break typed into either memo is stored as CR LF; one stored as CR LF, LF or
    // CR alone (another program's) shows as a line break, and an edit writes CR LF.
    void lineBreaksInMemos_data()
    {
        // Which memo to use, and the text written into the file beforehand. Empty means the text
        // is typed instead.
        QTest::addColumn<bool>("description");
        QTest::addColumn<QString>("stored");
        QTest::newRow("comment typed") << false << QString();
        QTest::newRow("description typed") << true << QString();
        QTest::newRow("comment with CR LF") << false << QStringLiteral("Плита №3\r\nось Б");
        QTest::newRow("comment with LF") << false << QStringLiteral("Плита №3\nось Б");
        QTest::newRow("comment with CR") << false << QStringLiteral("Плита №3\rось Б");
        QTest::newRow("description with LF") << true << QStringLiteral("Плита №3\nось Б");
        QTest::newRow("description with CR") << true << QStringLiteral("Плита №3\rось Б");
    }
    void lineBreaksInMemos()
    {
        QFETCH(bool, description);
        QFETCH(QString, stored);
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 1);
        if (!stored.isEmpty()) {
            // A separate data module writes the text with the chosen line break into the file, as
            // another program might.
            TMainDataModule writer;
            QVERIFY(writer.OpenProjectDatabase(path));
            TCachedDataSet *set = description ? writer.DescriptionDataSet : writer.ResultDataSet;
            set->Edit();
            // The field index depends on the data set: project description or measurement comment.
            set->SetFieldValue(description ? int(dfProjectDescription) : int(rfMeasureComment),
                               stored);
            writer.PostEdits();
            // The edit is posted first and then applied, before the file is closed.
            writer.ApplyChanges();
            writer.CloseProjectDatabase();
        }
        fx.OpenThroughForm(path);
        if (description)
            fx.Form->PageControl->setCurrentWidget(fx.Form->DescriptionTabSheet);
        fx.Form->show();
        QPlainTextEdit *memo = description ? fx.Form->DescriptionDBMemo : fx.Form->CommentDBMemo;
        if (stored.isEmpty()) {
            TypeInto(memo, QStringLiteral("Плита №3"));
            // Return in the memo starts a second block, which is the typed line break.
            QTest::keyClick(memo, Qt::Key_Return);
            TypeInto(memo, QStringLiteral("ось Б"));
        } else {
            QCOMPARE(memo->toPlainText(), QStringLiteral("Плита №3\nось Б"));
            QCOMPARE(memo->document()->blockCount(), 2);
            // The extra character makes the memo changed, so saving rewrites the text.
            TypeInto(memo, QStringLiteral("!")); // an edit elsewhere in the text
        }
        // Either way the memo shows two blocks, whatever break the file held.
        QCOMPARE(memo->document()->blockCount(), 2);
        fx.Form->SaveProjectActionExecute();
        QVERIFY(!fx.DataModule.IsModified());
        fx.Form->CloseProjectActionExecute();
        QVERIFY(fx.Dialogs.messages.isEmpty());
        const TProjectContents c = ReadProject(path);
        // The stored break always comes back as CR LF, with "!" appended when the text was edited.
        const QString expected =
            QStringLiteral("Плита №3\r\nось Б") + (stored.isEmpty() ? "" : "!");
        QCOMPARE(description ? c.Description : c.Comments.value(0), expected);
    }

    // ------------------------------------------------------------ delete all, cancel

    void deleteAll()
    {
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 3);
        fx.OpenThroughForm(path);
        // The spies count the signals that empty the chart and the grids.
        QSignalSpy graphics(fx.Form.get(), &TMainForm::GraphicsCleared);
        QSignalSpy grids(fx.Form.get(), &TMainForm::StringGridsCleared);

        fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
        fx.Form->DeleteAllRecordsActionExecute();
        // The first question is answered No, so nothing is deleted and the project stays
        // unchanged.
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        const auto &q = fx.Dialogs.messages[0];
        QCOMPARE(q.text, QStringLiteral("Удалить все записи из проекта?"));
        QCOMPARE(q.icon, QMessageBox::Warning);
        QCOMPARE(q.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(q.defaultButton, QMessageBox::Yes);
        QCOMPARE(fx.DataModule.GetResultCount(), 3);
        QVERIFY(!fx.DataModule.IsModified());

        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        // Deleting everything also asks for a reason, as a text question, which is not counted
        // among the messages.
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("повтор"));
        graphics.clear();
        fx.Form->DeleteAllRecordsActionExecute();
        QCOMPARE(fx.DataModule.GetResultCount(), 0);
        QCOMPARE(fx.Form->MainDBGrid->model()->rowCount(), 0);
        // At least one signal each: the clear may be sent more than once.
        QVERIFY(graphics.size() >= 1);
        QVERIFY(grids.size() >= 1);

        // ... and No when the window closes: the file keeps every row.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
        QVERIFY(fx.Form->close());
        // Three messages so far: the declined delete question, the accepted one, and the closing
        // question.
        QCOMPARE(fx.Dialogs.messages.size(), 3);
        fx.DataModule.CloseProjectDatabase();
        // Declining at close leaves all three original rows in the file.
        QCOMPARE(ReadProject(path).Results, 3);
    }

    void cancelChangesAfterAnImport()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        // Selects the second record before the import.
        fx.DataModule.ResultDataSet->SetRecNo(2);
        // What the import does with new results.
        {
            // The blocker is held only while results are added, sorted and the cursor moved. The
            // form hears of it afterwards through RaiseResultChanged, as the import does.
            const TDataControlsBlocker blocker(fx.DataModule);
            for (int n = 10; n < 13; ++n) {
                // Numbers 10 to 12, each with its own time value, all new to the project.
                TMsrResult r = TestResult(n, 46100.5 + n);
                QCOMPARE(fx.DataModule.AddResult(r), arAdded);
            }
            fx.DataModule.SortResults();
            fx.DataModule.ResultDataSet->Last();
        }
        fx.DataModule.RaiseResultChanged();
        QCOMPARE(fx.Form->MainDBGrid->model()->rowCount(), 5);

        QList<int> shownNumbers;
        // Connected after the import, so only the results shown during the cancel are recorded. A
        // null result is recorded as -1.
        connect(
            fx.Form.get(), &TMainForm::CurrentResultShown, this,
            [&shownNumbers](const TMsrResult *r) { shownNumbers << (r ? r->MeasureNumber : -1); });
        fx.Form->CancelChangesActionExecute();
        QCOMPARE(fx.Form->MainDBGrid->model()->rowCount(), 2);
        QVERIFY(!fx.DataModule.IsModified());
        QVERIFY(!shownNumbers.isEmpty());
        const int current = fx.DataModule.ResultDataSet
                                ->Value(fx.DataModule.ResultDataSet->CurrentRow(), rfMeasureNumber)
                                .toInt();
        // The last result shown is the one at the data set's current row after the rows are
        // reloaded.
        QCOMPARE(shownNumbers.last(), current);
        // The list marks the same row as the data set.
        QCOMPARE(fx.Form->MainDBGrid->currentIndex().row(),
                 fx.DataModule.ResultDataSet->CurrentRow());
    }

    // ------------------------------------------------------------ save, shortcuts

    void ctrlRAndCtrlSSave_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Ctrl+S") << QKeySequence("Ctrl+S");
        QTest::newRow("Ctrl+R") << QKeySequence("Ctrl+R");
    }
    void ctrlRAndCtrlSSave()
    {
        QFETCH(QKeySequence, keys);
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 1);
        fx.OpenThroughForm(path);
        TMainForm &f = *fx.Form;
        f.show();
        // Shortcuts sent by QTest fire only in the active window.
        QApplicationPrivateActivate(f);
        QSignalSpy saves(f.SaveProjectAction, &QAction::triggered);

        // Nothing to save: the shortcut does nothing.
        WaitIdle();
        // With nothing changed, Save is disabled and the shortcut does not trigger it.
        QTest::keySequence(&f, keys);
        QCOMPARE(saves.size(), 0);

        TypeInto(f.CommentDBMemo, "Сухо");
        WaitIdle();
        QVERIFY(f.SaveProjectAction->isEnabled());
        // Sent to the memo that has focus: the shortcut still reaches the window's Save action.
        QTest::keySequence(f.CommentDBMemo, keys);
        QCOMPARE(saves.size(), 1);
        QVERIFY(!fx.DataModule.IsModified());
        // Saving keeps the typed text and the caret where they were.
        QCOMPARE(f.CommentDBMemo->toPlainText(), QStringLiteral("Сухо"));
        // 4 is the length of the typed word, so the caret stays at its end.
        QCOMPARE(f.CommentDBMemo->textCursor().position(), 4);
        fx.DataModule.CloseProjectDatabase();
        QCOMPARE(ReadProject(path).Comments, QStringList{"Сухо"});
    }

    void saveFailureKeepsTheProjectAndItsChanges()
    {
        TAppFixture fx;
        const QString path = fx.MakeProject("p.fdb", 1);
        fx.OpenThroughForm(path);
        TMsrResult r = TestResult(7, 46200.5);
        // A new, unsaved result gets a key that the file does not yet hold.
        QCOMPARE(fx.DataModule.AddResult(r), arAdded);
        // Someone took the new row's key in the file: writing the row must fail.
        const int key = fx.DataModule.ResultDataSet->FieldValue(rfMeasureResultTablePk).toInt();
        // A row with that same key is written into the table directly, so the save collides with
        // it.
        fx.DataModule.ExecuteSQL(
            QStringLiteral("INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK) VALUES (%1)")
                .arg(key));

        fx.Form->SaveProjectActionExecute();
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QCOMPARE(fx.Dialogs.messages[0].icon, QMessageBox::Critical);
        // The engine's text, and below it how much of the save reached the file.
        QVERIFY(fx.Dialogs.messages[0].text.endsWith(
            QStringLiteral("\nДо ошибки сохранено записей: 0 из 1")));
        QVERIFY(fx.DataModule.IsModified());

        // Yes in the closing question fails the same way: the window stays open.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        fx.Form->show();
        // The close fails. The messages are the first save error, the closing question and the
        // second save error, three in all.
        QVERIFY(!fx.Form->close());
        QCOMPARE(fx.Dialogs.messages.size(), 3);
        QCOMPARE(fx.Dialogs.messages[2].icon, QMessageBox::Critical);
        QVERIFY(fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Form->GetProjectName(), path);
        QVERIFY(fx.DataModule.IsModified());
        // Discarding lets it go.
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
        // After No, the changes are dropped and the window closes.
        QVERIFY(fx.Form->close());
    }

    // ------------------------------------------------------------ list, navigator

    void navigatorFollowsTheCursor()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 3));
        TDBNavigator *nav = fx.Form->ResultDBNavigator;
        // One character per navigator button, in button order: 1 if enabled, 0 if not.
        auto enabled = [nav] {
            QString s;
            for (int b = 0; b < TDBNavigator::ButtonCount; ++b)
                s += nav->ButtonAt(TDBNavigator::Button(b))->isEnabled() ? '1' : '0';
            return s;
        };
        // On the first row, the first two buttons are off. After Next all six but the last are on,
        // and at the last row the third and fourth go off.
        QCOMPARE(enabled(), QStringLiteral("001110"));
        nav->ButtonAt(TDBNavigator::Next)->click();
        QCOMPARE(enabled(), QStringLiteral("111110"));
        nav->ButtonAt(TDBNavigator::Last)->click();
        QCOMPARE(enabled(), QStringLiteral("110010"));
        // Moving the data set to its last row also moves the grid, to row 2 of 0–2.
        QCOMPARE(fx.Form->MainDBGrid->currentIndex().row(), 2);

        // A click in the list moves the data set.
        QTableView *grid = fx.Form->MainDBGrid;
        fx.Form->show();
        // A click in the middle of row 0, column 1, as the user would make it.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(0, 1)).center());
        // The grid reports the click through events, so the test retries until the data set
        // reaches row 0.
        QTRY_COMPARE(fx.DataModule.ResultDataSet->CurrentRow(), 0);

        // Delete asks why (the project keeps a change journal), then removes the row;
        // post follows an edit.
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("ошибка"));
        nav->ButtonAt(TDBNavigator::Delete)->click();
        QVERIFY(fx.Dialogs.messages.isEmpty());
        // Delete asks only its text question, with no message box, and removes one of the three
        // rows.
        QCOMPARE(fx.Dialogs.textQuestions, QStringList{QStringLiteral("Причина удаления:")});
        QCOMPARE(grid->model()->rowCount(), 2);
        TypeInto(fx.Form->CommentDBMemo, "a");
        // Typing puts the row in edit, which enables Post. Posting stores the text and disables
        // Post again.
        QVERIFY(nav->ButtonAt(TDBNavigator::Post)->isEnabled());
        nav->ButtonAt(TDBNavigator::Post)->click();
        QCOMPARE(fx.DataModule.ResultDataSet->FieldValue(rfMeasureComment).toString(),
                 QStringLiteral("a"));
        QVERIFY(!nav->ButtonAt(TDBNavigator::Post)->isEnabled());
    }

    // The tables and the chart in the window follow the current row and empty when
    // all results are deleted.
    void viewsFollowTheCurrentRow()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        TStringGrid *params = fx.Form->ResultViews->ParamStringGrid();
        TStringGrid *details = fx.Form->ResultViews->DetailsStringGrid();
        QCustomPlot *plot = fx.Form->ResultViews->PressureChart()->Plot();
        // The views built by the controller sit inside the form's panels.
        QVERIFY(fx.Form->ParamGridPanel->isAncestorOf(params));
        QVERIFY(fx.Form->DetailsGridPanel->isAncestorOf(details));
        QVERIFY(fx.Form->PressureChartPanel->isAncestorOf(plot));

        fx.DataModule.ResultDataSet->SetRecNo(1);
        // Record 1 fills the parameter and detail cells and puts 50 points on the chart.
        const QString firstParams = params->Cell(1, 0) + params->Cell(1, 1);
        QVERIFY(!firstParams.isEmpty());
        QVERIFY(!details->Cell(1, 2).isEmpty());
        QCOMPARE(plot->graph(0)->dataCount(), 50);

        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("повтор"));
        fx.Form->DeleteAllRecordsActionExecute();
        // After everything is deleted, the first three detail rows are empty and so is the chart.
        for (int row = 0; row < 3; ++row)
            QVERIFY(details->Cell(1, row).isEmpty());
        QCOMPARE(plot->graph(0)->dataCount(), 0);
    }

    // The Export command writes the current result's samples where the user chose.
    void exportCommandWritesTheCurrentResult()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        WaitIdle();
        QVERIFY(fx.Form->ExportAction->isEnabled());
        const QString out = fx.PathOf("samples.txt");
        fx.Dialogs.fileAnswers.enqueue(out);
        fx.Form->ExportAction->trigger();
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // One CR LF line per sample of the current result, 50 in all.
        QCOMPARE(file.readAll().count("\r\n"), 50);
    }

    void listShowsTheThreeColumns()
    {
        TAppFixture fx;
        fx.OpenThroughForm(fx.MakeProject("p.fdb", 2));
        QAbstractItemModel *m = fx.Form->MainDBGrid->model();
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата"));
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Время"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("№"));
        // 46000.25 + 1/24: 9 December 2025, 07:00:00.
        QCOMPARE(m->index(1, 0).data().toString(), QStringLiteral("09.12.2025"));
        QCOMPARE(m->index(1, 1).data().toString(), QStringLiteral("07:00:00"));
        QCOMPARE(m->index(1, 2).data().toString(), QStringLiteral("2"));
        // The list is read-only.
        QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));
    }

    // ------------------------------------------------------------ settings, start-up

    void settingsAreReadAtStartAndWrittenAtClose()
    {
        TAppFixture fx(false);
        {
            QFile ini(fx.SettingsPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            // A hex value "0xFF" for SeriesColor0 is read as 255. A pen colour that does not parse
            // falls back to black, and the missing background colour defaults to white.
            ini.write("[Graphics]\nSeriesColor0=0xFF\n[DeviceScreenShot]\nPenColor=oops\n");
        }
        TMainForm &f = fx.CreateForm();
        QCOMPARE(f.Settings().SeriesColors[0], 255);
        QCOMPARE(f.Settings().ScreenShotPenColor, kColorBlack);
        QCOMPARE(f.Settings().ScreenShotBackgroundColor, kColorWhite);

        // Nothing is written while the window is open.
        f.Settings().SeriesColors[0] = 0x00FF00;
        {
            QFile ini(fx.SettingsPath());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            // 65280 is 0x00FF00 in decimal, as it would appear if written.
            QVERIFY(!ini.readAll().contains("65280"));
        }
        QVERIFY(f.close());
        // Closing writes the changed colour, and the bad pen value comes back as black.
        QCOMPARE(LoadSettings(fx.SettingsPath()).SeriesColors[0], 0x00FF00);
        QCOMPARE(LoadSettings(fx.SettingsPath()).ScreenShotPenColor, kColorBlack);
        QVERIFY(fx.Dialogs.messages.isEmpty());
    }

    // The window's size and splitters, and the folder a file was last saved to, come
    // back at the next start; the save dialog suggests the project and test, and starts
    // beside the project (not in the projects folder) until a folder was chosen.
    void windowPlacementAndSaveFolderRemembered()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        f.resize(910, 650);
        f.DataSplitter->setSizes({520, 380});
        f.ChartSplitter->setSizes({420, 150});
        QCoreApplication::processEvents();
        // Sizes are read after processEvents, so they are the ones the splitters actually applied.
        const QList<int> data = f.DataSplitter->sizes(), chart = f.ChartSplitter->sizes();

        fx.OpenThroughForm(fx.MakeProject("Плита 3.fdb", 2));
        WaitIdle();
        QVERIFY(QDir().mkpath(fx.PathOf("out")));
        // The export is saved in a new folder, which becomes the remembered one.
        fx.Dialogs.fileAnswers.enqueue(fx.PathOf("out/a.txt"));
        f.ExportAction->trigger();
        const FileDialogRequest first = fx.Dialogs.fileRequests.last();
        // The suggested file name is the project's base name, "№", the result number 1 or 2, and
        // ".txt".
        QVERIFY2(QRegularExpression(QStringLiteral("^Плита 3 №[12]\\.txt$"))
                     .match(first.fileName)
                     .hasMatch(),
                 qPrintable(first.fileName));
        // The first export starts in the project's own folder, the fixture folder, not in the
        // projects folder.
        QCOMPARE(first.directory, fx.Dir.path());
        QVERIFY(first.directory + '/' != f.GetProjectsPath());
        QVERIFY(f.close());

        // A new form reads the settings that the closed one wrote.
        TMainForm &g = fx.CreateForm();
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QCOMPARE(g.size(), QSize(910, 650));
        QCOMPARE(g.DataSplitter->sizes(), data);
        QCOMPARE(g.ChartSplitter->sizes(), chart);
        fx.OpenThroughForm(fx.PathOf("Плита 3.fdb"));
        WaitIdle();
        // No answer is queued, so the dialog counts as cancelled. It starts in the folder of the
        // last save.
        g.ExportAction->trigger(); // cancelled
        QCOMPARE(fx.Dialogs.fileRequests.last().directory, fx.PathOf("out"));
        QVERIFY(g.close());
    }

    void settingsThatCannotBeWrittenAreReported()
    {
        TAppFixture fx(false);
        // A directory at the settings path makes writing the file fail at close.
        QVERIFY(QDir().mkdir(fx.SettingsPath())); // a directory stands in the file's way
        TMainForm &f = fx.CreateForm();
        QVERIFY(f.close());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        // The message names the path with the platform's separators.
        QVERIFY(fx.Dialogs.messages[0].text.contains(QDir::toNativeSeparators(fx.SettingsPath())));
        QCOMPARE(fx.Dialogs.messages[0].icon, QMessageBox::Critical);
    }

    void projectsDirectoryThatCannotBeMade()
    {
        TAppFixture fx(false);
        // The program directory is a file: nothing can be made inside it.
        const QString blocked = fx.PathOf("blocked");
        // A plain file is used as the program's folder, so no projects folder can be made under
        // it.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TMainForm form(fx.DataModule, fx.Dialogs,
                       PlacesBesideProgram(QDir(blocked).filePath(QStringLiteral("qel"))));
        // The only message is the projects path that could not be made.
        QCOMPARE(fx.Dialogs.messageTexts(),
                 QStringList{QDir::toNativeSeparators(blocked + "/projects")});
        // An empty projects path means there is no folder to suggest.
        QCOMPARE(form.GetProjectsPath(), QString());
        // The window works on: a project elsewhere still opens.
        fx.Dialogs.fileAnswers.enqueue(fx.MakeProject("p.fdb", 1));
        form.OpenProjectActionExecute();
        QVERIFY(fx.DataModule.IsProjectOpen());
        // The open dialog then gets an empty starting folder.
        QCOMPARE(fx.Dialogs.fileRequests[0].directory, QString());
    }

    // ------------------------------------------------------------ installed layout

    void userFoldersWhenTheProgramFolderIsNotItsOwn()
    {
        TAppFixture fx(false);
        // Settings and projects go into user folders under the fixture, and neither exists yet.
        const TAppPlaces places =
            PlacesInUserFolders(fx.PathOf(".config/QEL-1.0"), fx.PathOf("home/Документы"));
        {
            TMainForm form(fx.DataModule, fx.Dialogs, places);
            // The documents folder is made when missing, parents included.
            QCOMPARE(form.GetProjectsPath(), fx.PathOf("home/Документы") + '/');
            QVERIFY(QFileInfo(fx.PathOf("home/Документы")).isDir());
            // The colour is changed so that the close has something to write.
            form.Settings().SeriesColors[0] = 255;
            QVERIFY(form.close());
        }
        QVERIFY(fx.Dialogs.messages.isEmpty());
        QCOMPARE(LoadSettings(fx.PathOf(".config/QEL-1.0/qel.ini")).SeriesColors[0], 255);
        // Nothing is placed beside the fixture folder, neither a settings file nor a projects
        // folder.
        QVERIFY(!QFileInfo::exists(fx.PathOf("qel.ini")));
        QVERIFY(!QFileInfo::exists(fx.PathOf("projects")));
    }

    // ------------------------------------------------------------ open from outside

    void projectNamedFromOutside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("opens") << "good";
        QTest::newRow("file gone") << "missing";
        QTest::newRow("not a database") << "junk";
    }
    void projectNamedFromOutside()
    {
        QFETCH(QString, kind);
        TAppFixture fx;
        QString path = fx.PathOf("outside.fdb");
        if (kind == "good") {
            path = fx.MakeProject("outside.fdb", 2);
        } else if (kind == "junk") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'x'));
        }
        // A project named from outside opens directly, with no file dialog.
        fx.Form->OpenProjectFile(path);
        QVERIFY(fx.Dialogs.fileRequests.isEmpty()); // no dialog
        if (kind == "good") {
            QVERIFY(fx.Dialogs.messages.isEmpty());
            QVERIFY(fx.DataModule.IsProjectOpen());
            QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0 - [outside.fdb]"));
            QCOMPARE(fx.Form->GetProjectName(), path);
            // isVisibleTo, because the window itself is never shown in this test.
            QVERIFY(fx.Form->PageControl->isVisibleTo(fx.Form.get()));
            return;
        }
        // The messages of the Open command: its first line, the engine's reason below.
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QCOMPARE(fx.Dialogs.messages[0].text.split('\n').value(0),
                 QStringLiteral("Не удалось открыть проект!"));
        QCOMPARE(fx.Dialogs.messages[0].caption, QStringLiteral("QEL-1.0"));
        QCOMPARE(fx.Dialogs.messages[0].icon, QMessageBox::Critical);
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Form->windowTitle(), QStringLiteral("QEL-1.0"));
        // A project that failed to open does not enter the recent list.
        QVERIFY(fx.Form->Settings().RecentProjects.isEmpty());
    }

    void projectFromOutsideAsksAboutUnsavedChangesFirst()
    {
        TAppFixture fx;
        const QString first = fx.MakeProject("first.fdb", 1);
        const QString second = fx.MakeProject("second.fdb", 1);
        fx.OpenThroughForm(first);
        // The description is typed and posted, so the first project counts as changed before the
        // second is offered.
        TypeInto(fx.Form->DescriptionDBMemo, "мост");
        fx.DataModule.PostEdits();
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Cancel);
        fx.Form->OpenProjectFile(second);
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY(fx.Dialogs.messages[0].text.startsWith(kQuestionHead));
        // Cancel keeps the first project open and never opens the second.
        QCOMPARE(fx.Form->GetProjectName(), first); // cancelled: the first stays
    }

    // ------------------------------------------------------------ recent projects

    void recentProjectsMenu()
    {
        TAppFixture fx;
        QStringList paths;
        // The '&' in the third name checks that menu text doubles it, so it is not taken as a
        // mnemonic.
        for (const char *name : {"a.fdb", "b.fdb", "Мост & пролёт.fdb"})
            paths << fx.MakeProject(name, 1);
        for (const QString &p : paths)
            fx.OpenThroughForm(p);
        fx.Dialogs.fileAnswers.enqueue(fx.PathOf("new.fdb"));
        fx.Form->CreateNewProjectActionExecute(); // a new project counts as well
        QVERIFY(fx.Dialogs.messages.isEmpty());

        // In "Файл", below the open commands; newest first, numbered.
        const QList<QAction *> file = fx.Form->menuBar()->actions().first()->menu()->actions();
        // The submenu comes right after the create-on-server command.
        QCOMPARE(file.indexOf(fx.Form->RecentProjectsMenu->menuAction()),
                 file.indexOf(fx.Form->CreateServerProjectAction) + 1);
        QCOMPARE(fx.Form->RecentProjectsMenu->title(), QStringLiteral("Последние проекты"));
        QStringList texts, tips;
        for (QAction *a : fx.Form->RecentProjectsMenu->actions()) {
            texts << a->text();
            tips << a->statusTip();
        }
        // Newest first, each with a "&N " mnemonic prefix. The new project counts as the newest.
        QCOMPARE(texts,
                 QStringList({"&1 new.fdb", "&2 Мост && пролёт.fdb", "&3 b.fdb", "&4 a.fdb"}));
        // The status tip shows the full path with native separators.
        QCOMPARE(tips[3], QDir::toNativeSeparators(paths[0]));

        // Choosing an entry opens it and puts it first.
        fx.Form->RecentProjectsMenu->actions()[3]->trigger();
        // The fourth entry, a.fdb, opens and moves to the front of the list.
        QCOMPARE(fx.Form->GetProjectName(), paths[0]);
        QCOMPARE(fx.Form->Settings().RecentProjects.first().Location, paths[0]);
        // Four requests: the three opens and the new project. The menu entry asked for none.
        QVERIFY(fx.Dialogs.fileRequests.size() == 4); // no dialog for it

        // A file that is gone: a message, off the list, the open project stays.
        QVERIFY(QFile::remove(paths[1]));
        WaitIdle();
        QAction *gone = nullptr;
        // Found by status tip, because the entries were renumbered when the order changed.
        for (QAction *a : fx.Form->RecentProjectsMenu->actions())
            if (a->statusTip() == QDir::toNativeSeparators(paths[1]))
                gone = a;
        QVERIFY(gone);
        gone->trigger();
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QCOMPARE(fx.Dialogs.messages[0].icon, QMessageBox::Warning);
        // A warning with the vanished-file text. The open project is untouched.
        QCOMPARE(fx.Dialogs.messages[0].text, RecentProjectVanishedText(paths[1]));
        QCOMPARE(fx.Form->GetProjectName(), paths[0]);
        WaitIdle();
        // The gone entry leaves the menu, so three remain.
        QCOMPARE(fx.Form->RecentProjectsMenu->actions().size(), 3);

        // Kept in the settings file at close, and there at the next start.
        QVERIFY(fx.Form->close());
        // The old form is destroyed before the settings are read and a new form is made.
        fx.Form.reset();
        const TRecentProjects kept = LoadSettings(fx.SettingsPath()).RecentProjects;
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept.first().Location, paths[0]);
        TMainForm &again = fx.CreateForm();
        QCOMPARE(again.RecentProjectsMenu->actions().size(), 3);
        // A menu with entries is enabled, while the empty one at first start is not.
        QVERIFY(again.RecentProjectsMenu->isEnabled());
    }

    void recentProjectsMenuEmptyAtFirstStart()
    {
        TAppFixture fx;
        QVERIFY(fx.Form->RecentProjectsMenu->actions().isEmpty());
        QVERIFY(!fx.Form->RecentProjectsMenu->isEnabled());
        QVERIFY(fx.Form->close());
        // No section for an empty list.
        QVERIFY(QFileInfo::exists(fx.SettingsPath()));
        // An empty list leaves no RecentProjects group in the written file.
        QVERIFY(!QSettings(fx.SettingsPath(), QSettings::IniFormat)
                     .childGroups()
                     .contains("RecentProjects"));
    }

private:
    // A QVERIFY failure inside this void helper returns only from the helper. The failure is still
    // recorded for the calling test.
    static void QApplicationPrivateActivate(QWidget &w)
    {
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
