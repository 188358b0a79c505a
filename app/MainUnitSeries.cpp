// The main window's filter and series commands: "Вид → Фильтр…" with the filter bar
// over the result list, and "Вид → Серия…" with the series window.
#include "app/MainUnit.h"

#include "app/AppConstants.h"
#include "app/DBMemoBinder.h"
#include "app/DBNavigator.h"
#include "app/ProjectLifeCycle.h"
#include "app/ResultListFilter.h"
#include "app/ResultTableModel.h"
#include "app/SeriesUnit.h"
#include "output/PrintReportUnit.h"
#include "output/TextExportUnit.h"
#include "project/CachedDataSet.h"
#include "project/MainDataModuleUnit.h"
#include "project/ResultFilter.h"
#include "widgets/UserDialogs.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <set>

// Both actions use standard style icons that also show in menus. SeriesAction goes through a
// lambda because SeriesActionExecute returns the window, which a menu trigger ignores.
void TMainForm::CreateSeriesActions()
{
    FilterAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                               QStringLiteral("Фильтр…"), this);
    FilterAction->setObjectName(QStringLiteral("FilterAction"));
    FilterAction->setToolTip(QStringLiteral("Фильтр"));
    FilterAction->setStatusTip(QStringLiteral("Показать только испытания, отвечающие условиям"));
    FilterAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    FilterAction->setIconVisibleInMenu(true);
    connect(FilterAction, &QAction::triggered, this, &TMainForm::FilterActionExecute);

    SeriesAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                               QStringLiteral("Серия…"), this);
    SeriesAction->setObjectName(QStringLiteral("SeriesAction"));
    SeriesAction->setToolTip(QStringLiteral("Серия"));
    SeriesAction->setStatusTip(
        QStringLiteral("Статистика и марка серии выбранных испытаний (или всех показанных)"));
    // Ctrl+R saves; G for the grade of the series.
    SeriesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    SeriesAction->setIconVisibleInMenu(true);
    connect(SeriesAction, &QAction::triggered, this, [this] { SeriesActionExecute(); });
}

// ResultModel must already exist, since the proxy wraps it. The proxy also holds the result data
// set so it can map rows between the list and the data set.
void TMainForm::CreateResultFilter()
{
    TCachedDataSet *results = MainDataModule.ResultDataSet;
    ResultProxy = new TResultFilterProxy(*results, this);
    ResultProxy->setSourceModel(ResultModel);
    ResultFilterBar = new TResultFilterBar(*ResultProxy, MainDataModule, UserDialogsRef, this);
    // The order matters. The data set's current row moves onto a shown row first, and only then is
    // its shown row looked up to select it in the grid.
    connect(ResultFilterBar, &TResultFilterBar::FilterApplied, this, [this, results] {
        // The current row stays when it is shown; otherwise the nearest shown row
        // becomes current. With nothing shown there is no current row: the tables, the
        // chart and the comment are empty and no command acts on the hidden row.
        ResultDBNavigator->MoveOntoShownRow();
        // The value is -1 when the data set is inactive or the proxy hides its current row.
        const int row = results->Active() ? DataSetToShown(results->CurrentRow()) : -1;
        if (row >= 0) {
            const QModelIndex index = ResultProxy->index(row, 0);
            MainDBGrid->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            MainDBGrid->scrollTo(index);
        } else {
            // With no shown current row, nothing stays highlighted in the grid.
            MainDBGrid->selectionModel()->clear();
        }
        // ShowResult runs even with no shown row, so the tables and chart follow the new state.
        ShowResult(results);
        CommentBinder->Reload();
        ResultDBNavigator->UpdateButtons();
        // The count agrees with the list at once, not only at the next idle pass (a
        // download's summary may be open).
        StatusPanels[2]->setText(ShownCountText(*ResultProxy, MainDataModule.GetResultCount()));
    });
}

// No current row is shown when the data set is inactive or its current row is negative. Without a
// proxy or an active filter every row counts as shown. Otherwise the proxy must map the row to a
// shown position.
bool TMainForm::CurrentRowShown() const
{
    const TCachedDataSet *results = MainDataModule.ResultDataSet;
    if (!results->Active() || results->CurrentRow() < 0)
        return false;
    return !ResultProxy || !ResultProxy->RowFilter().Active() ||
           DataSetToShown(results->CurrentRow()) >= 0;
}

std::function<void()> TMainForm::FilterNewResults()
{
    // The last key is taken now, before the download adds rows, and the returned closure runs
    // afterwards.
    const std::int64_t lastKey = LastResultKey(*MainDataModule.ResultDataSet);
    return [this, lastKey] {
        // The bar follows the results in every case. The status message appears only under an
        // active filter and with at least one new row.
        ResultFilterBar->FollowResults();
        const TCachedDataSet &results = *MainDataModule.ResultDataSet;
        if (!ResultProxy->RowFilter().Active())
            return;
        const std::vector<int> added = RowsAddedAfter(results, lastKey);
        if (added.empty())
            return;
        // For example, five new rows with two of them not mapped to a shown row gives "Фильтр
        // скрывает 2 из 5 новых результатов"; with zero hidden the message says the filter shows
        // all five.
        const auto hidden = std::count_if(added.begin(), added.end(),
                                          [this](int row) { return DataSetToShown(row) < 0; });
        StatusPanels[0]->setText(
            hidden == 0
                ? QStringLiteral("Фильтр показывает все новые результаты (%1)").arg(added.size())
                : QStringLiteral("Фильтр скрывает %1 из %2 новых результатов")
                      .arg(hidden)
                      .arg(added.size()));
    };
}

