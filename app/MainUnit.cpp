/*
 * Main window: it builds its actions, menus, toolbar, status bar and pages, and hands every
 * project command to TProjectLifeCycle, whose signals come back to set the caption, the pages and
 * the recent-projects list. The results list shows ResultProxy's rows and follows the data set's
 * current row both ways. ShowResult reads that row through the data module and passes it to
 * TResultViewController by signal. Once FormCreate has set RuleStarted, ActionListUpdate enables
 * the actions each time the event loop goes idle. Closed and Ending steer the close paths: the
 * close button, session end, a signal, and FinishWithoutQuestions.
 */
#include "app/MainUnit.h"

#include "app/AppConstants.h"
#include "app/AppIcons.h"
#include "app/DBMemoBinder.h"
#include "app/DBNavigator.h"
#include "app/ProjectLifeCycle.h"
#include "app/ResultListFilter.h"
#include "app/ResultTableModel.h"
#include "app/ServerWaitUnit.h"
#include "app/import/DeviceScreenShotUnit.h"
#include "app/import/ImportUnit.h"
#include "app/views/ResultViewController.h"
#include "output/AboutUnit.h"
#include "output/PrintReportUnit.h"
#include "output/ReportUnit.h"
#include "output/TextExportUnit.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSessionManager>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// 125 + 150 = 275 for panels 1 and 2, so a 5-pixel gap is left before them; on a bar 1000 pixels
// wide, panel 0 is 720 pixels wide.
constexpr int kStatusPanel0Reserve = 280; // panels 1 and 2 and the gap before them
constexpr int kStatusPanel1Width = 125;
constexpr int kStatusPanel2Width = 150;

// The current row's image lies on the server only, and the project is disconnected.
const QString kImageNotLoadedText =
    QStringLiteral("Изображение не загружено: нет связи с сервером (сохраните или обновите "
                   "проект, чтобы подключиться)");

// Width of a results list column of `chars` characters: that many digits of the
// list's font, and the cell's margins.
int ListColumnWidth(const QFontMetrics &metrics, int chars)
{
    // For example, 10 characters with a digit advance of 7 pixels give 70 + 4 + 6 = 80 pixels.
    return chars * metrics.horizontalAdvance(QLatin1Char('0')) + 4 + 2 * 3;
}

// CreateResultViews later adds a widget through the panel's layout(), so the panel needs this
// layout; zero margins and spacing let the added widget fill the whole panel.
QWidget *EmptyContainer(QWidget *parent, const char *name)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

} // namespace

// The order matters: the actions exist before the menus and toolbar that add them, and the pages
// exist before FormCreate, which restores the splitters and uses ResultViews and GridPanel.
TMainForm::TMainForm(TMainDataModule &dataModule, UserDialogs &dialogs, const TAppPlaces &places,
                     QWidget *parent)
    : QMainWindow(parent), MainDataModule(dataModule), UserDialogsRef(dialogs), Places(places),
      ProjectLifeCycle(std::make_unique<TProjectLifeCycle>(dataModule, dialogs)),
      ServerCallRunner(std::make_unique<TServerCallRunner>(this))
{
    // The data module is not owned by the window, so the destructor hands it nullptr before
    // ServerCallRunner, a member, is destroyed.
    MainDataModule.SetEngineRunner(ServerCallRunner.get());
    setObjectName(QStringLiteral("MainForm"));
    ProjectLifeCycle->SetDialogOwner(this);
    CreateActions();
    CreateSeriesActions();  // filter and series: MainUnitSeries.cpp
    CreateJournalActions(); // the change journal: MainUnitJournal.cpp
    // Menus and toolbar also add FilterAction, SeriesAction, JournalAction, StartJournalAction and
    // OperatorAction, so both calls must follow CreateSeriesActions and CreateJournalActions.
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreatePages();

    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::ProjectNameChanged, this,
            [this](const QString &) { UpdateCaption(); });
    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::PageControlVisibleChanged, this,
            &TMainForm::SetPageControlVisible);
    // Before a project appears, the Data tab and the first chart tab are selected and the chart is
    // emptied, so nothing of the previous project stays on screen.
    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::ProjectOpening, this, [this] {
        SelectFirstPages();
        ClearGraphics();
    });
    // Only the location is known here; the entry's second field stays empty.
    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::ProjectOpened, this,
            [this](const QString &name) {
                NoteRecentProject({name, QString()});
            });
    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::PlainServersChanged, this,
            [this](const QStringList &servers) { CurrentSettings.PlainServers = servers; });
    connect(ProjectLifeCycle.get(), &TProjectLifeCycle::ResultsCleared, this, [this] {
        ClearGraphics();
        ClearStringGrids();
    });

    // This size and centred position only apply until FormCreate's LoadSettings restores a stored
    // geometry.
    resize(720, 572);
    setMinimumSize(720, 560);
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    FormCreate();
}

TMainForm::~TMainForm()
{
    // The controls go after the members: nothing may reach the life cycle or the
    // data set notifications from inside their destruction (a memo losing the focus
    // posts its edit).
    delete DescriptionBinder;
    delete CommentBinder;
    // After the runner is taken away, the window's connections to the data module, to its result
    // data set and to the event dispatcher go too. Otherwise a signal from them, or an
    // aboutToBlock calling ActionListUpdate, could reach controls that are already being
    // destroyed.
    MainDataModule.SetEngineRunner(nullptr);
    disconnect(&MainDataModule, nullptr, this, nullptr);
    disconnect(MainDataModule.ResultDataSet, nullptr, this, nullptr);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        disconnect(dispatcher, nullptr, this, nullptr);
    // The window may go without a close (a test, an error at start-up): the link
    // still stops before the data module goes.
    Usb.UsbClose();
}

