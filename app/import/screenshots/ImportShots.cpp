/*
 * Supplies the three import-window shots: the download window with its gauge set part way, the
 * summary with fixed counts, and the screen snapshot window drawing a stored or generated display.
 * The windows that borrow a link get it from a TIdleLink. Each TIdleLink is made without a parent
 * and then parented to its window, so it is deleted with that window. ImportShots pairs each
 * builder with the name its PNG is written under.
 */
#include "app/import/screenshots/ImportShots.h"

#include "app/import/DeviceScreenShotUnit.h"
#include "app/import/DownloadForm.h"
#include "app/import/DownloadSummaryUnit.h"
#include "device/USB.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>

namespace {

// The windows borrow a link; this one is never opened and goes with its window
// (children are deleted after the window's own members).
class TIdleLink : public QObject
{
public:
    // The builders pass nullptr here and reparent later, because the window needs the link before
    // it exists to become the parent.
    explicit TIdleLink(QObject *window) : QObject(window) {}
    TUsbLink Link;
};

QWidget *DownloadInProgress(TShotContext &)
{
    auto *holder = new TIdleLink(nullptr);
    auto *form = new TDownloadForm(holder->Link);
    holder->setParent(form);
    // No download thread is started, so the window shows this fixed gauge value.
    form->DownloadGauge->setValue(58);
    return form;
}

QWidget *DownloadSummary(TShotContext &)
{
    auto *form = new TDownloadSummaryForm;
    form->SetResultsInDeviceMemory(12);
    form->SetResultsAddedToProject(7);
    return form;
}

// The display of the demo instrument, or a test pattern when the scenario is not
// where the build left it.
QByteArray DemoScreen()
{
    // The path comes from the build as QEL_DEMO_SCENARIO.
    QFile file(QStringLiteral(QEL_DEMO_SCENARIO));
    if (file.open(QIODevice::ReadOnly)) {
        // A missing file, bad JSON or a missing "screen" key ends in an empty array, which fails
        // the size check below.
        const QByteArray screen = QByteArray::fromHex(QJsonDocument::fromJson(file.readAll())
                                                          .object()
                                                          .value(QLatin1String("screen"))
                                                          .toString()
                                                          .toLatin1());
        if (screen.size() == 784)
            return screen;
    }
    QByteArray pattern(784, '\0');
    // Bytes 0 to 48 of each 98-byte run are 0x55 and bytes 49 to 97 are 0xAA; for example, k = 100
    // gives 100 % 98 = 2, so 0x55.
    for (int k = 0; k < pattern.size(); ++k)
        pattern[k] = char(k % 98 < 49 ? 0x55 : 0xAA);
    return pattern;
}

QWidget *ScreenSnapshot(TShotContext &c)
{
    auto *holder = new TIdleLink(nullptr);
    auto *form = new TDeviceScreenShotForm(holder->Link, *c.Dialogs);
    holder->setParent(form);
    form->SetPenColor(0x800000);        // navy
    form->SetBackgroundColor(0xC0C0C0); // silver
    const QByteArray screen = DemoScreen();
    // The span views the bytes of `screen` without copying, and `screen` outlives the call;
    // UnpackScreenImage fills ScreenBuffer, which DrawScreenBuffer then paints.
    UnpackScreenImage(std::span(reinterpret_cast<const std::uint8_t *>(screen.constData()),
                                std::size_t(screen.size())),
                      form->ScreenBuffer);
    form->DrawScreenBuffer();
    return form;
}

} // namespace

// Each name becomes the PNG's file name and the argument that selects the shot.
std::vector<TShot> ImportShots()
{
    return {
        {QStringLiteral("download-in-progress"), DownloadInProgress},
        {QStringLiteral("download-summary"), DownloadSummary},
        {QStringLiteral("device-screenshot"), ScreenSnapshot},
    };
}
