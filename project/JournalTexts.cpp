// The journal's entries in words: the same columns for the window, the .csv export and
// qel-cli history.

#include "project/ChangeJournal.h"
#include "project/FieldDisplay.h"

namespace {

QString DateTimeText(const QVariant &value)
{
    if (!value.isValid())
        return QString();
    return FormatDateTime(value.toDouble(), QStringLiteral("dd.mm.yyyy")) + QLatin1Char(' ') +
           FormatDateTime(value.toDouble(), QStringLiteral("hh:mm:ss"));
}

// The offset is whole minutes from UTC. For example, -330 gives a = 330, which becomes 330 / 60 =
// 5 hours and 330 % 60 = 30 minutes, so " UTC-05:30" is appended. An entry with no offset shows
// the local reading alone.
QString WhenText(const TJournalEntry &e)
{
    QString text = DateTimeText(e.ChangedAt);
    if (e.UtcOffset.isValid()) {
        const int minutes = e.UtcOffset.toInt();
        const int a = qAbs(minutes);
        text += QStringLiteral(" UTC%1%2:%3")
                    .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(a / 60, 2, 10, QLatin1Char('0'))
                    .arg(a % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

// On a server the login always leads, and the operator or "другая программа" follows in brackets.
// A local file shows the operator alone, or "другая программа" when Program is empty, i.e. when
// the entry was not written by this program.
QString WhoText(const TJournalEntry &e, bool server)
{
    // A local file is always opened as the engine's administrator: its user name says
    // nothing about who wrote, and only this program says who it was.
    const QString other = QStringLiteral("другая программа");
    if (!server)
        return e.Program.isEmpty() ? other : e.Operator;
    if (e.Program.isEmpty())
        return QStringLiteral("%1 (%2)").arg(e.Login, other);
    return e.Operator.isEmpty() ? e.Login : QStringLiteral("%1 (%2)").arg(e.Login, e.Operator);
}

// TJournalAction::Other, and any value the switch does not list, fall through to "?".
QString ActionText(TJournalAction action)
{
    switch (action) {
    case TJournalAction::Added:
        return QStringLiteral("Добавлено");
    case TJournalAction::Changed:
        return QStringLiteral("Изменено");
    case TJournalAction::Deleted:
        return QStringLiteral("Удалено");
    case TJournalAction::Restored:
        return QStringLiteral("Восстановлено");
    case TJournalAction::Description:
        return QStringLiteral("Изменено описание проекта");
    case TJournalAction::Started:
        return QStringLiteral("Начат журнал изменений");
    case TJournalAction::Other:
        break;
    }
    return QStringLiteral("?");
}

// The test is shown as "date, № n". With only the number there is no leading comma, and with
// neither the column stays empty.
QString TestText(const TJournalEntry &e)
{
    if (!e.TestDate.isValid() && !e.TestNumber.isValid())
        return QString();
    QString text = DateTimeText(e.TestDate);
    if (e.TestNumber.isValid())
        text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("№ %1").arg(e.TestNumber.toLongLong());
    return text;
}

// The values of a change: the text alone when only the text changed (a comment, the
// description), else each changed column with its name.
QString ValuesText(const TJournalEntry &e, const TJournalEntry::TValues &v)
{
    // Actions other than a change or a new description keep just the row's text in the Было and
    // Стало columns.
    if (e.Action != TJournalAction::Changed && e.Action != TJournalAction::Description)
        return v.Text.toString();
    const QStringList &f = e.ChangedFields;
    // Only a change of exactly one column, and that column a text one, shows the bare text. A
    // comment changed together with the date falls through and is listed with names.
    const bool textOnly = f.size() == 1 && (f[0] == QLatin1String("MEASURE_COMMENT") ||
                                            f[0] == QLatin1String("PROJECT_DESCRIPTION"));
    if (textOnly)
        return v.Text.toString();
    QStringList parts;
    for (const QString &name : f) {
        // Each changed column is labelled in the order ChangedFields holds them. MEASURE_TIME is
        // written through DateTimeText as well, so it shows a date as well as the time. A number
        // that is null leaves the value after its label empty.
        if (name == QLatin1String("MEASURE_DATE"))
            parts << QStringLiteral("дата: ") + DateTimeText(v.Date);
        else if (name == QLatin1String("MEASURE_TIME"))
            parts << QStringLiteral("время: ") + DateTimeText(v.Time);
        else if (name == QLatin1String("MEASURE_NUMBER") ||
                 name == QLatin1String("DEVICE_DATA_VERSION"))
            parts << QStringLiteral("%1: %2").arg(
                name == QLatin1String("MEASURE_NUMBER") ? QStringLiteral("№")
                                                        : QStringLiteral("версия данных"),
                v.Number.isValid() ? v.Number.toString() : QString());
        else if (name == QLatin1String("MEASURE_DATA"))
            parts << (v.DataSize < 0 ? QStringLiteral("измерение: нет")
                                     : QStringLiteral("измерение: %1 байт").arg(v.DataSize));
        else if (name == QLatin1String("MEASURE_COMMENT"))
            parts << QStringLiteral("комментарий: ") + v.Text.toString();
        else if (name == QLatin1String("PROJECT_DESCRIPTION"))
            parts << QStringLiteral("описание: ") + v.Text.toString();
        else
            parts << name; // a column whose values the journal does not keep
    }
    return parts.join(QStringLiteral("; "));
}

QString ReasonText(const TJournalEntry &e)
{
    // A restore that names its source entry points to that entry's key. Every other entry shows
    // the reason the user typed.
    if (e.Action == TJournalAction::Restored && e.RestoredFrom.isValid())
        return QStringLiteral("из записи журнала %1").arg(e.RestoredFrom.toLongLong());
    return e.Reason;
}

} // namespace

// These seven titles stand in the same order as the seven texts JournalEntryTexts returns. The
// window and the .csv export pair them by position, so both lists change together.
QStringList JournalColumnTitles()
{
    return {QStringLiteral("Когда"),     QStringLiteral("Кто"),  QStringLiteral("Действие"),
            QStringLiteral("Испытание"), QStringLiteral("Было"), QStringLiteral("Стало"),
            QStringLiteral("Причина")};
}

// Old and New both go through ValuesText with the same entry. Its Action and ChangedFields
// therefore pick the same columns for the before and the after.
QStringList JournalEntryTexts(const TJournalEntry &entry, bool server)
{
    return {WhenText(entry),  WhoText(entry, server),       ActionText(entry.Action),
            TestText(entry),  ValuesText(entry, entry.Old), ValuesText(entry, entry.New),
            ReasonText(entry)};
}
