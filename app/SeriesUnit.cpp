/*
 * Shows its own copy of a series in a dialog: a table of the tests, a grid of statistics with the
 * grade, notes on a missing grade and on tests left out, and a chart. The table model reads the
 * dialog's CurrentSeries by reference, so the series must outlive the model. Double clicks in the
 * table and clicks on chart points both go through ActivateTest, which selects the row and then
 * asks the ShowInProject callback to make the test current. The buttons produce a report preview
 * (or call ShowPreviewHook) and export the table to a file. LoadSeriesWithProgress reads a series
 * behind a cancelable progress dialog.
 */
#include "app/SeriesUnit.h"

#include "output/OutputTexts.h"
#include "output/ReportPreviewUnit.h"
#include "output/ReportProgress.h"
#include "output/SeriesExport.h"
#include "output/SeriesReport.h"
#include "widgets/SeriesChart.h"
#include "widgets/UserDialogs.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>

// The tests of the series, one row each.
class TSeriesTableModel final : public QAbstractTableModel
{
public:
    // The model emits no change signals, so the referenced series must not change while a view
    // shows it.
    TSeriesTableModel(const TSeries &series, QObject *parent)
        : QAbstractTableModel(parent), Series(series)
    {}
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(Series.Rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : scColumnCount;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const TSeriesRow &r = Series.Rows[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            // The cell shows the comment with whitespace runs collapsed to single spaces, so it
            // fits on one line; the tooltip gives the full text.
            return index.column() == scComment ? r.Comment.simplified()
                                               : SeriesCellText(r, index.column());
        case Qt::ToolTipRole:
            // Tooltip priority: an unread test states its error, then a test without m states that
            // it is not counted, and only then does the comment column show the full comment.
            if (!r.Readable)
                return QStringLiteral("Не прочитано: %1").arg(r.Error);
            if (!r.Counted())
                return QStringLiteral("Нет значения m: испытание не учтено в статистике");
            return index.column() == scComment ? r.Comment : QVariant();
        case Qt::ForegroundRole:
            // Unread rows, and rows for which HasSeriesValue finds no AirPenetratResist, are drawn
            // in dark red.
            if (!r.Readable || !HasSeriesValue(r.Params.AirPenetratResist))
                return QColor(160, 0, 0);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == scComment || index.column() == scStuff ||
                index.column() == scObject)
                return int(Qt::AlignLeft | Qt::AlignVCenter);
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return SeriesColumnTitle(section);
        // Rows are numbered from 1, so row 0 shows "1".
        return section + 1;
    }

private:
    const TSeries &Series;
};

