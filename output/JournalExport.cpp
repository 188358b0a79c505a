/*
 * Turns journal entries into a header row of column titles plus one row per entry, each field
 * quoted as CSV needs, then passes the finished bytes to an atomic file write. JournalTsvLine
 * escapes fields for tab-separated output instead of quoting them.
 */
#include "output/JournalExport.h"

#include "output/CsvText.h"
#include "project/AtomicFile.h"

QByteArray GetJournalCsvData(const std::vector<TJournalEntry> &entries, bool server)
{
    QStringList rows;
    QStringList header;
    for (const QString &title : JournalColumnTitles())
        header << CsvField(title);
    rows << header.join(QLatin1Char(';'));
    for (const TJournalEntry &e : entries) {
        QStringList fields;
        for (const QString &text : JournalEntryTexts(e, server))
            fields << CsvField(text);
        rows << fields.join(QLatin1Char(';'));
    }
    return CsvDocument(rows);
}

bool WriteJournalCsv(const QString &fileName, const std::vector<TJournalEntry> &entries,
                     bool server, QString *errorText)
{
    return WriteFileAtomically(fileName, GetJournalCsvData(entries, server), errorText);
}

QString JournalTsvLine(const QStringList &fields)
{
    QStringList escaped;
    for (QString f : fields) {
        f.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        // Backslashes are doubled first so the escapes added later stay unambiguous; CR LF is
        // replaced before a lone CR or LF, so one break gives one \n rather than two.
        f.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        f.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        f.replace(QLatin1Char('\r'), QLatin1String("\\n"));
        f.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        escaped << f;
    }
    return escaped.join(QLatin1Char('\t'));
}
