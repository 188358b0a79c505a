/*
 * Runs the Report action in order. The type dialog picks a scope, then the data module's cursor is
 * saved and its controls are blocked. The pages are prepared behind a progress window, then shown
 * by the preview or by the ShowPreview hook. A scope guard gives back the controls and the cursor
 * however the block ends, and only after that does the results list get the focus. The result is
 * the number of pages shown, or 0 when the dialog is declined, the scope has nothing to print, or
 * preparing fails.
 */
#include "output/PrintReportUnit.h"

#include "output/OutputTexts.h"
#include "output/ReportPreviewUnit.h"
#include "output/ReportProgress.h"
#include "output/SelectReportTypeUnit.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QProgressDialog>
#include <QScopeGuard>
#include <QWidget>

int PrintProjectReport(TMainReport &report, TMainDataModule &dataModule, UserDialogs &dialogs,
                       QWidget *parent, bool &reportAllRecords, const QColor &seriesColor,
                       QWidget *resultsList, const QString &saveDirectory,
                       const TReportActionHooks &hooks)
{
    int answer;
    TReportScope scope = TReportScope::CurrentRecord;
    std::vector<int> shownRows;
    {
        // The form lives in its own block so that it is destroyed before preparing starts.
        TSelectReportTypeForm form(parent);
        // Without the ShownRows hook, shownRows stays empty, so a ShownRecords choice ends below
        // with 0.
        if (hooks.ShownRows) {
            shownRows = hooks.ShownRows();
            form.OfferShownRecords(int(shownRows.size()), dataModule.GetResultCount());
        }
        form.SetCurrentRecordAvailable(hooks.CurrentRowShown);
        form.SetScope(TReportScope::CurrentRecord);
        answer = hooks.ExecTypeDialog ? hooks.ExecTypeDialog(form) : form.exec();
        scope = form.Scope();
        // True for the shown-records scope as well as for all records: any scope except
        // CurrentRecord.
        reportAllRecords = scope != TReportScope::CurrentRecord;
    }
    if (answer != QDialog::Accepted)
        return 0;
    // Never a protocol of a row the list hides, nor of none.
    if ((scope == TReportScope::CurrentRecord && !hooks.CurrentRowShown) ||
        (scope == TReportScope::ShownRecords && shownRows.empty()))
        return 0;

    int shown = 0;
    {
        // Frozen from preparing until the preview closes; back in every case, the
        // controls first, so that they follow the cursor's return.
        TDataControlsBlocker blocker(dataModule);
        dataModule.SaveResultPosition();
        // The guard also runs if an exception other than EDatabaseError leaves the block.
        const auto restore = qScopeGuard([&blocker, &dataModule] {
            blocker.Unblock();
            dataModule.RestoreResultPosition();
        });

        QProgressDialog progress(QStringLiteral("Подготовка отчёта..."), QStringLiteral("Отмена"),
                                 0, 1, parent);
        SetUpReportProgress(progress);
        auto onProgress = [&progress](int done, int total) {
            return StepReportProgress(progress, done, total);
        };

        // Stays empty when an EDatabaseError is caught, so no preview opens and 0 is returned.
        std::optional<TReportPages> pages;
        try {
            if (scope == TReportScope::ShownRecords)
                pages = PrepareReport(report, dataModule, shownRows, seriesColor, onProgress);
            else
                pages =
                    PrepareReport(report, dataModule, reportAllRecords, seriesColor, onProgress);
        } catch (const EDatabaseError &error) {
            // Closed before the message box, so the progress window does not stay over it.
            progress.close();
            dialogs.showMessage(parent, QMessageBox::Critical, OutputMessageCaption(),
                                error.Message);
        }
        progress.close();
        if (pages) {
            shown = int(pages->size());
            if (hooks.ShowPreview) {
                hooks.ShowPreview(report, *pages);
            } else {
                TReportPreview preview(report, *pages, dialogs, parent, saveDirectory);
                if (hooks.FileName)
                    preview.SetSuggestedFileName(hooks.FileName(reportAllRecords));
                preview.exec();
            }
        }
    }
    // Runs after the guard has restored the cursor; a disabled or unfocusable list is left alone.
    if (resultsList && resultsList->isEnabled() && resultsList->focusPolicy() != Qt::NoFocus)
        resultsList->setFocus();
    return shown;
}
