/*
 * Quotes single fields only where needed, and joins whole rows into file bytes with a byte-order
 * mark and a final CR LF.
 */
#include "output/CsvText.h"

QString CsvField(QString text)
{
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        // Quotes are doubled before the wrapping, so a;"b becomes "a;""b".
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QByteArray CsvDocument(const QStringList &rows)
{
    QByteArray data("\xEF\xBB\xBF");
    data += rows.join(QStringLiteral("\r\n")).toUtf8();
    data += "\r\n";
    return data;
}
