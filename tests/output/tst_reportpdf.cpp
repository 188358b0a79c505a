// The printed page itself: a PDF of the protocol read back with pdftotext -bbox, each
// text where the page template puts it; and the preview's save command.
#include "OutputTestUtil.h"
#include "ReportPreviewUnit.h"
#include "ReportTemplate.h"
#include "ReportUnit.h"
#include "ScriptedUserDialogs.h"

#include <QAction>
#include <QImageReader>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QXmlStreamReader>

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;
constexpr double kTolerance = 0.5; // mm

struct Word
{
    QRectF Box; // mm
    QString Text;
};

struct Page
{
    QSizeF Size; // mm
    QList<Word> Words;
};

QList<Page> readPdfWords(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral(PDFTOTEXT_PATH), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QList<Page> pages;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            pages.append({QSizeF(a.value(QLatin1String("width")).toDouble() * kMmPerPoint,
                                 a.value(QLatin1String("height")).toDouble() * kMmPerPoint),
                          {}});
        } else if (xml.name() == QLatin1String("word") && !pages.isEmpty()) {
            const double x0 = a.value(QLatin1String("xMin")).toDouble() * kMmPerPoint;
            const double y0 = a.value(QLatin1String("yMin")).toDouble() * kMmPerPoint;
            const double x1 = a.value(QLatin1String("xMax")).toDouble() * kMmPerPoint;
            const double y1 = a.value(QLatin1String("yMax")).toDouble() * kMmPerPoint;
            pages.last().Words.append(
                {QRectF(QPointF(x0, y0), QPointF(x1, y1)), xml.readElementText()});
        }
    }
    return pages;
}

int pdfPageCount(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral(PDFINFO_PATH), {pdf});
    if (!p.waitForFinished(60000))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                       .match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Each word goes to the smallest text box of the template that holds its centre.
QHash<const TReportTextBox *, QList<Word>> wordsByBox(const QList<Word> &words)
{
    const TReportTemplate &t = MainReportTemplate();
    QList<const TReportTextBox *> boxes;
    for (const TReportTextBox &b : t.Boxes)
        boxes.append(&b);
    for (const TReportTextBox &b : t.OverChart)
        boxes.append(&b);
    QHash<const TReportTextBox *, QList<Word>> result;
    for (const Word &w : words) {
        const TReportTextBox *best = nullptr;
        for (const TReportTextBox *b : boxes) {
            const double area = b->Rect.width() * b->Rect.height();
            if (b->Rect.contains(w.Box.center()) &&
                (!best || area < best->Rect.width() * best->Rect.height()))
                best = b;
        }
        if (best)
            result[best].append(w);
    }
    return result;
}

TReportPages onePage(TMainReport &report)
{
    return {
        report.BuildPage(outtest::MakeResult(outtest::MakeDateTime(2011, 5, 17, 9, 5), 7, 2950, 4),
                         Qt::blue, QLocale::c())};
}

} // namespace

class TestReportPdf : public QObject
{
    Q_OBJECT

private slots:
    void textsWhereTheTemplatePutsThem_data();
    void textsWhereTheTemplatePutsThem();
    void previewSavesPdfAndJpegPages();
    void previewReportsUnwritableFile();
    void stoppedSavingWritesNothing();
    void projectPdfDrawnAsRead();

private:
    QTemporaryDir dir;
};

void TestReportPdf::textsWhereTheTemplatePutsThem_data()
{
    QTest::addColumn<bool>("printer");
    QTest::newRow("saved PDF") << false;
    // A printer that paints inside the form's margins: the page must not shift.
    QTest::newRow("printer with margins") << true;
}

