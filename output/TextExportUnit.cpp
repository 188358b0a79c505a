/*
 * Turns the samples of one measurement result into text lines of index, tab and formatted value,
 * and writes them to disk through WriteFileAtomically. ExportCurrentResult drives the whole path:
 * it suggests a name built from the current row's measure number, asks for a file, decodes the
 * current result, then writes it. A cancelled dialog or a missing result stops quietly; a database
 * or write failure is shown in a message box.
 */
#include "output/TextExportUnit.h"

#include "measure/ValueFormat.h"
#include "output/OutputTexts.h"
#include "project/AtomicFile.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QDir>

#include <algorithm>
#include <string>

QByteArray GetTextExportData(const TMsrResult &result, std::string_view decimalSeparator)
{
    const std::size_t count = std::min<std::size_t>(result.SampleCount, result.Samples.size());
    QByteArray data;
    // "index\t" plus about "101.325\r\n" per line.
    data.reserve(qsizetype(count) * 20);
    // One string is reused for every line so its buffer is not allocated anew per sample.
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        line = std::to_string(i);
        line += '\t';
        // The separator comes from the caller, so the same sample reads "1.500" or "1,500"
        // depending on the locale passed in.
        line += FormatFloat("0.000", double(result.Samples[i]), decimalSeparator);
        line += "\r\n";
        data.append(line.data(), qsizetype(line.size()));
    }
    return data;
}

bool WriteTextExportFile(const QString &fileName, const TMsrResult &result,
                         std::string_view decimalSeparator, QString *errorText)
{
    return WriteFileAtomically(fileName, GetTextExportData(result, decimalSeparator), errorText);
}

FileDialogRequest TextExportDialogRequest(const QString &projectsPath, const QString &fileName)
{
    FileDialogRequest request = FileDialogRequest::ForSave(
        QStringLiteral("Экспорт данных в .txt"), QStringLiteral("Файлы (.txt)"),
        QStringLiteral("*.txt"), QStringLiteral("txt"), projectsPath);
    request.folderKind = QStringLiteral("TextExport");
    request.fileName = fileName;
    return request;
}

QString CurrentResultFileName(const TMainDataModule &dataModule, const QString &projectName,
                              const QString &suffix)
{
    const TCachedDataSet &d = *dataModule.ResultDataSet;
    const int row = d.CurrentRow();
    QString number;
    if (row >= 0 && row < d.RecordCount())
        number = d.DisplayTextOf(rfMeasureNumber, d.Value(row, rfMeasureNumber)).trimmed();
    // With no current row or an empty number, a null string goes in and the name gets no "№" part.
    return SuggestedFileName(projectName, number.isEmpty() ? QString() : u'№' + number, suffix);
}

bool ExportCurrentResult(TMainDataModule &dataModule, UserDialogs &dialogs, QWidget *parent,
                         const QString &projectsPath, const QLocale &locale,
                         const QString &projectName)
{
    const QString fileName = dialogs.chooseSaveFile(
        parent, TextExportDialogRequest(projectsPath,
                                        CurrentResultFileName(dataModule, projectName, "txt")));
    // An empty name is how the dialog reports a cancel.
    if (fileName.isEmpty())
        return false;

    TMsrResult result;
    try {
        // Any outcome other than crRead means there is no result to write; nothing is shown to the
        // user.
        if (dataModule.GetCurrentResult(result) != crRead)
            return false;
    } catch (const EDatabaseError &error) {
        // Posting a pending edit of the row, or reading its image, failed: the database
        // says why.
        dialogs.showMessage(parent, QMessageBox::Critical, OutputMessageCaption(), error.Message);
        return false;
    }

    const std::string separator = locale.decimalPoint().toStdString();
    QString reason;
    if (WriteTextExportFile(fileName, result, separator, &reason))
        return true;

    // Ending quietly here would look exactly like a finished export.
    dialogs.showMessage(parent, QMessageBox::Critical, OutputMessageCaption(),
                        QStringLiteral("Не удалось записать файл \"%1\".\n%2")
                            .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}
