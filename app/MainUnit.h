#pragma once

// The main window: menus, toolbar, status bar, the "Описание" and "Данные" pages,
// the user's commands with their enabling rule, the settings file and the close
// sequence. The work behind the project commands is TProjectLifeCycle's; the result
// tables and the chart plug into the panels named below.

#include "app/ActionRules.h"
#include "app/AppPlaces.h"
#include "app/Settings.h"
#include "device/USB.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QBoxLayout;
struct TReportActionHooks;
class TResultFilterBar;
class TResultFilterProxy;
class TSeriesForm;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTableView;
class QToolBar;
class TCachedDataSet;
class TDBMemoBinder;
class TDBNavigator;
class TMainDataModule;
class TProjectLifeCycle;
class TServerCallRunner;
class TResultTableModel;
class TResultViewController;
class TMainReport;
class UserDialogs;
struct TMsrResult;

class QSessionManager;

class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    TMainForm(TMainDataModule &dataModule, UserDialogs &dialogs,
              const TAppPlaces &places = DefaultAppPlaces(), QWidget *parent = nullptr);
    ~TMainForm() override;

    // --- state
    QString GetProjectName() const;
    QString GetProjectsPath() const;
    void SetProjectName(const QString &name);
    TQelSettings &Settings() { return CurrentSettings; }
    const TQelSettings &Settings() const { return CurrentSettings; }
    void LoadSettings();
    bool SaveSettings(); // false (and the user told) when the file cannot be written
    // The window's size, position and splitters into the settings.
    void RememberWindowPlacement();

    // --- the end of the program from outside the window
    // The desktop session is ending. Where it allows questions, asks about unsaved
    // changes as "Выход" does; false when the user chose "Отмена" (the session should
    // then go on). Without leave to ask, nothing is written and the answer is true.
    bool SessionEndQuery(bool interactionAllowed);
    void CommitDataRequest(QSessionManager &manager);
    // A termination signal: every event loop ends, and main() then calls
    // FinishWithoutQuestions. Further signals change nothing.
    void EndBySignal(int signal);
    // Ends as "Выход" answered "Нет" does, without any dialog: unsaved changes dropped,
    // the project closed, the settings written (a failure logged), the link closed.
    // Does nothing when the window has already been closed.
    void FinishWithoutQuestions();
    TUsbLink &UsbLink() { return Usb; }
    TMainDataModule &DataModule() { return MainDataModule; }
    TProjectLifeCycle &LifeCycle() { return *ProjectLifeCycle; }
    // Does the engine's work of a server project off the main thread, with the wait window.
    TServerCallRunner &ServerCalls() { return *ServerCallRunner; }
    UserDialogs &Dialogs() { return UserDialogsRef; }

    // --- the commands (menus, toolbar, shortcuts)
    QAction *CreateNewProjectAction = nullptr;
    QAction *OpenProjectAction = nullptr;
    QAction *SaveProjectAction = nullptr;
    QAction *CloseProjectAction = nullptr;
    QAction *ExitApplicationAction = nullptr;
    QAction *DeleteAllRecordsAction = nullptr;
    QAction *PrintReportAction = nullptr;
    QAction *ExportAction = nullptr;
    QAction *ReadFromDeviceAction = nullptr;
    QAction *CancelChangesAction = nullptr;
    QAction *ScreenShotAction = nullptr;
    // Projects on a Firebird server, and reading the open project again.
    QAction *OpenServerProjectAction = nullptr;
    QAction *CreateServerProjectAction = nullptr;
    QAction *RefreshProjectAction = nullptr;
    // "Файл → Последние проекты": one item per entry of Settings().RecentProjects.
    QMenu *RecentProjectsMenu = nullptr;
    // Menu items that are not actions and are always available.
    QAction *ColorsMenuItem = nullptr;
    QAction *AboutMenuItem = nullptr;
    // "Вид → Фильтр…" (Ctrl+F) and "Вид → Серия…" (Ctrl+G), MainUnitSeries.cpp.
    QAction *FilterAction = nullptr;
    QAction *SeriesAction = nullptr;
    // The change journal (MainUnitJournal.cpp): "Правка → Журнал изменений",
    // "Файл → Вести журнал изменений", "Правка → Оператор…".
    QAction *JournalAction = nullptr;
    QAction *StartJournalAction = nullptr;
    QAction *OperatorAction = nullptr;

    // --- controls
    QTabWidget *PageControl = nullptr;
    QWidget *DescriptionTabSheet = nullptr;
    QWidget *DataTabSheet = nullptr;
    QPlainTextEdit *DescriptionDBMemo = nullptr;
    QSplitter *DataSplitter = nullptr; // results column | chart column
    QWidget *GridPanel = nullptr;      // the results column
    QTableView *MainDBGrid = nullptr;
    // Containers of the parameter table and the results table (empty layouts).
    QWidget *ParamGridPanel = nullptr;
    QWidget *DetailsGridPanel = nullptr;
    TDBNavigator *ResultDBNavigator = nullptr;
    QWidget *ChartPanel = nullptr;      // the chart column
    QSplitter *ChartSplitter = nullptr; // chart | comment
    QTabWidget *GraphicPageControl = nullptr;
    // Container of the pressure chart on the one page of GraphicPageControl (empty
    // layout); PabsPanel lies over its top-left corner.
    QWidget *PressureChartPanel = nullptr;
    QFrame *PabsPanel = nullptr;
    QWidget *CommentPanel = nullptr;
    QPlainTextEdit *CommentDBMemo = nullptr;
    QLabel *StatusPanels[3] = {nullptr, nullptr, nullptr};
    // The two results tables and the pressure chart, filled from ShowResult.
    TResultViewController *ResultViews = nullptr;
    // The filter bar over the "Данные" page and the proxy between the list and its model.
    TResultFilterBar *ResultFilterBar = nullptr;
    TResultFilterProxy *ResultProxy = nullptr;
    // The series window open last (closing deletes it).
    QPointer<TSeriesForm> SeriesForm;

    // The report dialog offers the shown rows while a filter is set, and the current
    // row only when it is shown.
    TReportActionHooks ReportHooks() const;
    // The data set's current row, when the list shows it: with a filter that hides it
    // (or every row) there is no current row for the commands, the tables, the chart
    // and the comment.
    bool CurrentRowShown() const;

