#include "output/PrintReportUnit.h"

#include "output/OutputTexts.h"
#include "output/ReportPreviewUnit.h"
#include "output/ReportProgress.h"
#include "output/SelectReportTypeUnit.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QProgressDialog>
#include <QWidget>

int PrintProjectReport(TMainReport &report, TMainDataModule &dataModule, UserDialogs &dialogs,
                       QWidget *parent, bool &reportAllRecords, const QColor &seriesColor,
                       QWidget *resultsList, const QString &saveDirectory,
                       const TReportActionHooks &hooks)
{
    int answer;
    {
        TSelectReportTypeForm form(parent);
        form.SetAllRecords(false);
        answer = hooks.ExecTypeDialog ? hooks.ExecTypeDialog(form) : form.exec();
        reportAllRecords = form.GetAllRecords();
    }
    if (answer != QDialog::Accepted)
        return 0;

    int shown = 0;
    {
        // Frozen from preparing until the preview closes; back in every case.
        dataModule.DisableDataControls();
        dataModule.SaveResultPosition();
        struct Restore
        {
            TMainDataModule &DataModule;
            ~Restore()
            {
                DataModule.EnableDataControls();
                DataModule.RestoreResultPosition();
            }
        } restore{dataModule};

        QProgressDialog progress(QStringLiteral("Подготовка отчёта..."), QStringLiteral("Отмена"),
                                 0, 1, parent);
        SetUpReportProgress(progress);
        auto onProgress = [&progress](int done, int total) {
            return StepReportProgress(progress, done, total);
        };

        std::optional<TReportPages> pages;
        try {
            if (reportAllRecords && hooks.ShownRows)
                pages =
                    PrepareReport(report, dataModule, hooks.ShownRows(), seriesColor, onProgress);
            else
                pages =
                    PrepareReport(report, dataModule, reportAllRecords, seriesColor, onProgress);
        } catch (const EDatabaseError &error) {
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
    if (resultsList && resultsList->isEnabled() && resultsList->focusPolicy() != Qt::NoFocus)
        resultsList->setFocus();
    return shown;
}
