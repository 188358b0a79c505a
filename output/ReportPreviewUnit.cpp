/*
 * Wraps Qt's print preview dialog around a TReportDocument. The constructor fixes the printer to
 * the report's page layout and routes paintRequested to RenderDocumentPages. It also hides the
 * orientation and page-setup actions, replaces what the print action does, and adds Save and
 * Close. Printing goes through a restricted print dialog and ReportPrintOrder; saving goes through
 * SaveDocumentPdf or SaveDocumentJpegs. Both run under a window-modal TPageProgress, whose
 * callback the render loops poll before each sheet.
 */
#include "output/ReportPreviewUnit.h"

#include "output/OutputTexts.h"
#include "widgets/UserDialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>

QList<int> ReportPrintOrder(QPrinter::PrintRange range, const QPageRanges &ranges, int currentPage,
                            int pageCount, int copies, bool collate)
{
    // Page numbers are collected first, then repeated for copies. For pages {1,2} and 2 copies,
    // collate gives 1,2,1,2 and otherwise 1,1,2,2.
    QList<int> chosen;
    switch (range) {
    case QPrinter::CurrentPage:
        // A current page outside 1..pageCount gives an empty list, which PrintReport treats as
        // nothing to print.
        if (currentPage >= 1 && currentPage <= pageCount)
            chosen.append(currentPage);
        break;
    case QPrinter::PageRange:
        // Pages come out in ascending order and within 1..pageCount, whatever order or numbers the
        // ranges hold.
        for (int page = 1; page <= pageCount; ++page)
            if (ranges.contains(page))
                chosen.append(page);
        break;
    case QPrinter::AllPages:
    // A selection prints every page.
    case QPrinter::Selection:
        for (int page = 1; page <= pageCount; ++page)
            chosen.append(page);
        break;
    }
    // Zero or negative copies count as one.
    copies = std::max(copies, 1);
    if (copies == 1)
        return chosen;
    QList<int> order;
    order.reserve(chosen.size() * copies);
    if (collate) {
        for (int c = 0; c < copies; ++c)
            order.append(chosen);
    } else {
        for (int page : chosen)
            for (int c = 0; c < copies; ++c)
                order.append(page);
    }
    return order;
}

void ConfigureReportPrintDialog(QPrintDialog &dialog, int pageCount)
{
    // No PrintShowPageSize: the dialog offers no page size or orientation.
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintCurrentPage |
                      QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintToFile);
    // Keeps a valid range of 1..1 when the document has no pages.
    dialog.setMinMax(1, std::max(pageCount, 1));
    // The printer's properties carry the paper and orientation choices of their own.
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->objectName() == QLatin1String("properties")) {
            button->setEnabled(false);
            button->setVisible(false);
        }
}

void ForceReportPageLayout(QPrinter &printer)
{
    printer.setPageLayout(ReportPageLayout());
    printer.setFullPage(true);
}

namespace {

// The progress window of saving and printing; it appears only when the work lasts.
class TPageProgress
{
public:
    // Window-modal over the preview and shown only after half a second. There is no auto reset, so
    // the value reaching the maximum does not clear the cancelled state that Stopped reads.
    TPageProgress(QWidget *parent, const QString &label)
        : Dialog(label, QStringLiteral("Отмена"), 0, 1, parent)
    {
        Dialog.setWindowTitle(OutputMessageCaption());
        Dialog.setWindowModality(Qt::WindowModal);
        Dialog.setMinimumDuration(500);
        Dialog.setAutoReset(false);
    }

    TReportProgress Callback()
    {
        // Captures this, so the callback must not be called after its TPageProgress is destroyed.
        // A total of 0 sets a maximum of 1.
        return [this](int done, int total) {
            if (Dialog.maximum() != total)
                Dialog.setMaximum(std::max(total, 1));
            Dialog.setValue(done);
            return !Dialog.wasCanceled();
        };
    }
    bool Stopped() const { return Dialog.wasCanceled(); }

private:
    QProgressDialog Dialog;
};

} // namespace

