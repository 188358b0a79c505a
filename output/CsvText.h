#pragma once

// The .csv form the spreadsheets of our users open as they are: UTF-8 with a byte-order
// mark, ';' between fields, CR LF between rows; a field holding ';', '"' or a line
// break is quoted.

#include <QByteArray>
#include <QString>
#include <QStringList>

QString CsvField(QString text);
// The rows (each already joined by ';') as the bytes of a file.
QByteArray CsvDocument(const QStringList &rows);
