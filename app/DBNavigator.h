#pragma once

// The record navigator under the result list: first, previous, next, last, delete
// and post, enabled by the usual rule.

#include <QWidget>

#include <array>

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

public slots:
    // First and previous away from the first row, next and last away from the last,
    // delete on a non-empty list, post while an edit is pending.
    void UpdateButtons();

private:
    void Click(Button b);

    TCachedDataSet *DataSet;
    std::array<QToolButton *, ButtonCount> Buttons{};
};