// LoadSettings comes first: the operator name, the plain servers, the recent projects and the
// series colours used below are all read from CurrentSettings.
void TMainForm::FormCreate()
{
    LoadSettings();
    ApplyOperatorName();
    ProjectLifeCycle->SetPlainServers(CurrentSettings.PlainServers);
    RebuildRecentProjectsMenu();
    ResultViews->SetSeriesColors(CurrentSettings.SeriesColors);
    MainReport = std::make_unique<TMainReport>();
    ResultViews->WatchGridPanel(GridPanel);
    // The window starts with an empty project name; the caption comes from it through
    // UpdateCaption.
    SetProjectName(QString());
    // If the directory cannot be created, the message shows only its native path.
    if (!ProjectLifeCycle->CreateProjectsDirectory(Places.ProjectsDirectory)) {
        // Projects elsewhere still open and save; the dialogs then start in their own
        // default directory.
        UserDialogsRef.showMessage(this, QMessageBox::Critical, ApplicationTitle(),
                                   QDir::toNativeSeparators(Places.ProjectsDirectory),
                                   QMessageBox::Ok, QMessageBox::Ok);
    }
    connect(&MainDataModule, &TMainDataModule::OnResultChanged, this, &TMainForm::ShowResult);
    // A link that does not open never has an instrument; reading from it says so.
    Usb.UsbOpen();
    // The rule runs whenever the event loop has nothing more to do, as an idle
    // handler would: every change of state is followed by a wait for input.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TMainForm::ActionListUpdate);
    // Until this flag is set, ActionListUpdate returns at once. The direct call sets the actions
    // right before the first idle wait.
    RuleStarted = true;
    ActionListUpdate();
}

// ---------------------------------------------------------------- building

void TMainForm::CreateActions()
{
    // Captions and hints are UTF-8 literals. The short hint becomes the tool tip, and the long
    // hint becomes the status tip, which event() sends to status panel 0. AboutMenuItem's long
    // hint is empty.
    auto make = [this](const char *name, const char *caption, const char *shortHint,
                       const char *longHint, TAppIcon icon) {
        auto *action = new QAction(AppIcon(icon), QString::fromUtf8(caption), this);
        action->setObjectName(QLatin1String(name));
        action->setToolTip(QString::fromUtf8(shortHint));
        action->setStatusTip(QString::fromUtf8(longHint));
        action->setIconVisibleInMenu(true);
        return action;
    };
    CreateNewProjectAction = make("CreateNewProjectAction", "Создать", "Создать",
                                  "Создать новый проект", TAppIcon::Create);
    CreateNewProjectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    OpenProjectAction =
        make("OpenProjectAction", "Открыть", "Открыть", "Открыть проект", TAppIcon::Open);
    OpenProjectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveProjectAction =
        make("SaveProjectAction", "Сохранить", "Сохранить", "Сохранить проект", TAppIcon::Save);
    // The menu shows Ctrl+S; Ctrl+R works as well.
    SaveProjectAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_R)});
    CloseProjectAction =
        make("CloseProjectAction", "Закрыть", "Закрыть", "Закрыть проект", TAppIcon::Close);
    ExitApplicationAction =
        make("ExitApplicationAction", "Выход", "Выход", "Завершение приложения", TAppIcon::Exit);
    ExitApplicationAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    DeleteAllRecordsAction = make("DeleteAllRecordsAction", "Удалить всё", "Удалить всё",
                                  "Удалить всё из проекта", TAppIcon::DeleteAll);
    PrintReportAction = make("PrintReportAction", "Отчёт", "Создать отчёт",
                             "Создание и печать отчёта", TAppIcon::Report);
    ExportAction = make("ExportAction", "Экспорт", "Экспорт данных", "Экспортировать данные в .txt",
                        TAppIcon::Export);
    ReadFromDeviceAction = make("ReadFromDeviceAction", "Считать из прибора", "Считать",
                                "Считать из прибора", TAppIcon::ReadFromDevice);
    CancelChangesAction = make("CancelChangesAction", "Отменить изменения", "Отменить изменения",
                               "Отменить изменения в проекте", TAppIcon::CancelChanges);
    ScreenShotAction = make("ScreenShotAction", "Снимок экрана", "Снимок экрана",
                            "Снимок экрана прибора", TAppIcon::ScreenShot);
    ColorsMenuItem =
        make("ColorsMenuItem", "Цвета графиков...", "Цвета", "Установить цвета", TAppIcon::Colors);
    AboutMenuItem = make("AboutMenuItem", "О программе", "О программе", "", TAppIcon::About);

    connect(CreateNewProjectAction, &QAction::triggered, this,
            &TMainForm::CreateNewProjectActionExecute);
    connect(OpenProjectAction, &QAction::triggered, this, &TMainForm::OpenProjectActionExecute);
    connect(SaveProjectAction, &QAction::triggered, this, &TMainForm::SaveProjectActionExecute);
    connect(CancelChangesAction, &QAction::triggered, this, &TMainForm::CancelChangesActionExecute);
    connect(DeleteAllRecordsAction, &QAction::triggered, this,
            &TMainForm::DeleteAllRecordsActionExecute);
    connect(CloseProjectAction, &QAction::triggered, this, &TMainForm::CloseProjectActionExecute);
    connect(ExitApplicationAction, &QAction::triggered, this,
            &TMainForm::ExitApplicationActionExecute);
    connect(ColorsMenuItem, &QAction::triggered, this, &TMainForm::ColorsActionExecute);
    connect(PrintReportAction, &QAction::triggered, this, &TMainForm::PrintReportActionExecute);
    connect(ExportAction, &QAction::triggered, this, &TMainForm::ExportActionExecute);
    connect(AboutMenuItem, &QAction::triggered, this, &TMainForm::AboutMenuItemClick);
    connect(ReadFromDeviceAction, &QAction::triggered, this,
            &TMainForm::ReadFromDeviceActionExecute);
    connect(ScreenShotAction, &QAction::triggered, this, &TMainForm::ScreenShotActionExecute);
    // Made last here, but CreateMenus needs these actions, so they must exist before it runs.
    CreateServerActions();
}

