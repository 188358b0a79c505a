#pragma once

// The preview of a prepared report: Qt's print preview with the pages fitted whole,
// plus saving (PDF, or one JPEG picture per page) and printing with the choice of
// printer, pages and copies.

#include "output/ReportDocument.h"
#include "output/ReportUnit.h"

#include <QObject>
#include <QPrinter>

#include <memory>

class QAction;
class QPrintDialog;
class QPrintPreviewDialog;
class QPrintPreviewWidget;
class UserDialogs;

// The order of the sheets to print: the pages the print dialog chose (all, the current
// one, or a list of numbers and ranges), each set repeated for copies the printer does
// not make itself; collated copies repeat the whole set, others each page.
QList<int> ReportPrintOrder(QPrinter::PrintRange range, const QPageRanges &ranges, int currentPage,
                            int pageCount, int copies = 1, bool collate = true);

// The print dialog of the protocol: pages (all, current, a range), copies and the
// printer, but neither paper size nor orientation: the page is A4 landscape by design
// and any other choice would cut it. The printer's own properties page (where paper
// and orientation live) is hidden.
void ConfigureReportPrintDialog(QPrintDialog &dialog, int pageCount);

// Puts the protocol's page back on `printer` (A4 landscape, positions measured from the
// sheet's corner), whatever a dialog changed.
void ForceReportPageLayout(QPrinter &printer);

class TReportPreview : public QObject
{
    Q_OBJECT

public:
    TReportPreview(TMainReport &report, const TReportPages &pages, UserDialogs &dialogs,
                   QWidget *parent = nullptr, const QString &saveDirectory = QString());
    // Any document of protocol sheets (the series protocol), with the same commands.
    TReportPreview(TReportDocument &document, UserDialogs &dialogs, QWidget *parent = nullptr,
                   const QString &saveDirectory = QString());
    ~TReportPreview() override;

    int exec();

    QPrintPreviewDialog *Dialog() const { return PreviewDialog.get(); }
    QPrintPreviewWidget *Preview() const { return PreviewWidget; }
    QPrinter *Printer() const { return ReportPrinter.get(); }

    QAction *SaveAction = nullptr;
    QAction *PrintAction = nullptr;
    QAction *CloseAction = nullptr;

    // The name the save dialog suggests ("<project> №12.pdf").
    void SetSuggestedFileName(const QString &fileName) { SuggestedFileName = fileName; }

    // The save command: asks for the file, then writes PDF or, for a name ending in
    // ".jpg", one picture per page. Failures are shown naming the file.
    void SaveReport();
    bool SaveReportTo(const QString &fileName);
    // The print command: the print dialog, then the chosen pages on the printer.
    void PrintReport();

private:
    TReportPreview(std::unique_ptr<TReportDocument> own, TReportDocument *document,
                   UserDialogs &dialogs, QWidget *parent, const QString &saveDirectory);

    std::unique_ptr<TReportDocument> OwnDocument;
    TReportDocument &Document;
    UserDialogs &Dialogs;
    QString SaveDirectory;
    QString SuggestedFileName;
    std::unique_ptr<QPrinter> ReportPrinter;
    std::unique_ptr<QPrintPreviewDialog> PreviewDialog;
    QPrintPreviewWidget *PreviewWidget = nullptr;
};