public slots:
    // Applies the enabling rule to every command and to the comment field. Runs each
    // time the event loop is about to wait.
    void ActionListUpdate();
    // The data module's notification after each move of the result list: the result
    // views refresh from the current row (see CurrentResultShown).
    void ShowResult(TCachedDataSet *dataSet);
    void ClearGraphics();
    void ClearStringGrids();
    void ApplicationEventsHint(const QString &hint);
    void StatusBarResize();

    void CreateNewProjectActionExecute();
    void OpenProjectActionExecute();
    void SaveProjectActionExecute();
    void CancelChangesActionExecute();
    void DeleteAllRecordsActionExecute();
    void CloseProjectActionExecute();
    void ExitApplicationActionExecute();
    void ColorsActionExecute();
    void PrintReportActionExecute();
    void ExportActionExecute();
    void AboutMenuItemClick();
    void ReadFromDeviceActionExecute();
    void ScreenShotActionExecute();
    void FilterActionExecute();
    void JournalActionExecute();
    void StartJournalActionExecute();
    void OperatorActionExecute();
    // The series window for the selected rows, or for every shown row when one row
    // is selected; returns it (nullptr when nothing was loaded or it was cancelled).
    TSeriesForm *SeriesActionExecute();
    // Data set rows of the series: the selected ones, or every shown one.
    std::vector<int> SeriesRows() const;
    // Makes the result with key `key` current (shown again when the filter hid it);
    // false when the project holds no such result (deleted meanwhile).
    bool MakeResultCurrent(const QVariant &key);
    // Opens a project named from outside (the command line), as Open does after its
    // dialog.
    void OpenProjectFile(const QString &path);
    // A chosen entry of the recent list: opened, or, when its file is gone, taken off
    // the list with a message.
    void OpenRecentProject(const QString &location);
    // Puts a project first in the recent list (the life cycle does so for every
    // project it opens; a server project may come with a display name).
    void NoteRecentProject(const TRecentProject &project);

signals:
    // ShowResult decoded the current row: the tables and the chart show `result`.
    // nullptr when there is no result to show.
    void CurrentResultShown(const TMsrResult *result);
    void GraphicsCleared();
    void StringGridsCleared();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormCloseQuery(bool &canClose);
    void FormClose();
    void CreateActions();
    void CreateServerActions();
    // A menu item without an icon: its object name, text and status-bar hint.
    QAction *MakeMenuAction(const char *name, const QString &caption, const QString &hint);
    void CreateMenus();
    void CreateToolBar();
    void RebuildRecentProjectsMenu();
    void CreateStatusBar();
    void CreatePages();
    QWidget *CreateDataPage();
    void CreateResultsColumn();
    void CreateResultList(QBoxLayout *layout);
    void ConnectResultListToDataSet();
    void CreateChartColumn();
    void CreateResultViews();
    void CreateCommentPanel();
    void SetPageControlVisible(bool visible);
    void SelectFirstPages();
    // The change journal (MainUnitJournal.cpp).
    void CreateJournalActions();
    // Who works here (the settings' operator) to the data module and the status bar.
    void ApplyOperatorName();
    void UpdateJournalState();
    // Filter and series (MainUnitSeries.cpp).
    void CreateSeriesActions();
    // The filter bar (placed over the page by CreateDataPage) and the list's proxy.
    void CreateResultFilter();
    void UpdateSeriesActions(bool openAndNotEmpty);
    int ShownToDataSet(int shownRow) const;
    int DataSetToShown(int dataSetRow) const;
    // Empties the tables and the chart.
    void ShowNoResult();
    // What a download runs once its results are in the project, before its summary
    // shows: the filter bar follows them, and under a filter the status bar says how
    // many of the new rows the filter hides.
    std::function<void()> FilterNewResults();

    TMainDataModule &MainDataModule;
    UserDialogs &UserDialogsRef;
    TAppPlaces Places;
    TQelSettings CurrentSettings;
    TUsbLink Usb;
    std::unique_ptr<TProjectLifeCycle> ProjectLifeCycle;
    std::unique_ptr<TServerCallRunner> ServerCallRunner;
    void UpdateCaption();
    // The hidden report chart lives as long as the window.
    std::unique_ptr<TMainReport> MainReport;
    bool ReportAllRecords = false; // the report type chosen last
    TResultTableModel *ResultModel = nullptr;
    TDBMemoBinder *DescriptionBinder = nullptr;
    TDBMemoBinder *CommentBinder = nullptr;
    QToolBar *MainToolBar = nullptr;
    bool RuleStarted = false;
    bool Closed = false;
    bool Ending = false; // a signal has come
};