// Menu-only actions: no icon and no tool tip, only a status tip for panel 0. Each is parented to
// the window, so it lives as long as the window does.
QAction *TMainForm::MakeMenuAction(const char *name, const QString &caption, const QString &hint)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    action->setStatusTip(hint);
    return action;
}

// The three commands go straight to the life cycle. ActionListUpdate enables Open and Create on
// server with the same states as their file versions, and Refresh only while a project is open.
void TMainForm::CreateServerActions()
{
    const auto make = [this](const char *name, const QString &caption, const QString &hint) {
        return MakeMenuAction(name, caption, hint);
    };
    OpenServerProjectAction = make("OpenServerProjectAction", QStringLiteral("Открыть на сервере…"),
                                   QStringLiteral("Открыть проект на сервере Firebird"));
    CreateServerProjectAction =
        make("CreateServerProjectAction", QStringLiteral("Создать на сервере…"),
             QStringLiteral("Создать проект на сервере Firebird"));
    RefreshProjectAction = make("RefreshProjectAction", QStringLiteral("Обновить"),
                                QStringLiteral("Прочитать проект заново"));
    RefreshProjectAction->setShortcut(QKeySequence(Qt::Key_F5));
    connect(OpenServerProjectAction, &QAction::triggered, this,
            [this] { ProjectLifeCycle->OpenServerProject(); });
    connect(CreateServerProjectAction, &QAction::triggered, this,
            [this] { ProjectLifeCycle->CreateServerProject(); });
    connect(RefreshProjectAction, &QAction::triggered, this,
            [this] { ProjectLifeCycle->RefreshProject(); });
}

void TMainForm::CreateMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("Файл"));
    file->addAction(CreateNewProjectAction);
    file->addAction(OpenProjectAction);
    file->addAction(OpenServerProjectAction);
    file->addAction(CreateServerProjectAction);
    // Left empty here; RebuildRecentProjectsMenu fills it from the settings in FormCreate and
    // again after each change.
    RecentProjectsMenu = file->addMenu(QStringLiteral("Последние проекты"));
    RecentProjectsMenu->setObjectName(QStringLiteral("RecentProjectsMenu"));
    file->addSeparator();
    file->addAction(SaveProjectAction);
    file->addAction(CloseProjectAction);
    file->addAction(StartJournalAction);
    file->addSeparator();
    file->addAction(PrintReportAction);
    file->addAction(ExportAction);
    file->addSeparator();
    file->addAction(ExitApplicationAction);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("Правка"));
    edit->addAction(CancelChangesAction);
    edit->addSeparator();
    edit->addAction(DeleteAllRecordsAction);
    edit->addSeparator();
    edit->addAction(JournalAction);
    edit->addAction(OperatorAction);

    QMenu *view = menuBar()->addMenu(QStringLiteral("Вид"));
    view->addAction(RefreshProjectAction);
    view->addAction(ColorsMenuItem);
    // Filter and series after the menu's first items, whose order users know.
    view->addSeparator();
    view->addAction(FilterAction);
    view->addAction(SeriesAction);

    QMenu *link = menuBar()->addMenu(QStringLiteral("Связь"));
    link->addAction(ReadFromDeviceAction);
    link->addAction(ScreenShotAction);

    QMenu *help = menuBar()->addMenu(QStringLiteral("Помощь"));
    help->addAction(AboutMenuItem);
}

// The toolbar cannot be moved, floated or hidden: its toggle action is invisible. The window-wide
// NoContextMenu policy also removes the pop-up that would offer to hide it.
void TMainForm::CreateToolBar()
{
    MainToolBar = addToolBar(QStringLiteral("MainToolBar"));
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    MainToolBar->setMovable(false);
    MainToolBar->setFloatable(false);
    MainToolBar->setIconSize(QSize(16, 16));
    MainToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    MainToolBar->setFixedHeight(35);
    MainToolBar->toggleViewAction()->setVisible(false);
    // This policy is set on the main window itself, not only on the toolbar.
    setContextMenuPolicy(Qt::NoContextMenu);
    MainToolBar->addAction(CreateNewProjectAction);
    MainToolBar->addAction(OpenProjectAction);
    MainToolBar->addSeparator();
    MainToolBar->addAction(SaveProjectAction);
    MainToolBar->addAction(CloseProjectAction);
    MainToolBar->addSeparator();
    MainToolBar->addAction(CancelChangesAction);
    MainToolBar->addAction(DeleteAllRecordsAction);
    MainToolBar->addSeparator();
    MainToolBar->addAction(PrintReportAction);
    MainToolBar->addAction(ExportAction);
    MainToolBar->addSeparator();
    MainToolBar->addAction(ReadFromDeviceAction);
    MainToolBar->addSeparator();
    // Filter and series after the toolbar's first buttons, whose order users know.
    MainToolBar->addAction(FilterAction);
    MainToolBar->addAction(SeriesAction);
}