TReportPreview::TReportPreview(TMainReport &report, const TReportPages &pages, UserDialogs &dialogs,
                               QWidget *parent, const QString &saveDirectory)
    : TReportPreview(std::make_unique<TMainReportDocument>(report, pages), nullptr, dialogs, parent,
                     saveDirectory)
{}

TReportPreview::TReportPreview(TReportDocument &document, UserDialogs &dialogs, QWidget *parent,
                               const QString &saveDirectory)
    : TReportPreview(std::unique_ptr<TReportDocument>(), &document, dialogs, parent, saveDirectory)
{}

// OwnDocument is declared before Document, so it is filled first and Document can bind to it; keep
// that order. ReportPrinter is declared before PreviewDialog, so the dialog, which holds the
// printer's pointer, is destroyed first.
TReportPreview::TReportPreview(std::unique_ptr<TReportDocument> own, TReportDocument *document,
                               UserDialogs &dialogs, QWidget *parent, const QString &saveDirectory)
    : OwnDocument(std::move(own)), Document(document ? *document : *OwnDocument), Dialogs(dialogs),
      SaveDirectory(saveDirectory),
      ReportPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    // Sets the report's layout before the dialog first paints.
    ForceReportPageLayout(*ReportPrinter);
    ReportPrinter->setDocName(Document.Title());
    ReportPrinter->setCreator(QString::fromLatin1(kApplicationTitle));

    PreviewDialog = std::make_unique<QPrintPreviewDialog>(ReportPrinter.get(), parent);
    PreviewDialog->setWindowState(PreviewDialog->windowState() | Qt::WindowMaximized);
    // Looked up among the dialog's children. When it is absent, there is no fit-in-view zoom, and
    // PrintReport uses page 1 as the current page.
    PreviewWidget = PreviewDialog->findChild<QPrintPreviewWidget *>();
    if (PreviewWidget)
        PreviewWidget->setZoomMode(QPrintPreviewWidget::FitInView);
    connect(PreviewDialog.get(), &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter *printer) {
                // The preview's own controls may have changed the layout, so it is put back before
                // every repaint.
                ForceReportPageLayout(*printer);
                RenderDocumentPages(*printer, Document);
            });

    QToolBar *toolBar = PreviewDialog->findChild<QToolBar *>();
    // Actions are found by Qt's translated texts, so the match follows whatever translation Qt has
    // loaded.
    const QString printText = QCoreApplication::translate("QPrintPreviewDialog", "Print");
    const QStringList pageTexts = {
        QCoreApplication::translate("QPrintPreviewDialog", "Portrait"),
        QCoreApplication::translate("QPrintPreviewDialog", "Landscape"),
        QCoreApplication::translate("QPrintPreviewDialog", "Page setup")};
    if (toolBar) {
        // The protocol is an A4 landscape page by design: turning it or choosing
        // other paper would cut it off.
        for (QAction *action : toolBar->actions())
            if (pageTexts.contains(action->text())) {
                action->setVisible(false);
                action->setEnabled(false);
            }
        // Qt's own print command prints every page and closes the preview; ours asks
        // for the pages and copies and keeps the preview open.
        for (QAction *action : toolBar->actions()) {
            if (action->text() == printText) {
                PrintAction = action;
                // Removes Qt's connections from the action to the dialog, leaving only the
                // PrintReport connection made below.
                disconnect(action, nullptr, PreviewDialog.get(), nullptr);
                break;
            }
        }
    }
    // A new action is created when no print action was found; without a toolbar, it is reachable
    // only through code.
    if (!PrintAction) {
        PrintAction = new QAction(QStringLiteral("Печать"), PreviewDialog.get());
        if (toolBar)
            toolBar->addAction(PrintAction);
    }
    connect(PrintAction, &QAction::triggered, this, &TReportPreview::PrintReport);

    QStyle *style = PreviewDialog->style();
    SaveAction = new QAction(style->standardIcon(QStyle::SP_DialogSaveButton),
                             QStringLiteral("Сохранить"), PreviewDialog.get());
    SaveAction->setShortcut(QKeySequence::Save);
    connect(SaveAction, &QAction::triggered, this, &TReportPreview::SaveReport);
    CloseAction = new QAction(style->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("Закрыть"), PreviewDialog.get());
    connect(CloseAction, &QAction::triggered, PreviewDialog.get(), &QDialog::reject);
    if (toolBar) {
        // value(0) is null on an empty toolbar, so Save is appended instead; the separator then
        // goes after Save.
        toolBar->insertAction(toolBar->actions().value(0), SaveAction);
        toolBar->insertSeparator(toolBar->actions().value(1));
        toolBar->addSeparator();
        toolBar->addAction(CloseAction);
    } else {
        // Without a toolbar, the actions still work through the dialog, for example Save's
        // shortcut.
        PreviewDialog->addAction(SaveAction);
        PreviewDialog->addAction(CloseAction);
    }
}

