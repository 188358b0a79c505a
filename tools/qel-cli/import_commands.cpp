// qel-cli commands that bring the instrument's data home: download into a project,
// and the display as a bitmap.
#include "tools/qel-cli/CliCommand.h"

#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"
#include "device/USB.h"
#include "output/ScreenPicture.h"
#include "project/ImportResults.h"
#include "project/MainDataModuleUnit.h"
#include "tools/qel-cli/CliProject.h"

#include <QImageWriter>
#include <QSaveFile>

#include <vector>

namespace {

// Opens the link and checks that an instrument is there; prints why not and returns
// the exit status otherwise.
int OpenLink(TUsbLink &link, QTextStream &err)
{
    const std::uint32_t status = link.UsbOpen();
    if (status != 0) {
        // The text for a failed open comes from DownloadErrorText, as do the other link errors of
        // these commands. A missing instrument gives status 3.
        err << DownloadErrorText(status) << "\n";
        return 2;
    }
    if (!link.IsDeviceAttached()) {
        err << QStringLiteral("Прибор не подключен!") << "\n";
        return 3;
    }
    return 0;
}

int DownloadIntoProject(const QString &path, QTextStream &out, QTextStream &err)
{
    TMainDataModule dataModule;
    // The project is opened before the link, so a project that cannot be opened ends with
    // kCliExitProject without any exchange with the instrument.
    if (!OpenCliProject(dataModule, path, err, QStringLiteral("download")))
        return kCliExitProject;

    TUsbLink link;
    if (const int rc = OpenLink(link, err))
        return rc;
    TArrayOfMsrResult results;
    const std::uint32_t status = RunDownload(link, results);
    // The link is closed as soon as the download ends, whether it succeeded or not, before
    // anything is stored.
    link.UsbClose();
    // The interruption is checked before the status, so an interrupted download reports
    // kCliExitInterrupted even when it also returned an error.
    if (CliInterrupted())
        return kCliExitInterrupted; // the download was cut short: nothing is added
    if (status != 0) {
        // Nothing was added, so closing the project leaves it as it was.
        err << DownloadErrorText(status) << "\n";
        return 2;
    }

    if (CliInterrupted())
        return kCliExitInterrupted; // nothing was added
    const std::size_t inDevice = results.size();
    // Set once ImportResults has returned. A database error from then on is reported as a failed
    // save. An earlier one is reported with the project path, unless the connection was lost,
    // which counts as a failed save either way.
    bool saving = false;
    try {
        const int imported = ImportResults(dataModule, results);
        saving = true;
        dataModule.ApplyChanges();
        dataModule.CloseProjectDatabase();
        // Results already in the project are subtracted. With 10 results on the device, 10
        // imported and 3 already stored, this prints "device 10 added 7".
        const int added = imported - dataModule.LastApplyCounts().AlreadyStored;
        out << "device " << inDevice << " added " << added << "\n";
        ReportAlreadyStored(dataModule, QStringLiteral("download"), err);
    } catch (const EDatabaseError &error) {
        if (saving || dynamic_cast<const EConnectionLost *>(&error))
            ReportFailedSave(dataModule, error, QStringLiteral("download"), TCliSaves::Results,
                             err);
        else
            err << CliDetailsLine(QStringLiteral("download"), path, error.Message);
        return 1;
    }
    return 0;
}

int Download(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // "download --images DIR" is the instrument link's own command.
    if (!args.isEmpty() && args[0] == QLatin1String("--images"))
        return DownloadImages(args, out, err);
    if (args.size() != 1) {
        err << "usage: qel-cli download PROJECT.fdb\n";
        return 2;
    }
    // The single word is taken as the project path.
    return DownloadIntoProject(args[0], out, err);
}

int ScreenShot(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: qel-cli screenshot OUT.bmp\n";
        return 2;
    }
    TUsbLink link;
    if (const int rc = OpenLink(link, err))
        return rc;
    std::vector<std::uint8_t> reply;
    const std::uint32_t status = ReadScreenImage(link, reply);
    // As with the download, the link is closed before the status is judged.
    link.UsbClose();
    if (status != 0) {
        err << DownloadErrorText(status) << "\n";
        return 2;
    }
    // The buffer starts empty and is then filled from the reply bytes.
    TScreenBuffer buffer = EmptyScreenBuffer();
    UnpackScreenImage(reply, buffer);
    // Drawn black on white. The size printed below is taken from this picture.
    const QImage picture = RenderScreenBuffer(buffer, Qt::black, Qt::white);

    // QSaveFile writes to a temporary file and replaces OUT only on commit, so a failed write
    // leaves any earlier file of that name as it was.
    QSaveFile file(args[0]);
    QImageWriter writer(&file, "bmp");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(picture) || !file.commit()) {
        err << "qel-cli: cannot write " << args[0] << ": "
            << (file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString())
            << "\n";
        return 1;
    }
    out << "screen " << picture.width() << "x" << picture.height() << " " << args[0] << "\n";
    return 0;
}

} // namespace

std::vector<TCliCommand> ImportCommands()
{
    // download has two forms, a project or a folder of images. Its entry also carries
    // TCliSaves::Results, which main passes to the server timeout.
    return {
        {"download",
         {{"download PROJECT.fdb", "read every result into the project and save it"},
          {"download --images DIR", "read every result into DIR/NNNN.img"}},
         "Into a project: prints \"device N added K\" (results the project already holds\n"
         "are skipped). Into a folder: prints \"read N\".\n"
         "Exit status: 0 done, 1 not saved or not written, 2 usage or link error,\n"
         "3 no instrument, 4 the project could not be opened, 5 no answer from the\n"
         "server (--timeout).\n",
         &Download,
         false,
         TCliSaves::Results},
        {"screenshot",
         {{"screenshot OUT.bmp", "the instrument's display as a 102 x 68 bitmap"}},
         "Prints \"screen 102x68 OUT.bmp\".\n"
         "Exit status: 0 written, 1 OUT not written, 2 usage or link error, 3 no instrument.\n",
         &ScreenShot},
    };
}