void TMainForm::RebuildRecentProjectsMenu()
{
    // The item being chosen may be the sender still: the old items go later.
    for (QAction *old : RecentProjectsMenu->actions()) {
        RecentProjectsMenu->removeAction(old);
        old->deleteLater();
    }
    const TRecentProjects &list = CurrentSettings.RecentProjects;
    // With a title "R&D" as entry 1, the text becomes "&1 R&&D", which shows "1 R&D" with 1 as the
    // key. The location is captured by value, so each item keeps its own path even after the list
    // changes.
    for (int i = 0; i < list.size(); ++i) {
        const QString location = list[i].Location;
        // "&1 name": the digit is the item's key in the open menu.
        auto *item = RecentProjectsMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(
            RecentProjectTitle(list[i]).replace(QLatin1Char('&'), QLatin1String("&&"))));
        item->setStatusTip(QDir::toNativeSeparators(location));
        connect(item, &QAction::triggered, this, [this, location] { OpenRecentProject(location); });
    }
    // An empty list leaves the submenu disabled rather than open on nothing.
    RecentProjectsMenu->setEnabled(!list.isEmpty());
}

void TMainForm::CreateStatusBar()
{
    // The three labels are children of the bar but not added with addWidget, so their places come
    // only from StatusBarResize, which the event filter calls on each resize of the bar.
    QStatusBar *bar = statusBar();
    bar->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(bar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    }
    // The panels are placed by StatusBarResize, not by the bar's own layout (which
    // adds margins and spacing of its own): 1 and 2 at the right edge, 0 the rest.
    StatusPanels[0]->setFrameShape(QFrame::NoFrame);
    StatusPanels[1]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanels[2]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // One line of the bar's font plus 6 pixels, the same padding as the result list's rows.
    bar->setFixedHeight(bar->fontMetrics().height() + 6);
    bar->installEventFilter(this);
    StatusBarResize();
}

void TMainForm::CreatePages()
{
    auto *client = new QFrame(this);
    client->setObjectName(QStringLiteral("ClientFrame"));
    client->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(client);

    // PageControl starts hidden; the life cycle's PageControlVisibleChanged signal shows it
    // through SetPageControlVisible.
    PageControl = new QTabWidget(client);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    clientLayout->addWidget(PageControl);

    DescriptionTabSheet = new QWidget(PageControl);
    DescriptionTabSheet->setObjectName(QStringLiteral("DescriptionTabSheet"));
    auto *descriptionLayout = new QVBoxLayout(DescriptionTabSheet);
    descriptionLayout->setContentsMargins(0, 0, 0, 0);
    DescriptionDBMemo = new QPlainTextEdit(DescriptionTabSheet);
    DescriptionDBMemo->setObjectName(QStringLiteral("DescriptionDBMemo"));
    DescriptionDBMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    descriptionLayout->addWidget(DescriptionDBMemo);
    PageControl->addTab(DescriptionTabSheet, QStringLiteral("Описание"));

    DataTabSheet = CreateDataPage();
    PageControl->addTab(DataTabSheet, QStringLiteral("Данные"));
    PageControl->setCurrentWidget(DataTabSheet);
    PageControl->hide();

    // Both binders are made only after CreateDataPage, because CommentDBMemo is created inside it
    // by CreateCommentPanel.
    DescriptionBinder = new TDBMemoBinder(DescriptionDBMemo, MainDataModule.DescriptionDataSet,
                                          dfProjectDescription, this);
    CommentBinder =
        new TDBMemoBinder(CommentDBMemo, MainDataModule.ResultDataSet, rfMeasureComment, this);
    // When either memo is left (Exit), the life cycle posts pending edits, so a typed text is
    // stored before anything else uses the data sets.
    connect(DescriptionBinder, &TDBMemoBinder::Exit, this,
            [this] { ProjectLifeCycle->PostEdits(); });
    connect(CommentBinder, &TDBMemoBinder::Exit, this, [this] { ProjectLifeCycle->PostEdits(); });
    // The comment binder asks the window whether a row is shown, the same test that
    // ActionListUpdate uses to enable the memo.
    CommentBinder->SetCurrentRowShown([this] { return CurrentRowShown(); });
}

QWidget *TMainForm::CreateDataPage()
{
    auto *page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("DataTabSheet"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    DataSplitter = new QSplitter(Qt::Horizontal, page);
    DataSplitter->setObjectName(QStringLiteral("DataSplitter"));
    DataSplitter->setHandleWidth(4);
    DataSplitter->setChildrenCollapsible(false);
    pageLayout->addWidget(DataSplitter, 1);

    CreateResultsColumn();
    CreateChartColumn();
    // Index 0 puts the filter bar above the splitter added earlier, so the bar spans both columns.
    pageLayout->insertWidget(0, ResultFilterBar); // over both columns: the chart keeps its width
    // Extra width goes to the results column only. The 1000:456 sizes are an initial ratio that
    // LoadSettings may replace with the stored splitter state.
    DataSplitter->setStretchFactor(0, 1);
    DataSplitter->setStretchFactor(1, 0);
    DataSplitter->setSizes({1000, 456});
    return page;
}

// The results column: list, parameter table, results table, navigator.
void TMainForm::CreateResultsColumn()
{
    GridPanel = new QWidget(DataSplitter);
    GridPanel->setObjectName(QStringLiteral("GridPanel"));
    auto *gridLayout = new QVBoxLayout(GridPanel);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);

    CreateResultList(gridLayout);

    ParamGridPanel = EmptyContainer(GridPanel, "ParamGridPanel");
    // Five rows of 18 + 2 pixels make 100 pixels. The details panel below gets three rows of 36 +
    // 2 pixels, which makes 114 pixels.
    ParamGridPanel->setFixedHeight((18 + 2) * 5);
    gridLayout->addWidget(ParamGridPanel);
    DetailsGridPanel = EmptyContainer(GridPanel, "DetailsGridPanel");
    DetailsGridPanel->setFixedHeight((36 + 2) * 3);
    gridLayout->addWidget(DetailsGridPanel);

    // The navigator counts and moves over the rows the list shows. The two mappings convert
    // between a shown row and a data set row, so its first, next and last buttons skip the
    // filtered-out rows.
    ResultDBNavigator = new TDBNavigator(MainDataModule.ResultDataSet, GridPanel);
    ResultDBNavigator->SetShownRows({[this] { return ResultProxy->rowCount(); },
                                     [this](int row) { return ShownToDataSet(row); },
                                     [this](int row) { return DataSetToShown(row); }});
    // A deletion from the navigator first asks the life cycle for a reason; the callback's result
    // decides whether the deletion goes on.
    ResultDBNavigator->SetDeleteReason(
        [this](QString &reason) { return ProjectLifeCycle->AskDeletionReason(reason); });
    ResultDBNavigator->setObjectName(QStringLiteral("ResultDBNavigator"));
    ResultDBNavigator->setFixedHeight(25);
    gridLayout->addWidget(ResultDBNavigator);
}

