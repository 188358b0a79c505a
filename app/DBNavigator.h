#pragma once

// The record navigator under the result list: first, previous, next, last, delete
// and post, enabled by the usual rule.

#include <QWidget>

#include <array>
#include <functional>

class QToolButton;
class TCachedDataSet;

class TDBNavigator final : public QWidget
{
    Q_OBJECT

public:
    enum Button
    {
        First,
        Prior,
        Next,
        Last,
        Delete,
        Post,
        ButtonCount
    };

    explicit TDBNavigator(TCachedDataSet *dataSet, QWidget *parent = nullptr);

    QToolButton *ButtonAt(Button b) const { return Buttons[b]; }

    // When the list shows only some rows (a filter): the rows shown, as their count
    // and a map each way (-1 for a row not shown). Moving then goes from shown row to
    // shown row. Unset: every row is shown.
    struct TShownRows
    {
        std::function<int()> Count;
        std::function<int(int)> ToDataSet;   // shown position -> data set row
        std::function<int(int)> FromDataSet; // data set row -> shown position or -1
    };
    void SetShownRows(TShownRows rows);
    // Asked before the delete button deletes the current row: false keeps it; `reason`
    // goes with the deletion (the change journal keeps it). Unset: deleted at once.
    void SetDeleteReason(std::function<bool(QString &reason)> ask) { AskReason = std::move(ask); }
    // True when the data set has a current row and the list shows it. Delete acts only
    // on such a row: with every row hidden there is no current row.
    bool CurrentRowShown() const;
    // When the current row is hidden and some row is shown, the nearest shown row (in
    // list order; the following one on a tie) becomes current.
    void MoveOntoShownRow();

public slots:
    // First and previous away from the first row, next and last away from the last,
    // delete on a non-empty list, post while an edit is pending.
    void UpdateButtons();

private:
    void Click(Button b);
    // The shown position to move to for `b`, or -1 to move nowhere.
    int ShownTarget(Button b) const;

    TCachedDataSet *DataSet;
    std::array<QToolButton *, ButtonCount> Buttons{};
    TShownRows Shown;
    std::function<bool(QString &)> AskReason;
};
