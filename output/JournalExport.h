#pragma once

// The change journal handed on: a .csv file (output/CsvText.h) and the tab-separated
// lines of qel-cli history, with the same columns as the window's table.

#include "project/ChangeJournal.h"

#include <QByteArray>
#include <QString>

#include <vector>

QByteArray GetJournalCsvData(const std::vector<TJournalEntry> &entries, bool server);
bool WriteJournalCsv(const QString &fileName, const std::vector<TJournalEntry> &entries,
                     bool server, QString *errorText = nullptr);
// One line of a tab-separated listing (no line end); line breaks and tabs inside a
// text show as \n and \t, a backslash as \\.
QString JournalTsvLine(const QStringList &fields);