TReportPreview::~TReportPreview() = default;

int TReportPreview::exec()
{
    // Returns the preview dialog's result code; Close rejects the dialog.
    return PreviewDialog->exec();
}

void TReportPreview::SaveReport()
{
    FileDialogRequest request = FileDialogRequest::ForSave(
        QStringLiteral("Сохранить отчёт"),
        QStringLiteral("Документ PDF или рисунки JPEG (.pdf, .jpg)"), QStringLiteral("*.pdf *.jpg"),
        QStringLiteral("pdf"), SaveDirectory);
    request.folderKind = QStringLiteral("Report");
    request.fileName = SuggestedFileName;
    const QString fileName = Dialogs.chooseSaveFile(PreviewDialog.get(), request);
    // An empty name means the save dialog was cancelled.
    if (!fileName.isEmpty())
        SaveReportTo(fileName);
}

bool TReportPreview::SaveReportTo(const QString &fileName)
{
    // The suffix is lowercased, so "A.JPG" saves pictures; any other suffix, or none, writes a
    // PDF.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    QString reason;
    bool ok;
    // A long report shows its progress and can be stopped.
    TPageProgress progress(PreviewDialog.get(), QStringLiteral("Сохранение отчёта..."));
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        ok = SaveDocumentJpegs(fileName, Document, &reason, progress.Callback());
    else
        ok = SaveDocumentPdf(fileName, Document, &reason, progress.Callback());
    // A stop leaves the reason empty, so cancelling shows no message.
    if (!ok && !reason.isEmpty())
        Dialogs.showMessage(PreviewDialog.get(), QMessageBox::Critical, OutputMessageCaption(),
                            QStringLiteral("Не удалось сохранить отчёт в файл \"%1\".\n%2")
                                .arg(QDir::toNativeSeparators(fileName), reason));
    return ok;
}

void TReportPreview::PrintReport()
{
    const int pageCount = Document.PageCount();
    // The same printer object is used each time, so the dialog starts from the last choices.
    QPrintDialog dialog(ReportPrinter.get(), PreviewDialog.get());
    ConfigureReportPrintDialog(dialog, pageCount);
    if (dialog.exec() != QDialog::Accepted)
        return;

    QPrinter &printer = *ReportPrinter;
    // Put back after the dialog, in case paper or orientation changed on the printer.
    ForceReportPageLayout(printer);
    // When the printer makes copies itself, each page is sent once; otherwise copyCount repeats
    // the pages in the order.
    const int copies = printer.supportsMultipleCopies() ? 1 : printer.copyCount();
    // The page the preview is showing, or 1 without a preview widget.
    const int current = PreviewWidget ? PreviewWidget->currentPage() : 1;
    const QList<int> order = ReportPrintOrder(printer.printRange(), printer.pageRanges(), current,
                                              pageCount, copies, printer.collateCopies());
    if (order.isEmpty())
        return;
    TPageProgress progress(PreviewDialog.get(), QStringLiteral("Печать отчёта..."));
    // A cancel also makes RenderDocumentPages return false, so the Stopped check keeps that case
    // silent.
    if (!RenderDocumentPages(printer, Document, order, progress.Callback()) && !progress.Stopped())
        Dialogs.showMessage(PreviewDialog.get(), QMessageBox::Critical, OutputMessageCaption(),
                            QStringLiteral("Не удалось напечатать отчёт на принтере \"%1\".")
                                .arg(printer.printerName()));
}
