#pragma once

// The filter of the result list: a bar over the "Данные" page (date from / to, object,
// material, number from / to, comment) and the proxy that shows only the matching rows
// in the usual order. What it shows is TResultRowFilter's decision; the bar only edits
// a TResultFilter. Rows that come while a filter is set (a download, another client's
// save read in) are judged by it as they come.

#include "project/ResultFilter.h"

#include <QDate>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class TCachedDataSet;
class TDayEdit;
class TMainDataModule;
class UserDialogs;

class TResultFilterProxy final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    TResultFilterProxy(TCachedDataSet &dataSet, QObject *parent = nullptr);

    // Shows the rows `filter` keeps (the header index read when needed; an
    // EDatabaseError propagates and changes nothing).
    void Apply(const TResultFilter &filter, TMainDataModule &dataModule);
    void Clear();
    const TResultRowFilter &RowFilter() const { return Rows; }

    // Data set row of a shown row, shown row of a data set row (-1: not shown).
    int ToDataSet(int shownRow) const;
    int FromDataSet(int dataSetRow) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    TCachedDataSet &DataSet;
    TResultRowFilter Rows;
};

class TResultFilterBar final : public QWidget
{
    Q_OBJECT

public:
    TResultFilterBar(TResultFilterProxy &proxy, TMainDataModule &dataModule, UserDialogs &dialogs,
                     QWidget *parent = nullptr);

    // What the controls say now.
    TResultFilter CurrentFilter() const;
    // Puts `filter` into the controls and applies it.
    void SetFilter(const TResultFilter &filter);
    // Applies what the controls say (a database error is shown, the filter then stays
    // and the answer is false).
    bool ApplyFilter();
    // "Сбросить": empties every control and shows every row.
    void ResetFilter();
    // Shows the bar and puts the focus into its first field.
    void Open();
    // Hides the bar, which only goes when no filter is set.
    void CloseBar();
    // The results changed (rows added, deleted, read again): the dates the user has not
    // set follow the first and last test date, and a filter that is set is applied
    // again, so that the list, the count and the bar agree. Runs by itself a moment
    // after each change; a caller that shows something about the new rows at once
    // (the download's summary) runs it first.
    void FollowResults();

    QCheckBox *FromCheck = nullptr;
    TDayEdit *FromEdit = nullptr;
    QCheckBox *ToCheck = nullptr;
    TDayEdit *ToEdit = nullptr;
    QComboBox *ObjectCombo = nullptr;
    QComboBox *StuffCombo = nullptr;
    QLineEdit *NumberFromEdit = nullptr;
    QLineEdit *NumberToEdit = nullptr;
    QLineEdit *CommentEdit = nullptr;
    QPushButton *ResetButton = nullptr;
    QPushButton *CloseButton = nullptr;

signals:
    // After each change of what the list shows.
    void FilterApplied();

private:
    void CreateControls();
    void LayOutControls();
    void ConnectControls();
    void ConnectDateControls(QCheckBox *check, TDayEdit *edit, bool &chosen);
    void ScheduleApply();
    // The date fields the user has not set: the project's first and last test date,
    // ticked or not (so that ticking "с" or "по" alone hides nothing).
    void FollowTestDates();

    TResultFilterProxy &Proxy;
    TMainDataModule &DataModule;
    UserDialogs &Dialogs;
    QTimer *ApplyTimer = nullptr;
    bool FollowPending = false; // FollowResults is on its way
    bool Filling = false;
    // The user has set this date (typed or picked it while ticked); unticking or
    // resetting gives it back to the project's dates.
    bool FromChosen = false;
    bool ToChosen = false;
};

// The days of the first and the last test of the list (none while it is closed or
// holds no dated row).
std::optional<std::pair<QDate, QDate>> TestDateRange(const TCachedDataSet &dataSet);

// "Показано N из M" while a filter is set, else empty.
QString ShownCountText(const TResultFilterProxy &proxy, int total);