void TestReportPdf::textsWhereTheTemplatePutsThem()
{
    QFETCH(bool, printer);
    TMainReport report;
    const TReportPages pages = onePage(report);
    const QString pdf = dir.filePath(QStringLiteral("page-%1.pdf").arg(printer));
    if (printer) {
        QPrinter device(QPrinter::HighResolution);
        device.setOutputFormat(QPrinter::PdfFormat);
        device.setOutputFileName(pdf);
        device.setPageLayout(ReportPageLayout());
        QVERIFY(!device.fullPage());
        QVERIFY(report.RenderPages(device, pages));
    } else {
        QString error;
        QVERIFY2(SaveReportPdf(pdf, report, pages, &error), qPrintable(error));
    }

    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 1);
    const TReportTemplate &t = MainReportTemplate();
    QVERIFY(std::fabs(read[0].Size.width() - t.PaperSize.width()) < kTolerance);
    QVERIFY(std::fabs(read[0].Size.height() - t.PaperSize.height()) < kTolerance);

    const auto byBox = wordsByBox(read[0].Words);
    auto check = [&](const TReportTextBox &box, const QString &text) {
        const QString label = box.Name.isEmpty() ? box.Text : box.Name;
        const QList<Word> words = byBox.value(&box);
        QStringList found;
        QRectF bounds;
        for (const Word &w : words) {
            found.append(w.Text);
            bounds = bounds.isNull() ? w.Box : bounds.united(w.Box);
        }
        QCOMPARE(found.join(QLatin1Char(' ')),
                 text.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' ')));

        const QRectF inner = t.InnerRect(box);
        double dx, dy;
        if (box.Alignment & Qt::AlignLeft)
            dx = bounds.left() - inner.left();
        else if (box.Alignment & Qt::AlignRight)
            dx = bounds.right() - inner.right();
        else
            dx = bounds.center().x() - inner.center().x();
        if (box.Alignment & Qt::AlignTop)
            dy = bounds.top() - inner.top();
        else
            dy = bounds.center().y() - inner.center().y();
        QVERIFY2(std::fabs(dx) < kTolerance && std::fabs(dy) < kTolerance,
                 qPrintable(QStringLiteral("%1: off by %2, %3 mm").arg(label).arg(dx).arg(dy)));
    };
    for (const TReportTextBox &box : t.Boxes)
        check(box, box.Name.isEmpty() ? box.Text : pages[0].Fields.value(box.Name));
    for (const TReportTextBox &box : t.OverChart)
        check(box, box.Text);

    // The quoted texts, and the misprint the approved form carries.
    const TReportTextBox *period = t.Box(ReportField::Period);
    QVERIFY(period);
    QCOMPARE(byBox.value(period).value(0).Text, QStringLiteral("250"));
    QCOMPARE(byBox.value(t.Box(ReportField::Duration)).value(0).Text, QStringLiteral("0:12:17"));
    bool misprint = false;
    for (const Word &w : read[0].Words)
        misprint = misprint || w.Text == QStringLiteral("подонепроницаемости");
    QVERIFY(misprint);
    // The title takes two lines.
    const TReportTextBox *title = nullptr;
    for (const TReportTextBox &box : t.Boxes)
        if (box.Text == ReportMethodTitle())
            title = &box;
    QVERIFY(title);
    QSet<int> lines;
    for (const Word &w : byBox.value(title))
        lines.insert(qRound(w.Box.top() * 10));
    QCOMPARE(lines.size(), 2);

    // Chart labels stay inside the chart's rectangle.
    int inChart = 0;
    for (const Word &w : read[0].Words) {
        if (w.Text == QStringLiteral("0:05") || w.Text == QStringLiteral("Время,")) {
            QVERIFY(t.ChartRect.contains(w.Box));
            ++inChart;
        }
    }
    QCOMPARE(inChart, 2);
}

void TestReportPdf::previewSavesPdfAndJpegPages()
{
    TMainReport report;
    TReportPages pages = onePage(report);
    pages.push_back(
        report.BuildPage(outtest::MakeResult(outtest::MakeDateTime(2011, 5, 18, 9, 5), 8, 600, 10),
                         Qt::blue, QLocale::c()));
    ScriptedUserDialogs dialogs;
    TReportPreview preview(report, pages, dialogs, nullptr, dir.path());
    QVERIFY(preview.Preview());
    QCOMPARE(preview.Preview()->zoomMode(), QPrintPreviewWidget::FitInView);
    QVERIFY(preview.SaveAction && preview.PrintAction && preview.CloseAction);
    // The landscape page cannot be turned.
    int orientation = 0;
    for (QAction *action : preview.Dialog()->findChild<QToolBar *>()->actions()) {
        if (action->text() == QStringLiteral("Portrait") ||
            action->text() == QStringLiteral("Landscape")) {
            QVERIFY(!action->isVisible());
            ++orientation;
        }
    }
    QCOMPARE(orientation, 2);
    preview.Dialog()->show();
    preview.Preview()->updatePreview();
    QCOMPARE(preview.Preview()->pageCount(), 2);

    const QString pdf = dir.filePath("saved.pdf");
    dialogs.fileAnswers.enqueue(pdf);
    preview.SaveAction->trigger();
    QCOMPARE(dialogs.fileRequests.size(), 1);
    QCOMPARE(dialogs.fileRequests.first().directory, dir.path());
    QCOMPARE(pdfPageCount(pdf), 2);
    const QList<Page> read = readPdfWords(pdf);
    QCOMPARE(read.size(), 2);

    QVERIFY(preview.SaveReportTo(dir.filePath("pictures.jpg")));
    for (int page = 1; page <= 2; ++page) {
        QImageReader reader(dir.filePath(QStringLiteral("pictures_%1.jpg").arg(page)));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QSize size = reader.size();
        QCOMPARE(size,
                 QSize(qRound(297 / 25.4 * kReportJpegDpi), qRound(210 / 25.4 * kReportJpegDpi)));
    }
    QVERIFY(!QFile::exists(dir.filePath("pictures_3.jpg")));
    QVERIFY(!QFile::exists(dir.filePath("pictures.jpg")));
    QVERIFY(dialogs.messages.isEmpty());

    preview.CloseAction->trigger();
    QVERIFY(!preview.Dialog()->isVisible());
}

