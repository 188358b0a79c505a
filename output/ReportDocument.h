#pragma once

// A printed document of A4 landscape sheets (the test protocol, the series protocol)
// as the preview, the printer, PDF and JPEG saving see it: a number of pages and a way
// to draw each on a painter. One set of code prints, previews and saves them all.

#include "output/ReportUnit.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QCPPainter;

class TReportDocument
{
public:
    virtual ~TReportDocument() = default;
    virtual int PageCount() const = 0;
    // Draws page `index` (from 0) on a painter whose device coordinates start at the
    // sheet's top-left corner, at `pixelsPerMm` of the device.
    virtual void DrawPage(QCPPainter &painter, int index, double pixelsPerMmX,
                          double pixelsPerMmY) = 0;
    // The PDF's title.
    virtual QString Title() const = 0;
    // Asked just before page `index` is drawn: false leaves it out (no sheet).
    virtual bool HasPage(int index)
    {
        (void)index;
        return true;
    }
};

// The prepared pages of the test protocol as a document.
class TMainReportDocument final : public TReportDocument
{
public:
    TMainReportDocument(TMainReport &report, const TReportPages &pages)
        : Report(report), Pages(pages)
    {}
    int PageCount() const override { return int(Pages.size()); }
    void DrawPage(QCPPainter &painter, int index, double sx, double sy) override;
    QString Title() const override { return QStringLiteral("Протокол испытания"); }

private:
    TMainReport &Report;
    const TReportPages &Pages;
};

// Draws the pages numbered in `pageNumbers` (from 1, in that order; numbers out of
// range are skipped) on `device`, one sheet each. False when the device cannot be
// painted on, or when `progress` (sheets done, sheets in all) stopped it.
bool RenderDocumentPages(QPagedPaintDevice &device, TReportDocument &document,
                         const QList<int> &pageNumbers, const TReportProgress &progress = {});
bool RenderDocumentPages(QPagedPaintDevice &device, TReportDocument &document,
                         const TReportProgress &progress = {});

// A PDF file of A4 landscape sheets: `render` draws them on the writer it is given.
// The file is replaced only when written in full; stopped by `progress`, it returns
// false with an empty reason and writes nothing.
bool WriteReportPdfFile(
    const QString &fileName, const QString &title, QString *errorText,
    const TReportProgress &progress,
    const std::function<bool(QPagedPaintDevice &, const TReportProgress &)> &render);

bool SaveDocumentPdf(const QString &fileName, TReportDocument &document,
                     QString *errorText = nullptr, const TReportProgress &progress = {});

// One page as a picture at `dpi`, on white.
QImage RenderDocumentPageImage(TReportDocument &document, int index, double dpi);

// One JPEG picture per page (JpegPageFileName), quality 100. On failure false with the
// file and the reason; stopped by `progress`, false with an empty reason.
bool SaveDocumentJpegs(const QString &chosenName, TReportDocument &document,
                       QString *errorText = nullptr, const TReportProgress &progress = {});