TSeriesForm::TSeriesForm(TSeries series, UserDialogs &dialogs, const QString &saveDirectory,
                         QWidget *parent)
    : QDialog(parent), CurrentSeries(std::move(series)), Dialogs(dialogs),
      SaveDirectory(saveDirectory)
{
    // CurrentSeries is moved in before any Create call, because the model, the chart and FillStats
    // all read it. FillStats runs last because it fills widgets the earlier calls create.
    // WA_DeleteOnClose means closing the dialog deletes it.
    setObjectName(QStringLiteral("SeriesForm"));
    setWindowTitle(QStringLiteral("Серия испытаний"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 680);

    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    CreateTablesPanel(splitter);
    CreateChart(splitter);
    // Section 0 is the tables panel and section 1 is the chart; extra width is shared 3:2.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    CreateButtons(*layout);
    FillStats();
}

// The left of the window: the tests, their statistics, why there is no grade and the
// tests left out.
void TSeriesForm::CreateTablesPanel(QSplitter *splitter)
{
    auto *panel = new QWidget(splitter);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    // CreateSeriesGrid assigns SeriesGrid, so it must run before the grid is added to the layout.
    CreateSeriesGrid(panel);
    panelLayout->addWidget(SeriesGrid, 1);
    CreateStatsGrid(panel);
    panelLayout->addWidget(StatsGrid);

    NoGradeLabel = new QLabel(panel);
    NoGradeLabel->setObjectName(QStringLiteral("NoGradeLabel"));
    NoGradeLabel->setStyleSheet(QStringLiteral("color: #a00000;"));
    panelLayout->addWidget(NoGradeLabel);
    LeftOutLabel = new QLabel(panel);
    LeftOutLabel->setObjectName(QStringLiteral("LeftOutLabel"));
    LeftOutLabel->setWordWrap(true);
    LeftOutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panelLayout->addWidget(LeftOutLabel);
}

// The tests; a double click makes one current in the main window.
void TSeriesForm::CreateSeriesGrid(QWidget *panel)
{
    SeriesGrid = new QTableView(panel);
    SeriesGrid->setObjectName(QStringLiteral("SeriesGrid"));
    Model = new TSeriesTableModel(CurrentSeries, this);
    SeriesGrid->setModel(Model);
    SeriesGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SeriesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SeriesGrid->setWordWrap(false);
    SeriesGrid->verticalHeader()->setDefaultSectionSize(SeriesGrid->fontMetrics().height() + 6);
    SeriesGrid->horizontalHeader()->setStretchLastSection(true);
    // This runs after setModel, so the widths fit the rows already present.
    SeriesGrid->resizeColumnsToContents();
    // The view has no proxy or sorting, so the row number is the test's index in
    // CurrentSeries.Rows.
    connect(SeriesGrid, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { ActivateTest(index.row()); });
}

// The statistics, a label and a value a line, all of them shown.
void TSeriesForm::CreateStatsGrid(QWidget *panel)
{
    // The items are created later, in FillStats.
    StatsGrid = new QTableWidget(slLineCount, 2, panel);
    StatsGrid->setObjectName(QStringLiteral("StatsGrid"));
    StatsGrid->horizontalHeader()->hide();
    StatsGrid->verticalHeader()->hide();
    StatsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StatsGrid->setSelectionMode(QAbstractItemView::NoSelection);
    StatsGrid->setFocusPolicy(Qt::NoFocus);
    StatsGrid->verticalHeader()->setDefaultSectionSize(StatsGrid->fontMetrics().height() + 6);
    // The fixed height equals every line at the default row height plus a small margin, so all
    // lines show without scrolling.
    StatsGrid->setFixedHeight((StatsGrid->fontMetrics().height() + 6) * slLineCount + 4);
    StatsGrid->horizontalHeader()->setStretchLastSection(true);
    StatsGrid->setColumnWidth(0, 260);
    StatsGrid->setToolTip(SeriesStatsNote());
}

// The chart on the right: a click on a point makes its test current, a point under
// the mouse says which test it is.
void TSeriesForm::CreateChart(QSplitter *splitter)
{
    SeriesChart = new QCustomPlot(splitter);
    SeriesChart->setObjectName(QStringLiteral("SeriesChart"));
    SeriesChart->setMinimumWidth(320);
    FillSeriesChart(*SeriesChart, SeriesChartDataOf(CurrentSeries));
    connect(SeriesChart, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable *plottable, int dataIndex, QMouseEvent *) {
                // Only clicks on the points plottable count. ActivateTest ignores the index
                // SeriesChartTestAt returns if it is out of range.
                if (plottable == SeriesChartPoints(*SeriesChart))
                    ActivateTest(SeriesChartTestAt(*SeriesChart, dataIndex));
            });
    connect(SeriesChart, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        const QString tip = PointTipAt(event->position());
        // An empty tip hides any tooltip still showing, so leaving a point clears it.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPosition().toPoint(), tip, SeriesChart);
    });
}

void TSeriesForm::CreateButtons(QBoxLayout &layout)
{
    auto *buttons = new QHBoxLayout;
    ReportButton = new QPushButton(QStringLiteral("Отчёт по серии…"), this);
    ExportButton = new QPushButton(QStringLiteral("Экспорт таблицы…"), this);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(ReportButton);
    buttons->addWidget(ExportButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    layout.addLayout(buttons);
    connect(ReportButton, &QPushButton::clicked, this, &TSeriesForm::PrintSeriesReport);
    connect(ExportButton, &QPushButton::clicked, this, &TSeriesForm::ExportTable);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
}

TSeriesForm::~TSeriesForm()
{
    // The table's model reads CurrentSeries: both go before it does.
    delete SeriesGrid;
    delete Model;
}

void TSeriesForm::FillStats()
{
    const QStringList values =
        SeriesStatTexts(CurrentSeries.Stats, QLocale::system().decimalPoint(), QStringLiteral("—"));
    for (int line = 0; line < slLineCount; ++line) {
        auto *label = new QTableWidgetItem(SeriesStatLabel(line));
        // value() yields an empty string when fewer texts than lines are returned.
        auto *value = new QTableWidgetItem(values.value(line));
        if (line == slSeriesGrade) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            value->setFont(bold);
        }
        StatsGrid->setItem(line, 0, label);
        StatsGrid->setItem(line, 1, value);
    }
    const std::string reason = GetSeriesNoGradeStr(CurrentSeries.Stats.NoGrade);
    NoGradeLabel->setText(QString::fromStdString(reason));
    // An empty reason means the series has a grade, so the label is hidden.
    NoGradeLabel->setVisible(!reason.empty());
    const QStringList leftOut = CurrentSeries.LeftOut();
    // The heading is followed by one left-out test per line.
    LeftOutLabel->setText(TSeries::LeftOutHeading() + u'\n' + leftOut.join(u'\n'));
    LeftOutLabel->setVisible(!leftOut.isEmpty());
}

