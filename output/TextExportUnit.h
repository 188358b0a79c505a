#pragma once

// The text export of one result: one line per pressure sample, "index TAB value"
// with the value in "0.000", CR LF after every line, nothing else.

#include "measure/MsrResult.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <string_view>

class QWidget;
class TMainDataModule;
class UserDialogs;
struct FileDialogRequest;

// The bytes of the export file for `result`; empty for a result without samples.
// Only samples the record really holds are written (min of SampleCount and
// Samples.size()), so a damaged header cannot make up lines.
QByteArray GetTextExportData(const TMsrResult &result, std::string_view decimalSeparator);

// Writes the export file, replacing a file of that name. The file is written in full
// or not at all: a failure leaves an existing file untouched. On failure returns
// false and puts the system's reason into `errorText`.
bool WriteTextExportFile(const QString &fileName, const TMsrResult &result,
                         std::string_view decimalSeparator, QString *errorText = nullptr);

// The save dialog of the export, starting in `projectsPath` (or where the last export
// went), suggesting `fileName`.
FileDialogRequest TextExportDialogRequest(const QString &projectsPath,
                                          const QString &fileName = QString());

// The name suggested for a file of the current result of project `projectName`:
// "<project> №<number>.<suffix>" (SuggestedFileName).
QString CurrentResultFileName(const TMainDataModule &dataModule, const QString &projectName,
                              const QString &suffix);

// Handler of the Export action: asks for the file, decodes the current result and
// writes it. Cancelling or having no current result writes nothing; a file that
// cannot be written is reported with its name, a database error with the database's
// text. Returns true when a file was written.
bool ExportCurrentResult(TMainDataModule &dataModule, UserDialogs &dialogs, QWidget *parent,
                         const QString &projectsPath, const QLocale &locale = QLocale::system(),
                         const QString &projectName = QString());
