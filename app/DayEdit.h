#pragma once

// A date field of whole days ("dd.MM.yyyy") that takes a date typed as digits alone,
// as it is keyed in on the instrument: "11032026", or "110326" for a year of this
// century. A plain date field refuses every digit typed over its whole text, and a dot
// typed after a full day or month skips the next part.

#include <QDateEdit>
#include <QString>

// "dd.MM.yy" as "dd.MM.20yy" (the instrument's two-digit years are of this century);
// any other text as it is.
QString WithCenturyOfTwoDigitYear(const QString &text);

class TDayEdit final : public QDateEdit
{
    Q_OBJECT

public:
    explicit TDayEdit(QWidget *parent = nullptr);

protected:
    // A digit typed over the whole text starts the date anew from the day; day, month
    // and year then follow one another, each moving on when full, and a dot typed just
    // after such a move is the one already passed. Enter takes a two-digit year as 20yy.
    void keyPressEvent(QKeyEvent *event) override;
    // So does leaving the field.
    void focusOutEvent(QFocusEvent *event) override;

private:
    void TakeTwoDigitYear();

    bool MovedOnByDigit = false; // the last key filled a part and moved to the next
};
