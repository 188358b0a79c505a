/*
 * A QDateEdit in dd.MM.yyyy that adapts keyboard entry. A digit typed over fully selected text
 * restarts at the day. A dot typed right after a digit moved entry to the next part is swallowed.
 * On Enter or focus loss, a two-digit year in the text is widened to 20yy. MovedOnByDigit carries
 * the one bit of state between key presses.
 */
#include "app/DayEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

const QString kDayFormat = QStringLiteral("dd.MM.yyyy");

} // namespace

QString WithCenturyOfTwoDigitYear(const QString &text)
{
    // Day and month may have one or two digits, the year exactly two. "1.3.26" becomes "1.3.2026";
    // "11.03.2026" does not match and is returned as it is.
    static const QRegularExpression twoDigitYear(
        QStringLiteral("^(\\d{1,2}\\.\\d{1,2}\\.)(\\d{2})$"));
    const QRegularExpressionMatch match = twoDigitYear.match(text.trimmed());
    if (!match.hasMatch())
        return text;
    // captured(1) keeps its trailing dot, so only the century goes between.
    return match.captured(1) + QStringLiteral("20") + match.captured(2);
}

TDayEdit::TDayEdit(QWidget *parent) : QDateEdit(parent)
{
    setDisplayFormat(kDayFormat);
}

void TDayEdit::TakeTwoDigitYear()
{
    const QString text = lineEdit()->text();
    const QString full = WithCenturyOfTwoDigitYear(text);
    if (full == text)
        return;
    // An impossible date such as 31.02.2026 parses invalid and leaves the field as it was.
    const QDate date = QDate::fromString(full, QStringLiteral("d.M.yyyy"));
    if (date.isValid())
        setDate(date);
}

void TDayEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool digit = typed.size() == 1 && typed[0].isDigit();
    const QLineEdit *field = lineEdit();
    // Only when the whole text is selected, as when the field has just been entered.
    if (digit && field->hasSelectedText() && field->selectedText() == field->text())
        setSelectedSection(DaySection);
    if (typed == QLatin1String(".") && MovedOnByDigit) {
        // Cleared here, so only the one dot just after the move is swallowed.
        MovedOnByDigit = false;
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        TakeTwoDigitYear();
    const Section before = currentSection();
    QDateEdit::keyPressEvent(event);
    // Comparing the section before and after the base handling shows whether this digit filled its
    // part.
    MovedOnByDigit = digit && currentSection() != before;
}

void TDayEdit::focusOutEvent(QFocusEvent *event)
{
    TakeTwoDigitYear();
    MovedOnByDigit = false;
    QDateEdit::focusOutEvent(event);
}
