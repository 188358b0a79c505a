#pragma once

// The series table and its statistics handed on to a spreadsheet: .xlsx (numbers as
// numeric cells with the display formats of the screen, dates as date cells) and .csv
// (UTF-8 with a byte-order mark, ';' between fields, the decimal separator of the
// locale). Both files are written in full or not at all: a failure leaves an existing
// file untouched.

#include "project/SeriesSource.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

// The .csv bytes: a header row, one row per test, an empty row, then one row per
// statistic (label; value). m and a as numbers to full precision with the locale's
// decimal separator; fields holding ';', '"' or a line break are quoted.
QByteArray GetSeriesCsvData(const TSeries &series, const QLocale &locale);

bool WriteSeriesCsv(const QString &fileName, const TSeries &series, const QLocale &locale,
                    QString *errorText = nullptr);
bool WriteSeriesXlsx(const QString &fileName, const TSeries &series, QString *errorText = nullptr);

// By the name's extension: ".csv" writes CSV, anything else .xlsx.
bool WriteSeriesTable(const QString &fileName, const TSeries &series, const QLocale &locale,
                      QString *errorText = nullptr);