void TMainForm::UpdateSeriesActions(bool openAndNotEmpty)
{
    // Filter stays available while a filter is active, even for an empty or closed project, so it
    // can be changed or closed. Series also needs at least one shown row.
    FilterAction->setEnabled(openAndNotEmpty || ResultProxy->RowFilter().Active());
    SeriesAction->setEnabled(openAndNotEmpty && ResultProxy->rowCount() > 0);
    const int total = MainDataModule.GetResultCount();
    StatusPanels[2]->setText(ShownCountText(*ResultProxy, total));
    // A project closed under a filter opens the next one unfiltered.
    if (!MainDataModule.IsProjectOpen() && ResultProxy->RowFilter().Active())
        ResultFilterBar->CloseBar();
}

int TMainForm::ShownToDataSet(int shownRow) const
{
    // Shown rows out of range give -1 without reaching the proxy.
    if (shownRow < 0 || shownRow >= ResultProxy->rowCount())
        return -1;
    return ResultProxy->ToDataSet(shownRow);
}

int TMainForm::DataSetToShown(int dataSetRow) const
{
    // No range check is made here. Callers treat a negative result as a hidden row.
    return ResultProxy->FromDataSet(dataSetRow);
}

TReportActionHooks TMainForm::ReportHooks() const
{
    TReportActionHooks hooks;
    hooks.CurrentRowShown = CurrentRowShown();
    const QString project = ProjectLifeCycle->GetProjectName();
    // Both file names are computed now, when the hooks are built. The closure only picks one by
    // allRecords.
    hooks.FileName = [current = CurrentResultFileName(MainDataModule, project, "pdf"),
                      all = SuggestedFileName(project, QString(), "pdf")](bool allRecords) {
        return allRecords ? all : current;
    };
    // ShownRows is set only while a filter is active and is otherwise left as the default hook.
    if (ResultProxy->RowFilter().Active())
        hooks.ShownRows = [this] {
            std::vector<int> rows;
            // Rows come in the list's shown order, mapped to data set rows.
            for (int i = 0; i < ResultProxy->rowCount(); ++i)
                rows.push_back(ShownToDataSet(i));
            return rows;
        };
    return hooks;
}

void TMainForm::FilterActionExecute()
{
    ResultFilterBar->Open();
}

std::vector<int> TMainForm::SeriesRows() const
{
    // Selected indexes are proxy rows. The set drops duplicates and sorts them; for example, a
    // selection of shown rows 4, 2 and 7 yields their data set rows in the order 2, 4, 7.
    std::set<int> chosen;
    for (const QModelIndex &index : MainDBGrid->selectionModel()->selectedRows())
        chosen.insert(index.row());
    std::vector<int> rows;
    // A single selected row, or none, counts as no choice, and every shown row is taken.
    if (chosen.size() > 1) {
        for (int shown : chosen)
            rows.push_back(ShownToDataSet(shown));
    } else {
        const int shown = ResultProxy->rowCount();
        rows.reserve(std::size_t(shown));
        for (int i = 0; i < shown; ++i)
            rows.push_back(ShownToDataSet(i));
    }
    return rows;
}

TSeriesForm *TMainForm::SeriesActionExecute()
{
    TCachedDataSet *results = MainDataModule.ResultDataSet;
    if (!results->Active())
        return nullptr;
    // Typing in the comment belongs to the row it was typed for.
    MainDataModule.PostEdits();
    const std::vector<int> rows = SeriesRows();
    // The list is empty when the filter shows nothing.
    if (rows.empty())
        return nullptr;
    TSeries series;
    try {
        // A false return means nothing was loaded or the user cancelled.
        if (!LoadSeriesWithProgress(MainDataModule, rows, series, this))
            return nullptr;
    } catch (const EDatabaseError &e) {
        // The project's server went away meanwhile: the project stays as disconnected.
        UserDialogsRef.showMessage(this, QMessageBox::Critical, ApplicationTitle(), e.Message,
                                   QMessageBox::Ok, QMessageBox::Ok);
        return nullptr;
    }
    // QPointer is null once the earlier window has been deleted; an existing one is closed so only
    // the new window remains.
    if (SeriesForm)
        SeriesForm->close();
    SeriesForm =
        new TSeriesForm(std::move(series), UserDialogsRef, ProjectLifeCycle->SaveDirectory(), this);
    SeriesForm->ProjectName = ProjectLifeCycle->GetProjectName();
    // Rows in the series window link back to the project through MakeResultCurrent.
    SeriesForm->ShowInProject = [this](const QVariant &key) { return MakeResultCurrent(key); };
    SeriesForm->show();
    return SeriesForm;
}

// A linear search compares each row's primary key with key, and the first match wins. An inactive
// data set or an invalid key returns false at once.
bool TMainForm::MakeResultCurrent(const QVariant &key)
{
    TCachedDataSet *results = MainDataModule.ResultDataSet;
    if (!results->Active() || !key.isValid())
        return false;
    const int count = results->RecordCount();
    for (int row = 0; row < count; ++row) {
        if (results->Value(row, rfMeasureResultTablePk) == key) {
            // The filter is reset before the move, so the new current row is visible.
            if (DataSetToShown(row) < 0)
                ResultFilterBar->ResetFilter(); // the filter hid it: show every row again
            // SetRecNo takes a 1-based record number, so data set row 0 becomes record 1.
            results->SetRecNo(row + 1);
            // The "Данные" page is shown and the main window brought forward.
            PageControl->setCurrentWidget(DataTabSheet);
            activateWindow();
            return true;
        }
    }
    return false;
}