// The results list, in `layout` of the results column.
void TMainForm::CreateResultList(QBoxLayout *layout)
{
    MainDBGrid = new QTableView(GridPanel);
    MainDBGrid->setObjectName(QStringLiteral("MainDBGrid"));
    // ResultModel must exist before CreateResultFilter, and that call must come before setModel,
    // because the grid is given ResultProxy.
    ResultModel = new TResultTableModel(MainDataModule.ResultDataSet, this);
    // The list shows the rows the filter keeps (all while none is set); several rows
    // may be selected for a series.
    CreateResultFilter();
    MainDBGrid->setModel(ResultProxy);
    MainDBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MainDBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    MainDBGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MainDBGrid->setShowGrid(true);
    MainDBGrid->setWordWrap(false);
    MainDBGrid->setTabKeyNavigation(false);
    MainDBGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of one line plus 6 pixels. The 14-pixel vertical header leaves room
    // for a row marker only.
    MainDBGrid->verticalHeader()->setDefaultSectionSize(MainDBGrid->fontMetrics().height() + 6);
    MainDBGrid->verticalHeader()->setFixedWidth(14);
    MainDBGrid->horizontalHeader()->setHighlightSections(false);
    MainDBGrid->horizontalHeader()->setStretchLastSection(false);
    // Дата 10, Время 10 and № 8 characters wide, in the list's own font.
    const QFontMetrics metrics = MainDBGrid->fontMetrics();
    // Each column's width comes from the model's character count. For example, DisplayWidth 10 in
    // a font whose digits are 7 pixels wide gives 80 pixels.
    for (int c = 0; c < ResultModel->columnCount(); ++c)
        MainDBGrid->setColumnWidth(c, ListColumnWidth(metrics, ResultModel->DisplayWidth(c)));
    layout->addWidget(MainDBGrid, 1);
    // Must follow setModel: the connection is made to selectionModel(), and setModel gives the
    // view a new selection model.
    ConnectResultListToDataSet();
}

// The list's current row and the data set's follow each other.
void TMainForm::ConnectResultListToDataSet()
{
    TCachedDataSet *results = MainDataModule.ResultDataSet;
    // A click or a key in the list moves the data set; handled after the view has
    // settled, so that the data set is never moved from inside its own change.
    connect(
        MainDBGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this, results] {
            // Shown row to data set row (0-based), while SetRecNo counts from 1: data set row 4
            // becomes SetRecNo(5). The checks skip an inactive data set and a row already current,
            // which stops the two handlers from calling each other without end.
            const int row = ShownToDataSet(MainDBGrid->currentIndex().row());
            if (row >= 0 && results->Active() && row != results->CurrentRow())
                results->SetRecNo(row + 1);
        },
        Qt::QueuedConnection);
    // The data set's current row goes back into the list. A row the filter hides, or no row at
    // all, maps below 0 or past the end, and the selection is then cleared.
    connect(results, &TCachedDataSet::CurrentRowChanged, this, [this](int dataSetRow) {
        QItemSelectionModel *selection = MainDBGrid->selectionModel();
        const int row = DataSetToShown(dataSetRow);
        if (row < 0 || row >= ResultProxy->rowCount()) {
            selection->clear();
            return;
        }
        // A selection of several rows (for a series) stays while the cursor moves
        // inside it.
        if (MainDBGrid->currentIndex().row() == row && selection->hasSelection())
            return;
        // qMax keeps column 0 when the view has no current index yet (column -1); otherwise the
        // current column is kept.
        const QModelIndex index =
            ResultProxy->index(row, qMax(0, MainDBGrid->currentIndex().column()));
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        MainDBGrid->scrollTo(index);
    });
}

