// qel-cli commands of the instrument link: device-info, download.
#include "tools/qel-cli/CliCommand.h"

#include "device/DeviceProtocol.h"
#include "device/DownloadUnit.h"
#include "device/USB.h"
#include "project/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <vector>

namespace {

// Formats a link status as eight upper-case hex digits padded with zeros on the left, so a status
// of 0x1F prints as "Ошибка связи 0000001F".
QString LinkError(std::uint32_t status)
{
    return QStringLiteral("Ошибка связи %1")
        .arg(QString::number(status, 16).toUpper(), 8, QLatin1Char('0'));
}

// Opens the link; on failure prints why and returns the exit status.
int OpenLink(TUsbLink &link, QTextStream &err)
{
    const std::uint32_t status = link.UsbOpen();
    // Any nonzero status from UsbOpen ends the command with 2; an open link with nothing on it
    // ends with 3, as the device-info help text lists. A return of 0 tells the caller to go on.
    if (status != 0) {
        err << LinkError(status) << "\n";
        return 2;
    }
    if (!link.IsDeviceAttached()) {
        err << QStringLiteral("Прибор не подключен!") << "\n";
        return 3;
    }
    return 0;
}

int DeviceInfo(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // device-info takes no arguments at all; any extra word is a usage error with status 2.
    if (!args.isEmpty()) {
        err << "usage: qel-cli device-info\n";
        return 2;
    }
    TUsbLink link;
    if (const int rc = OpenLink(link, err))
        return rc;
    link.DrainReplies();
    std::uint8_t infoBytes[kDeviceInfoSize];
    std::uint32_t got = 0;
    std::uint32_t status =
        link.UsbTransaction(GetDeviceInfo, nullptr, 0, infoBytes, sizeof infoBytes, &got);
    // A reply shorter than the fixed info block counts as a failure. The status is carried on
    // rather than returned, so every later step is skipped and a single error line is printed
    // below.
    if (status == 0 && got < sizeof infoBytes)
        status = kStatusShortReply;
    const TDeviceInfo info = DecodeDeviceInfo(infoBytes);
    // NameLength sizes the name buffer, so it is bounded by kMaxNameLength before any bytes are
    // asked for.
    if (status == 0 && info.NameLength > kMaxNameLength)
        status = kStatusCountOutOfBounds;
    std::string name;
    // A zero name length makes no second request and leaves the name empty.
    if (status == 0 && info.NameLength != 0) {
        std::vector<std::uint8_t> nameBytes(info.NameLength);
        status =
            link.UsbTransaction(GetDeviceName, nullptr, 0, nameBytes.data(), info.NameLength, &got);
        if (status == 0 && got < info.NameLength)
            status = kStatusShortReply;
        name = DecodeDeviceName(nameBytes);
    }
    if (status != 0) {
        err << LinkError(status) << "\n";
        return 2;
    }
    out << "NameLength: " << info.NameLength << "\n"
        << "DataVersion: " << info.DataVersion << "\n"
        << "ResultCount: " << info.ResultCount << "\n"
        << "Name: " << QString::fromLatin1(name.data(), qsizetype(name.size())) << "\n";
    return 0;
}

} // namespace

int DownloadImages(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // Exactly two words are accepted, "--images" first. Any other form is a usage error.
    if (args.size() != 2 || args[0] != QLatin1String("--images")) {
        err << "usage: qel-cli download --images DIR\n";
        return 2;
    }
    const QString dirPath = args[1];
    TUsbLink link;
    if (const int rc = OpenLink(link, err))
        return rc;
    TArrayOfMsrResult results;
    const std::uint32_t status = RunDownload(link, results);
    if (status != 0) {
        err << LinkError(status) << "\n";
        return 2;
    }
    QDir dir;
    // The folder is made only after the download succeeded, so a link error leaves no new folder.
    // mkpath also succeeds when the folder already exists.
    if (!dir.mkpath(dirPath)) {
        err << "qel-cli: cannot create " << dirPath << "\n";
        return 1;
    }
    QStringList written;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const QString path =
            QDir(dirPath).filePath(QStringLiteral("%1.img").arg(i + 1, 4, 10, QLatin1Char('0')));
        const std::vector<std::uint8_t> image = EncodeMsrImage(results[i]);
        QString reason;
        // Each image is written atomically. A failure stops the loop with status 1 and removes the
        // files written before it.
        if (!WriteFileAtomically(path, image, &reason)) {
            err << "qel-cli: cannot write " << path << ": " << reason << "\n";
            // Part of a set of images would pass for the whole: take back what was written.
            for (const QString &done : written)
                QFile::remove(done);
            return 1;
        }
        written << path;
    }
    // The count of results read is printed only after every image was written.
    out << "read " << results.size() << "\n";
    return 0;
}

std::vector<TCliCommand> DeviceCommands()
{
    // Only device-info is listed here. The "download --images" form reaches DownloadImages through
    // the download command.
    return {
        {"device-info",
         {{"device-info", "the attached instrument's identity"}},
         "Prints NameLength, DataVersion, ResultCount and Name, one per line.\n"
         "Exit status: 0 done, 2 usage or link error (\"Ошибка связи XXXXXXXX\"),\n"
         "3 no instrument (\"Прибор не подключен!\").\n",
         &DeviceInfo},
    };
}
