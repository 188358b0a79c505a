/*
 * Prints, previews and saves any TReportDocument. RenderDocumentPages draws the chosen pages on a
 * paged device, one sheet at a time, in millimetres scaled by the device's dpi and shifted back to
 * the sheet's corner. WriteReportPdfFile wraps such a rendering in a PDF writer over a QSaveFile,
 * so the target file is replaced only on success. RenderDocumentPageImage draws one page onto a
 * white image, and SaveDocumentJpegs writes those images page by page. Each page loop asks its
 * progress callback before every page and stops as soon as it returns false.
 */
#include "output/ReportDocument.h"

#include "measure/ApplicationTitle.h"

#include <QDir>
#include <QImageWriter>
#include <QPdfWriter>
#include <QSaveFile>

#include <qcustomplot.h>

void TMainReportDocument::DrawPage(QCPPainter &painter, int index, double sx, double sy)
{
    // The index is not checked here; it must be below Pages.size().
    Report.DrawPage(painter, Pages[std::size_t(index)], sx, sy);
}

bool RenderDocumentPages(QPagedPaintDevice &device, TReportDocument &document,
                         const QList<int> &pageNumbers, const TReportProgress &progress)
{
    QCPPainter painter;
    if (!painter.begin(&device))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Device pixels per millimetre: at 1200 dpi this is 1200 / 25.4, about 47.24.
    const double sx = device.logicalDpiX() / 25.4;
    const double sy = device.logicalDpiY() / 25.4;
    // Positions are measured from the sheet's corner; a device that paints inside its
    // margins starts there.
    const QPageLayout layout = device.pageLayout();
    QPointF origin;
    // In full-page mode the origin stays at 0,0. In standard mode with 10 mm margins at 1200 dpi,
    // the painter shifts by about -472 pixels each way.
    if (layout.mode() == QPageLayout::StandardMode)
        origin = layout.paintRect(QPageLayout::Millimeter).topLeft();
    // newPage is called only between drawn sheets, so skipped numbers never leave a blank first
    // sheet.
    bool first = true;
    bool stopped = false;
    const int count = int(pageNumbers.size());
    for (int i = 0; i < count; ++i) {
        // Asked before each sheet with the count done so far, for example 0 of 3, then 1 of 3,
        // then 2 of 3.
        if (progress && !progress(i, count)) {
            stopped = true;
            break;
        }
        const int number = pageNumbers[i];
        if (number < 1 || number > document.PageCount() || !document.HasPage(number - 1))
            continue;
        // If a new page cannot be started, the loop ends.
        if (!first && !device.newPage())
            break;
        first = false;
        // Save and restore keep each page's shift from adding to the next one.
        painter.save();
        painter.translate(-origin.x() * sx, -origin.y() * sy);
        document.DrawPage(painter, number - 1, sx, sy);
        painter.restore();
    }
    return painter.end() && !stopped;
}

// Pages 1 to PageCount in order; an empty document gives an empty list.
bool RenderDocumentPages(QPagedPaintDevice &device, TReportDocument &document,
                         const TReportProgress &progress)
{
    QList<int> all;
    for (int i = 1; i <= document.PageCount(); ++i)
        all.append(i);
    return RenderDocumentPages(device, document, all, progress);
}

bool WriteReportPdfFile(
    const QString &fileName, const QString &title, QString *errorText,
    const TReportProgress &progress,
    const std::function<bool(QPagedPaintDevice &, const TReportProgress &)> &render)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    bool ok = false;
    bool stopped = false;
    {
        QPdfWriter writer(&file);
        writer.setCreator(QString::fromLatin1(kApplicationTitle));
        writer.setTitle(title);
        // RenderDocumentPages scales by the writer's dpi, so 1200 gives about 47 pixels per
        // millimetre.
        writer.setResolution(1200);
        QPageLayout layout = ReportPageLayout();
        // Full-page mode keeps the drawing origin at the sheet's corner, so RenderDocumentPages
        // makes no shift.
        layout.setMode(QPageLayout::FullPageMode);
        writer.setPageLayout(layout);
        TReportProgress watch;
        if (progress)
            watch = [&progress, &stopped](int done, int total) {
                stopped = !progress(done, total);
                return !stopped;
            };
        ok = render(writer, watch);
    }
    if (stopped) {
        // Stopped by the user: nothing is written and nothing needs saying.
        file.cancelWriting();
        if (errorText)
            errorText->clear();
        return false;
    }
    // A failed rendering or a device error discards the file instead of committing it.
    if (ok && file.error() == QFileDevice::NoError)
        ok = file.commit();
    else
        ok = false;
    if (!ok) {
        if (errorText)
            *errorText = file.error() != QFileDevice::NoError
                             ? file.errorString()
                             : QStringLiteral("Не удалось подготовить страницы отчёта.");
        file.cancelWriting();
    }
    return ok;
}

bool SaveDocumentPdf(const QString &fileName, TReportDocument &document, QString *errorText,
                     const TReportProgress &progress)
{
    return WriteReportPdfFile(fileName, document.Title(), errorText, progress,
                              [&](QPagedPaintDevice &device, const TReportProgress &watch) {
                                  return RenderDocumentPages(device, document, watch);
                              });
}

QImage RenderDocumentPageImage(TReportDocument &document, int index, double dpi)
{
    // For example, a 297×210 mm sheet at 300 dpi gives 11.81 pixels per millimetre and a 3508×2480
    // image.
    const QSizeF paper = ReportPageLayout().fullRect(QPageLayout::Millimeter).size();
    const double perMm = dpi / 25.4;
    QImage image(QSize(qRound(paper.width() * perMm), qRound(paper.height() * perMm)),
                 QImage::Format_RGB32);
    // Fonts take their size from the picture's resolution.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    {
        QCPPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        document.DrawPage(painter, index, perMm, perMm);
    }
    return image;
}

bool SaveDocumentJpegs(const QString &chosenName, TReportDocument &document, QString *errorText,
                       const TReportProgress &progress)
{
    const int count = document.PageCount();
    for (int i = 0; i < count; ++i) {
        // Progress is asked before each page, so a stop leaves every file already committed in
        // place.
        if (progress && !progress(i, count)) {
            // Stopped by the user: the pages written so far stay.
            if (errorText)
                errorText->clear();
            return false;
        }
        const QImage image = RenderDocumentPageImage(document, i, kReportJpegDpi);
        // Page numbers in the file names start at 1.
        const QString name = JpegPageFileName(chosenName, i + 1);
        QSaveFile file(name);
        // Empty unless the image writer failed; when it did, its text is used instead of the
        // file's error text.
        QString reason;
        bool ok = file.open(QIODevice::WriteOnly);
        if (ok) {
            QImageWriter writer(&file, "jpg");
            writer.setQuality(100);
            ok = writer.write(image);
            if (!ok)
                reason = writer.errorString();
        }
        // The file is committed only when the picture was written.
        ok = ok && file.commit();
        if (!ok) {
            if (errorText)
                *errorText = QStringLiteral("%1: %2").arg(
                    QDir::toNativeSeparators(name), reason.isEmpty() ? file.errorString() : reason);
            return false;
        }
    }
    return true;
}