// The chart column: chart above, comment below.
void TMainForm::CreateChartColumn()
{
    ChartPanel = new QWidget(DataSplitter);
    ChartPanel->setObjectName(QStringLiteral("ChartPanel"));
    // With 350 pixels as the minimum and children that cannot collapse, the splitter never lets
    // the chart column get narrower than that.
    ChartPanel->setMinimumWidth(350);
    auto *chartLayout = new QVBoxLayout(ChartPanel);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    ChartSplitter = new QSplitter(Qt::Vertical, ChartPanel);
    ChartSplitter->setObjectName(QStringLiteral("ChartSplitter"));
    ChartSplitter->setHandleWidth(4);
    ChartSplitter->setChildrenCollapsible(false);
    chartLayout->addWidget(ChartSplitter);

    GraphicPageControl = new QTabWidget(ChartSplitter);
    GraphicPageControl->setObjectName(QStringLiteral("GraphicPageControl"));
    auto *chartSheet = new QWidget(GraphicPageControl);
    chartSheet->setObjectName(QStringLiteral("ChartTabSheet"));
    auto *sheetLayout = new QVBoxLayout(chartSheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    PressureChartPanel = EmptyContainer(chartSheet, "PressureChartPanel");
    sheetLayout->addWidget(PressureChartPanel);
    // The tab carries no title; the chart is its only page.
    GraphicPageControl->addTab(chartSheet, QString());

    CreateResultViews();
    CreateCommentPanel();
    // Extra height goes to the chart; the comment panel keeps its size, 196 pixels against 1000 at
    // first, or the stored splitter state.
    ChartSplitter->setStretchFactor(0, 1);
    ChartSplitter->setStretchFactor(1, 0);
    ChartSplitter->setSizes({1000, 196});
}

// The tables and the chart in their panels; the chart carries its own "Pабс(t), кПа"
// panel over its top-left corner.
void TMainForm::CreateResultViews()
{
    ResultViews = new TResultViewController(nullptr, this, this);
    ParamGridPanel->layout()->addWidget(ResultViews->ParamStringGrid());
    DetailsGridPanel->layout()->addWidget(ResultViews->DetailsStringGrid());
    PressureChartPanel->layout()->addWidget(ResultViews->PressureChart());
    // The chart owns the Pабс panel; the window only keeps a pointer to it.
    PabsPanel = ResultViews->PressureChart()->PabsPanel();
    // ShowResult decodes the row once and hands it on.
    connect(this, &TMainForm::CurrentResultShown, ResultViews,
            &TResultViewController::ShowMsrResult);
    connect(this, &TMainForm::GraphicsCleared, ResultViews, &TResultViewController::ClearGraphics);
    connect(this, &TMainForm::StringGridsCleared, ResultViews,
            &TResultViewController::ClearStringGrids);
}

void TMainForm::CreateCommentPanel()
{
    CommentPanel = new QWidget(ChartSplitter);
    CommentPanel->setObjectName(QStringLiteral("CommentPanel"));
    CommentPanel->setMinimumHeight(50);
    auto *commentLayout = new QVBoxLayout(CommentPanel);
    commentLayout->setContentsMargins(2, 2, 2, 2);
    commentLayout->setSpacing(2);
    commentLayout->addWidget(new QLabel(QStringLiteral("Комментарий:"), CommentPanel));
    CommentDBMemo = new QPlainTextEdit(CommentPanel);
    CommentDBMemo->setObjectName(QStringLiteral("CommentDBMemo"));
    CommentDBMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    commentLayout->addWidget(CommentDBMemo);
}

// ---------------------------------------------------------------- state

QString TMainForm::GetProjectName() const
{
    return ProjectLifeCycle->GetProjectName();
}

QString TMainForm::GetProjectsPath() const
{
    return ProjectLifeCycle->GetProjectsPath();
}

void TMainForm::SetProjectName(const QString &name)
{
    ProjectLifeCycle->SetProjectName(name);
}

void TMainForm::LoadSettings()
{
    // Every setting used at start-up, and the placement below, comes from this one read.
    CurrentSettings = ::LoadSettings(Places.SettingsFile);
    // The dialogs keep a pointer into the CurrentSettings member, which stays at the same address
    // for the window's life, so folders they record are saved with the settings.
    UserDialogsRef.rememberFoldersIn(&CurrentSettings.LastFolders);
    // A placement that does not fit the screens of today is set right by Qt; a damaged
    // one is ignored.
    const TQelSettings::TWindowPlacement &place = CurrentSettings.MainWindow;
    // Empty byte arrays (nothing stored) keep the constructor's centred size and the default
    // splitter ratios.
    if (!place.Geometry.isEmpty())
        restoreGeometry(place.Geometry);
    if (!place.DataSplitter.isEmpty())
        DataSplitter->restoreState(place.DataSplitter);
    if (!place.ChartSplitter.isEmpty())
        ChartSplitter->restoreState(place.ChartSplitter);
}

// Shared by SaveSettings and FinishWithoutQuestions, so both paths store the same window and
// splitter state.
void TMainForm::RememberWindowPlacement()
{
    CurrentSettings.MainWindow = {saveGeometry(), DataSplitter->saveState(),
                                  ChartSplitter->saveState()};
}

bool TMainForm::SaveSettings()
{
    RememberWindowPlacement();
    // On failure the user sees the file's error text and false is returned; FormClose ignores that
    // result.
    if (::SaveSettings(Places.SettingsFile, CurrentSettings))
        return true;
    UserDialogsRef.showMessage(this, QMessageBox::Critical, ApplicationTitle(),
                               SettingsWriteErrorText(Places.SettingsFile), QMessageBox::Ok,
                               QMessageBox::Ok);
    return false;
}

void TMainForm::SetPageControlVisible(bool visible)
{
    PageControl->setVisible(visible);
}

void TMainForm::SelectFirstPages()
{
    PageControl->setCurrentWidget(DataTabSheet);
    GraphicPageControl->setCurrentIndex(0);
}

// ---------------------------------------------------------------- rule, hints

void TMainForm::UpdateCaption()
{
    QString caption = ProjectCaption(ProjectLifeCycle->GetProjectName());
    if (MainDataModule.IsDisconnected())
        caption += QStringLiteral(" (отключено от сервера)");
    // Called on every idle pass, so the title is only set when it actually changes.
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

void TMainForm::ActionListUpdate()
{
    // While the engine works for a server project, nothing here reads the data module.
    if (!RuleStarted || Closed || ServerCallRunner->Busy())
        return;
    UpdateCaption();
    // Every action state comes from four facts: project open, modified, result table empty, and a
    // row shown.
    const TActionStates s =
        ComputeActionStates(MainDataModule.IsProjectOpen(), MainDataModule.IsModified(),
                            MainDataModule.IsResultTableEmpty(), CurrentRowShown());
    CreateNewProjectAction->setEnabled(s.Create);
    OpenProjectAction->setEnabled(s.Open);
    ExitApplicationAction->setEnabled(s.Exit);
    ScreenShotAction->setEnabled(s.ScreenShot);
    SaveProjectAction->setEnabled(s.Save);
    CancelChangesAction->setEnabled(s.CancelChanges);
    CloseProjectAction->setEnabled(s.Close);
    ReadFromDeviceAction->setEnabled(s.ReadFromDevice);
    DeleteAllRecordsAction->setEnabled(s.DeleteAll);
    PrintReportAction->setEnabled(s.Report);
    ExportAction->setEnabled(s.Export);
    // The server versions of Open and Create follow the states of the file versions.
    OpenServerProjectAction->setEnabled(s.Open);
    CreateServerProjectAction->setEnabled(s.Create);
    RefreshProjectAction->setEnabled(MainDataModule.IsProjectOpen());
    // The series actions use the report's state: a project that is open and not empty.
    UpdateSeriesActions(s.Report); // open and not empty
    UpdateJournalState();
    CommentDBMemo->setEnabled(s.Comment);
    ResultDBNavigator->UpdateButtons();
}

void TMainForm::ApplicationEventsHint(const QString &hint)
{
    // Panel 0 holds every hint, and also the image-not-loaded notice from ShowResult.
    StatusPanels[0]->setText(hint);
}

void TMainForm::StatusBarResize()
{
    const QStatusBar *bar = statusBar();
    const int width = bar->width();
    const int height = bar->height();
    // For an 800-pixel bar: panel 0 covers 0 to 520, panel 1 starts at 800 - 275 = 525 and is 125
    // pixels wide, panel 2 starts at 650 and is 150 pixels wide. A bar narrower than 280 pixels
    // leaves panel 0 with zero width.
    StatusPanels[0]->setGeometry(0, 0, qMax(0, width - kStatusPanel0Reserve), height);
    StatusPanels[1]->setGeometry(width - kStatusPanel2Width - kStatusPanel1Width, 0,
                                 kStatusPanel1Width, height);
    StatusPanels[2]->setGeometry(width - kStatusPanel2Width, 0, kStatusPanel2Width, height);
}

bool TMainForm::event(QEvent *event)
{
    // Every hint (menu item, toolbar button, control) arrives here as a status tip.
    if (event->type() == QEvent::StatusTip) {
        ApplicationEventsHint(static_cast<QStatusTipEvent *>(event)->tip());
        // Returning true keeps QMainWindow from handling the tip itself with a status bar message,
        // which would cover the hand-placed panels.
        return true;
    }
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed: the event still goes on to the base class.
    if (watched == statusBar() && event->type() == QEvent::Resize)
        StatusBarResize();
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- result views

void TMainForm::ShowResult(TCachedDataSet *dataSet)
{
    // Only a data set in Browse state is shown, so a row being edited or inserted is left alone.
    if (!dataSet || dataSet->State() != TDataSetState::Browse)
        return;
    // For the result data set with no shown row, the views are cleared instead of reading
    // anything.
    if (dataSet == MainDataModule.ResultDataSet && !CurrentRowShown()) {
        ShowNoResult();
        return;
    }
    TMsrResult result;
    // If GetCurrentResult throws, status stays crNoResult, and the views are cleared below.
    TCurrentResultStatus status = crNoResult;
    QString failure;
    bool notLoaded = false;
    try {
        status = MainDataModule.GetCurrentResult(result);
    } catch (const EDisconnected &) {
        // Disconnected: nothing is read until the user connects again; the row says so
        // quietly, every click alike.
        notLoaded = true;
    } catch (const EDatabaseError &e) {
        // The image is read from the project now: it may have gone meanwhile (another
        // user of a shared project, a server that went away).
        failure = e.Message;
    }
    // The notice is set on each disconnected read. It is cleared only while panel 0 still holds
    // it, so a hint written since then stays.
    if (notLoaded)
        StatusPanels[0]->setText(kImageNotLoadedText);
    else if (StatusPanels[0]->text() == kImageNotLoadedText)
        StatusPanels[0]->clear();
    // The error message comes after the views are cleared, so the old result is no longer on
    // screen behind the message.
    if (status != crRead) {
        ShowNoResult();
        if (!failure.isEmpty())
            UserDialogsRef.showMessage(this, QMessageBox::Critical, ApplicationTitle(), failure,
                                       QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    emit CurrentResultShown(&result);
}

// The views get both clear signals, then nullptr as the current result.
void TMainForm::ShowNoResult()
{
    ClearGraphics();
    ClearStringGrids();
    emit CurrentResultShown(nullptr);
}

void TMainForm::ClearGraphics()
{
    emit GraphicsCleared();
}

void TMainForm::ClearStringGrids()
{
    emit StringGridsCleared();
}

// ---------------------------------------------------------------- commands

void TMainForm::CreateNewProjectActionExecute()
{
    ProjectLifeCycle->CreateNewProject();
}

void TMainForm::OpenProjectActionExecute()
{
    ProjectLifeCycle->OpenProject();
}

void TMainForm::SaveProjectActionExecute()
{
    ProjectLifeCycle->SaveProject();
}

void TMainForm::CancelChangesActionExecute()
{
    ProjectLifeCycle->CancelChanges();
}

void TMainForm::DeleteAllRecordsActionExecute()
{
    // Every row of the project, also those the filter hides: the question says so.
    const int hidden = ResultProxy->RowFilter().Active()
                           ? MainDataModule.GetResultCount() - ResultProxy->rowCount()
                           : 0;
    ProjectLifeCycle->DeleteAllRecords(hidden);
}

void TMainForm::CloseProjectActionExecute()
{
    ProjectLifeCycle->CloseProject();
}

void TMainForm::ExitApplicationActionExecute()
{
    close();
}

void TMainForm::PrintReportActionExecute()
{
    // The report's colour is the first series colour from the settings.
    PrintProjectReport(*MainReport, MainDataModule, UserDialogsRef, this, ReportAllRecords,
                       ColorFromTColor(CurrentSettings.SeriesColors[0]), MainDBGrid,
                       ProjectLifeCycle->SaveDirectory(), ReportHooks());
}

void TMainForm::ExportActionExecute()
{
    // Without a shown row there is nothing to export, and the command does nothing.
    if (!CurrentRowShown())
        return;
    ExportCurrentResult(MainDataModule, UserDialogsRef, this, ProjectLifeCycle->SaveDirectory(),
                        QLocale::system(), ProjectLifeCycle->GetProjectName());
}

void TMainForm::AboutMenuItemClick()
{
    ShowAboutWindow(this);
}

void TMainForm::ColorsActionExecute()
{
    // The settings keep the colour; the file gets it at close.
    ResultViews->ColorsActionExecute(this, CurrentSettings.SeriesColors);
}

void TMainForm::ReadFromDeviceActionExecute()
{
    // FilterNewResults() goes with the read, together with the grid and the link.
    ReadDeviceIntoProject(this, MainDataModule, Usb, UserDialogsRef, MainDBGrid,
                          FilterNewResults());
}

void TMainForm::ScreenShotActionExecute()
{
    // The colours come back whatever closed the window; the file gets them at close.
    ShowDeviceScreenShot(this, Usb, UserDialogsRef, CurrentSettings.ScreenShotPenColor,
                         CurrentSettings.ScreenShotBackgroundColor, Places.ScreenShotDirectory);
}

void TMainForm::OpenProjectFile(const QString &path)
{
    ProjectLifeCycle->OpenProjectFile(path);
}

void TMainForm::OpenRecentProject(const QString &location)
{
    // Vanished rebuilds the menu from the settings' list before the warning is shown. Unknown does
    // nothing at all.
    switch (ChooseRecentProject(CurrentSettings.RecentProjects, location)) {
    case TRecentChoice::Open:
        ProjectLifeCycle->OpenProjectFile(location);
        break;
    case TRecentChoice::Vanished:
        RebuildRecentProjectsMenu();
        UserDialogsRef.showMessage(this, QMessageBox::Warning, ApplicationTitle(),
                                   RecentProjectVanishedText(location), QMessageBox::Ok,
                                   QMessageBox::Ok);
        break;
    case TRecentChoice::Unknown:
        break;
    }
}

void TMainForm::NoteRecentProject(const TRecentProject &project)
{
    // After the list changes, the menu is rebuilt at once, so its digits match the new order.
    AddRecentProject(CurrentSettings.RecentProjects, project);
    RebuildRecentProjectsMenu();
}

// ---------------------------------------------------------------- closing

void TMainForm::FormCloseQuery(bool &canClose)
{
    // The life cycle decides, for example about unsaved changes; false keeps the window open.
    canClose = ProjectLifeCycle->CanCloseWindow();
}

void TMainForm::FormClose()
{
    // Set first: ActionListUpdate stops reading the data module, and a later closeEvent accepts
    // without asking again.
    Closed = true;
    // A settings file that cannot be written is reported; the program still ends.
    SaveSettings();
    // The link is closed here already; the destructor's UsbClose covers windows that go without a
    // close.
    Usb.UsbClose();
    // A project on a server is closed while the window can still wait for it (a
    // server that does not answer would otherwise hold the end of the program up).
    if (MainDataModule.IsServerProject()) {
        try {
            MainDataModule.CloseProjectDatabase();
        } catch (const EDatabaseError &e) {
            // An error here is only logged, because the window is closing anyway.
            qWarning("qel: closing the project: %s", qUtf8Printable(e.Message));
        }
    }
}

bool TMainForm::SessionEndQuery(bool interactionAllowed)
{
    // No question is asked when the session does not allow it, when the window has already closed,
    // or while it is ending by a signal.
    if (!interactionAllowed || Closed || Ending)
        return true;
    return ProjectLifeCycle->CanCloseWindow();
}

void TMainForm::CommitDataRequest(QSessionManager &manager)
{
    const bool interaction = manager.allowsInteraction();
    // A refusal cancels the session's end. Interaction, when it was granted, is always released so
    // that the session can go on.
    if (!SessionEndQuery(interaction))
        manager.cancel();
    if (interaction)
        manager.release();
}

void TMainForm::EndBySignal(int signal)
{
    // A second signal while ending is ignored, so the abort and the exit run only once.
    if (Ending)
        return;
    Ending = true;
    // A server that does not answer must not hold the end up: its call fails now.
    if (ServerCallRunner->Busy())
        MainDataModule.ServerWatch()->Abort();
    // Ends the main loop and any modal one inside it; a dialog asked for afterwards
    // returns at once, so nothing waits on the user.
    QCoreApplication::exit(128 + signal);
}

void TMainForm::FinishWithoutQuestions()
{
    // Runs at most once, and not after FormClose, since both set Closed.
    if (Closed)
        return;
    Closed = true;
    // The settings first: they take a moment, while closing the project waits on the
    // engine, which the watchdog may have to cut short.
    RememberWindowPlacement();
    // Without a window for questions, a settings file that cannot be written is only logged.
    if (!::SaveSettings(Places.SettingsFile, CurrentSettings))
        qWarning("qel: %s", qUtf8Printable(SettingsWriteErrorText(Places.SettingsFile)));
    Usb.UsbClose();
    // The project is closed with its changes dropped, and nobody is asked.
    ProjectLifeCycle->DiscardAndClose();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // After FormClose or FinishWithoutQuestions, the window goes at once.
    if (Closed) {
        event->accept();
        return;
    }
    if (ServerCallRunner->Busy()) {
        // The wait window is the way out of a call; the question comes after it.
        event->ignore();
        return;
    }
    // The question comes through FormCloseQuery, and FormClose only runs after it has agreed.
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}