void TestReportPdf::previewReportsUnwritableFile()
{
    TMainReport report;
    const TReportPages pages = onePage(report);
    ScriptedUserDialogs dialogs;
    TReportPreview preview(report, pages, dialogs);
    for (const QString &name :
         {QStringLiteral("missing/out.pdf"), QStringLiteral("missing/out.jpg")}) {
        const QString path = dir.filePath(name);
        QVERIFY(!preview.SaveReportTo(path));
        QVERIFY(!dialogs.messages.isEmpty());
        QVERIFY2(dialogs.messages.last().text.contains(QDir::toNativeSeparators(path)) ||
                     dialogs.messages.last().text.contains(
                         QDir::toNativeSeparators(JpegPageFileName(path, 1))),
                 qPrintable(dialogs.messages.last().text));
    }
    QCOMPARE(dialogs.messages.size(), 2);
}

void TestReportPdf::stoppedSavingWritesNothing()
{
    TMainReport report;
    TReportPages pages = onePage(report);
    pages.push_back(pages.front());
    pages.push_back(pages.front());
    const QString pdf = dir.filePath("stopped.pdf");
    {
        QFile old(pdf);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
    }
    auto stopAtSecond = [](int done, int) { return done < 1; };
    QString reason = QStringLiteral("stale");
    QVERIFY(!SaveReportPdf(pdf, report, pages, &reason, stopAtSecond));
    QVERIFY(reason.isEmpty());
    QFile kept(pdf);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier report"));

    const QString jpg = dir.filePath("stopped.jpg");
    reason = QStringLiteral("stale");
    QVERIFY(!SaveReportJpegs(jpg, report, pages, &reason, stopAtSecond));
    QVERIFY(reason.isEmpty());
    QVERIFY(QFile::exists(JpegPageFileName(jpg, 1)));
    QVERIFY(!QFile::exists(JpegPageFileName(jpg, 2)));
}

// The PDF drawn page by page as the results are read holds the same pages as the one
// of the prepared chain, gives the cursor back, and leaves no file when a result
// cannot be read.
void TestReportPdf::projectPdfDrawnAsRead()
{
    std::vector<TMsrResult> results;
    for (int i = 1; i <= 3; ++i)
        results.push_back(
            outtest::MakeResult(outtest::MakeDateTime(2011, 3, i, 9 + i, 0), i, 500 * i, 4));
    const QString path = dir.filePath("streamed.fdb");
    auto dm = outtest::MakeProject(path, results);
    QVERIFY(dm);
    dm->ResultDataSet->SetRecNo(2);
    TMainReport report;

    const QString prepared = dir.filePath("prepared.pdf");
    const auto pages = PrepareReport(report, *dm, true, Qt::blue);
    QVERIFY(pages);
    QVERIFY(SaveReportPdf(prepared, report, *pages));
    const QString streamed = dir.filePath("streamed.pdf");
    QString reason;
    QCOMPARE(SaveProjectReportPdf(streamed, report, *dm, true, Qt::blue, &reason), 3);
    QVERIFY(reason.isEmpty());
    QCOMPARE(dm->ResultDataSet->RecNo(), 2);
    QVERIFY(dm->ControlsEnabled());
    auto texts = [](const QList<Page> &read) {
        QList<QStringList> out;
        for (const Page &page : read) {
            out.append(QStringList());
            for (const Word &w : page.Words)
                out.last().append(w.Text);
        }
        return out;
    };
    const QList<QStringList> expected = texts(readPdfWords(prepared));
    QCOMPARE(expected.size(), 3);
    QCOMPARE(texts(readPdfWords(streamed)), expected);

    const QString current = dir.filePath("current.pdf");
    QCOMPARE(SaveProjectReportPdf(current, report, *dm, false, Qt::blue), 1);
    QCOMPARE(texts(readPdfWords(current)), expected.mid(1, 1));

    // The third result deleted in the file, behind the list's back, before it is read.
    auto gone = outtest::MakeProject(dir.filePath("streamed-gone.fdb"), results);
    QVERIFY(gone);
    gone->ResultDataSet->SetRecNo(2);
    QVERIFY(gone->ExecuteSQL(QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE "
                                            "MEASURE_NUMBER = 3")));
    const QString failed = dir.filePath("failed.pdf");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             SaveProjectReportPdf(failed, report, *gone, true, Qt::blue));
    QVERIFY(!QFile::exists(failed));
    QCOMPARE(gone->ResultDataSet->RecNo(), 2);
    QVERIFY(gone->ControlsEnabled());

    auto empty = outtest::MakeProject(dir.filePath("streamed-empty.fdb"), {});
    QVERIFY(empty);
    QCOMPARE(SaveProjectReportPdf(dir.filePath("none.pdf"), report, *empty, true, Qt::blue), 0);
    QVERIFY(!QFile::exists(dir.filePath("none.pdf")));
}

QTEST_MAIN(TestReportPdf)
#include "tst_reportpdf.moc"
