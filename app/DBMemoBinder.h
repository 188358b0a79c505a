#pragma once

// Binds a multi-line text field to one text field of a cached data set, as a
// data-aware memo: it shows the current row's text, typing puts the data set into
// the edit state, and the typed text goes into the row when the edit is posted
// (whoever posts it). Leaving the field is reported so that the owner can post.
// Line breaks are written as CR LF; stored CR LF, LF or CR all show as a line break.

#include <QObject>
#include <QPlainTextEdit>

#include <functional>

class TCachedDataSet;

class TDBMemoBinder final : public QObject
{
    Q_OBJECT

public:
    TDBMemoBinder(QPlainTextEdit *memo, TCachedDataSet *dataSet, int field,
                  QObject *parent = nullptr);

    QPlainTextEdit *Memo() const { return MemoEdit; }

    // When the list may hide the data set's current row (a filter): whether it is
    // shown. A hidden current row is no row: the memo is empty and read-only.
    void SetCurrentRowShown(std::function<bool()> shown);
    // Shows the current row's text again (after what the list shows has changed).
    void Reload();

signals:
    // The memo lost the keyboard focus.
    void Exit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MemoTextChanged();
    void WriteRecord();
    bool HasRow() const;

    QPlainTextEdit *MemoEdit;  // null once the memo has gone
    const QObject *MemoObject; // for comparisons while the memo is being destroyed
    TCachedDataSet *DataSet;
    int Field;
    std::function<bool()> CurrentRowShown;
    bool Loading = false;
    bool Typed = false; // the memo holds text not yet written into the row
};