QString TSeriesForm::PointTipAt(const QPointF &pixel) const
{
    const int index = SeriesChartTestNear(*SeriesChart, pixel);
    // A negative index means no point is near the pixel.
    return index < 0 ? QString() : CurrentSeries.Rows[std::size_t(index)].Tip();
}

void TSeriesForm::ActivateTest(int index)
{
    // Indexes out of range, such as -1, are ignored.
    if (index < 0 || index >= int(CurrentSeries.Rows.size()))
        return;
    // The row is selected first, so it stays selected even when the project no longer holds the
    // test.
    SeriesGrid->selectRow(index);
    const TSeriesRow &row = CurrentSeries.Rows[std::size_t(index)];
    // Without a callback, only the row is selected. A callback returning true means the test was
    // shown; false leads to the message below.
    if (!ShowInProject || ShowInProject(row.Key))
        return;
    Dialogs.showMessage(this, QMessageBox::Information, windowTitle(),
                        QStringLiteral("Испытания %1 больше нет в проекте: оно удалено после "
                                       "того, как серия была прочитана.")
                            .arg(row.Title()));
}

QString TSeriesForm::SuggestedFileName(const QString &suffix) const
{
    QString detail = QStringLiteral("серия");
    // The period is added only when some test has a valid date. Its spaces are removed and the en
    // dash becomes a hyphen, so "1 – 5" becomes "1-5".
    if (std::any_of(CurrentSeries.Rows.begin(), CurrentSeries.Rows.end(),
                    [](const TSeriesRow &r) { return r.Date.isValid(); }))
        detail += u' ' + CurrentSeries.Period().remove(u' ').replace(u'–', u'-');
    // The leading :: calls the free function; without it, this call would recurse into the member.
    return ::SuggestedFileName(ProjectName, detail, suffix);
}

bool TSeriesForm::ExportTable()
{
    FileDialogRequest request = FileDialogRequest::ForSave(
        QStringLiteral("Экспорт таблицы серии"), QStringLiteral("Таблицы (.xlsx, .csv)"),
        QStringLiteral("*.xlsx *.csv"), QStringLiteral("xlsx"), SaveDirectory);
    request.folderKind = QStringLiteral("SeriesTable");
    request.fileName = SuggestedFileName(QStringLiteral("xlsx"));
    const QString fileName = Dialogs.chooseSaveFile(this, request);
    // An empty name means the dialog was cancelled: nothing is written and the result is false.
    return !fileName.isEmpty() && ExportTableTo(fileName);
}

bool TSeriesForm::ExportTableTo(const QString &fileName)
{
    QString reason;
    // On failure, WriteSeriesTable's reason is appended to the message under the file's path.
    if (WriteSeriesTable(fileName, CurrentSeries, QLocale::system(), &reason))
        return true;
    Dialogs.showMessage(this, QMessageBox::Critical, OutputMessageCaption(),
                        QStringLiteral("Не удалось записать таблицу в файл \"%1\".\n%2")
                            .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

void TSeriesForm::PrintSeriesReport()
{
    TSeriesReport report(CurrentSeries);
    // When the hook is set, it receives the report instead of the preview window.
    if (ShowPreviewHook) {
        ShowPreviewHook(report);
        return;
    }
    TReportPreview preview(report, Dialogs, this, SaveDirectory);
    preview.SetSuggestedFileName(SuggestedFileName(QStringLiteral("pdf")));
    preview.exec();
}

bool LoadSeriesWithProgress(TMainDataModule &dataModule, const std::vector<int> &rows,
                            TSeries &series, QWidget *parent)
{
    // The range 0..1 is only a start; each step passes LoadSeries' done and total counts to
    // StepReportProgress, whose result the callback returns to LoadSeries.
    QProgressDialog progress(QStringLiteral("Чтение испытаний серии..."), QStringLiteral("Отмена"),
                             0, 1, parent);
    SetUpReportProgress(progress);
    return LoadSeries(
        dataModule, rows, QLocale::system().decimalPoint(), series,
        [&progress](int done, int total) { return StepReportProgress(progress, done, total); });
}
