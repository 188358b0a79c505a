/*
 * Runs the whole read-from-instrument action as one function. It checks that the instrument is
 * attached, runs the modal download window, imports the results into the data module, then shows
 * the summary window. Each exit fills a TReadFromDeviceOutcome, and every exit except the
 * not-attached one hands the focus back to the result grid. The download window and the summary
 * are created in their own blocks, so each is destroyed before the next step runs.
 */
#include "app/import/ImportUnit.h"

#include "app/AppConstants.h"
#include "app/import/DownloadForm.h"
#include "app/import/DownloadSummaryUnit.h"
#include "device/USB.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QWidget>

#include <exception>

namespace {

// A null, hidden or disabled widget, or one with Qt::NoFocus, is skipped rather than given the
// focus.
bool CanTakeFocus(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() &&
           widget->focusPolicy() != Qt::NoFocus;
}

void FocusResultGrid(QWidget *resultGrid)
{
    if (CanTakeFocus(resultGrid))
        resultGrid->setFocus(Qt::OtherFocusReason);
}

} // namespace

TReadFromDeviceOutcome ReadDeviceIntoProject(QWidget *owner, TMainDataModule &dataModule,
                                             TUsbLink &link, UserDialogs &dialogs,
                                             QWidget *resultGrid,
                                             const std::function<void()> &afterImport)
{
    TReadFromDeviceOutcome outcome;
    // Returns with Outcome left at its default, NotAttached, and without touching the focus.
    if (!link.IsDeviceAttached()) {
        dialogs.showMessage(owner, QMessageBox::Critical, ApplicationTitle(),
                            QStringLiteral("Прибор не подключен!"));
        return outcome;
    }

    TArrayOfMsrResult results;
    bool success = false;
    {
        // The form lives only in this block, so success and status are copied out before it is
        // destroyed.
        TDownloadForm form(link, owner);
        form.RunDownloadThread(results);
        form.exec();
        // EndDownload comes after exec() returns, so the status and `results` are read only once
        // the worker has been stopped.
        form.EndDownload();
        success = form.Success();
        outcome.Status = form.Status();
    }

    if (!success) {
        outcome.Outcome = TReadFromDeviceOutcome::Failed;
        // A failure with status 0 gets no message, as for a cancelled download; any other status
        // is put into words by DownloadErrorText.
        if (outcome.Status != 0)
            dialogs.showMessage(owner, QMessageBox::Critical, ApplicationTitle(),
                                DownloadErrorText(outcome.Status));
        FocusResultGrid(resultGrid);
        return outcome;
    }

    outcome.InDevice = int(results.size());
    bool imported = false;
    QString importError;
    try {
        // ImportResults returns how many rows it added; for example, 12 read from the instrument
        // and 7 added give InDevice 12 and Added 7.
        outcome.Added = ImportResults(dataModule, results);
        imported = true;
    } catch (const EDatabaseError &error) {
        importError = error.Message;
    } catch (const std::exception &error) {
        importError = QString::fromUtf8(error.what());
    }
    // The samples of a full instrument are large, and the project holds them now.
    TArrayOfMsrResult().swap(results);
    if (afterImport)
        afterImport();
    if (!imported) {
        outcome.Outcome = TReadFromDeviceOutcome::ImportFailed;
        dialogs.showMessage(owner, QMessageBox::Critical, ApplicationTitle(), importError);
        FocusResultGrid(resultGrid);
        return outcome;
    }
    outcome.Outcome = TReadFromDeviceOutcome::Imported;

    {
        // Built only after the import has succeeded, with both counts set before exec() shows it.
        TDownloadSummaryForm summary(owner);
        summary.SetResultsInDeviceMemory(outcome.InDevice);
        summary.SetResultsAddedToProject(outcome.Added);
        summary.exec();
    }
    FocusResultGrid(resultGrid);
    return outcome;
}
