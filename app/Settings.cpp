/*
 * Reads and writes the settings INI file through QSettings. LoadSettings starts from the defaults
 * of TQelSettings and replaces a field only where the file holds a usable value. SaveSettings
 * rewrites the sections it owns and leaves any other keys as they are. Colours pass through
 * ParseIniInteger, which takes decimal or "$"/"0x" hexadecimal. The window placement is walked
 * through one table of member pointers, so reading and writing share the same keys. QSettings
 * splits comma-holding values into lists, so each reader either checks the value's type or joins
 * the list back.
 */
#include "app/Settings.h"

#include "project/OperatorName.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cctype>

namespace {

const QString kGraphicsSection = QStringLiteral("Graphics");
const QString kScreenShotSection = QStringLiteral("DeviceScreenShot");
const QString kPlainSection = QStringLiteral("PlainConnections");
// Matched as a prefix, so "Server1", "Server17" and any other key starting with "Server" in that
// section count.
const QString kPlainKeyPrefix = kPlainSection + QStringLiteral("/Server");

// Index 0 gives "Graphics/SeriesColor0".
QString SeriesColorKey(int index)
{
    return kGraphicsSection + QStringLiteral("/SeriesColor") + QString::number(index);
}

const QString kWindowSection = QStringLiteral("MainWindow");
const QString kFoldersSection = QStringLiteral("LastFolders");
const QString kOperatorKey = QStringLiteral("Operator/Name");
const QString kFormatsSection = QStringLiteral("LastFormats");

// The window's placement, one base64 value per part.
struct TPlacementKey
{
    const char *Key;
    // A pointer to a QByteArray member, so `placement.*Part` reaches Geometry, DataSplitter or
    // ChartSplitter as the table entry says.
    QByteArray TQelSettings::TWindowPlacement::*Part;
};
constexpr TPlacementKey kPlacementKeys[] = {
    {"Geometry", &TQelSettings::TWindowPlacement::Geometry},
    {"DataSplitter", &TQelSettings::TWindowPlacement::DataSplitter},
    {"ChartSplitter", &TQelSettings::TWindowPlacement::ChartSplitter},
};

QString PlacementKey(const TPlacementKey &key)
{
    return kWindowSection + u'/' + QLatin1String(key.Key);
}

const QString kPenColorKey = kScreenShotSection + QStringLiteral("/PenColor");
const QString kBackgroundColorKey = kScreenShotSection + QStringLiteral("/BackgroundColor");

TColor ReadColor(const QSettings &ini, const QString &key, TColor fallback)
{
    // A missing key gives an invalid QVariant, whose type is not QString, so it also ends in the
    // fallback; "$FF" gives 255 and "red" gives the fallback.
    const QVariant raw = ini.value(key);
    // A value holding a comma comes back as a list: not a number either.
    if (raw.typeId() != QMetaType::QString)
        return fallback;
    return ParseIniInteger(raw.toString()).value_or(fallback);
}

// Keys in any order and with gaps (a file edited by hand); empty and repeated
// entries are skipped.
QStringList ReadPlainServers(const QSettings &ini)
{
    QStringList servers;
    // allKeys spans every section, hence the prefix filter; the list keeps the order allKeys
    // returns. Trimming and lowercasing make " Host " and "host" one entry.
    for (const QString &key : ini.allKeys()) {
        if (!key.startsWith(kPlainKeyPrefix))
            continue;
        const QVariant raw = ini.value(key);
        const QString server =
            raw.typeId() == QMetaType::QString ? raw.toString().trimmed().toLower() : QString();
        if (!server.isEmpty() && !servers.contains(server))
            servers.append(server);
    }
    return servers;
}

void WritePlainServers(QSettings &ini, const QStringList &servers)
{
    // Removing the section first drops stale entries: saving two servers over a file with five
    // leaves only Server1 and Server2.
    ini.remove(kPlainSection);
    for (int i = 0; i < servers.size(); ++i)
        ini.setValue(kPlainKeyPrefix + QString::number(i + 1), servers[i]);
}

} // namespace

std::optional<std::int32_t> ParseIniInteger(const QString &text)
{
    const QString s = text.trimmed();
    QStringView digits;
    // Only a prefix sets `digits`; without one it stays null and the decimal path below runs. A
    // bare prefix such as "$" gives no value on either path.
    if (s.startsWith(QLatin1Char('$')))
        digits = QStringView(s).mid(1);
    else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = QStringView(s).mid(2);
    if (!digits.isNull()) {
        if (digits.isEmpty() || digits.size() > 8)
            return std::nullopt;
        // toUInt would also take a sign or a second prefix: only plain hex digits count.
        for (QChar c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
                return std::nullopt;
        bool ok = false;
        const uint bits = digits.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        // The uint keeps all 32 bits and the cast keeps them as they are, so "$80000000" becomes
        // -2147483648.
        return std::int32_t(bits);
    }
    if (s.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // A sign is allowed only as the first character: "+12" passes, "1-2" does not.
        const bool sign = i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'));
        if (!sign && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return std::nullopt;
    }
    bool ok = false;
    // toInt still fails on overflow, so "3000000000" gives no value.
    const int value = s.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return std::int32_t(value);
}

TQelSettings LoadSettings(const QString &path)
{
    TQelSettings settings;
    // Without a file the defaults come back unchanged.
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings ini(path, QSettings::IniFormat);
    // Each entry's default serves as its own fallback.
    for (int i = 0; i < int(settings.SeriesColors.size()); ++i)
        settings.SeriesColors[i] = ReadColor(ini, SeriesColorKey(i), settings.SeriesColors[i]);
    settings.ScreenShotPenColor = ReadColor(ini, kPenColorKey, settings.ScreenShotPenColor);
    settings.ScreenShotBackgroundColor =
        ReadColor(ini, kBackgroundColorKey, settings.ScreenShotBackgroundColor);
    settings.RecentProjects = ReadRecentProjects(ini);
    settings.PlainServers = ReadPlainServers(ini);
    for (const TPlacementKey &key : kPlacementKeys) {
        const QVariant raw = ini.value(PlacementKey(key));
        // Any other type leaves the part empty, which means the window lays itself out.
        if (raw.typeId() == QMetaType::QString)
            settings.MainWindow.*key.Part = QByteArray::fromBase64(raw.toString().toLatin1());
    }
    // A name holding a comma comes back as a list.
    const QVariant name = ini.value(kOperatorKey);
    settings.OperatorName =
        (name.typeId() == QMetaType::QStringList ? name.toStringList().join(QStringLiteral(", "))
                                                 : name.toString())
            .trimmed();
    // The kind is what follows the section and slash: "LastFolders/Csv" gives "Csv".
    for (const QString &key : ini.allKeys()) {
        if (!key.startsWith(kFoldersSection + u'/'))
            continue;
        // A folder holding a comma comes back as a list.
        const QVariant raw = ini.value(key);
        const QString folder =
            raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(u',') : raw.toString();
        if (!folder.isEmpty())
            settings.LastFolders[key.mid(kFoldersSection.size() + 1)].Folder = folder;
    }
    // Formats go into the same per-kind entry as folders, so a kind that has only a format gets an
    // entry with an empty Folder.
    for (const QString &key : ini.allKeys()) {
        const QString suffix = ini.value(key).toString();
        if (key.startsWith(kFormatsSection + u'/') && !suffix.isEmpty())
            settings.LastFolders[key.mid(kFormatsSection.size() + 1)].Suffix = suffix;
    }
    return settings;
}

bool SaveSettings(const QString &path, const TQelSettings &settings)
{
    QSettings ini(path, QSettings::IniFormat);
    // Nothing is written when the file cannot be.
    if (!ini.isWritable())
        return false;
    for (int i = 0; i < int(settings.SeriesColors.size()); ++i)
        ini.setValue(SeriesColorKey(i), QString::number(settings.SeriesColors[i]));
    ini.setValue(kPenColorKey, QString::number(settings.ScreenShotPenColor));
    ini.setValue(kBackgroundColorKey, QString::number(settings.ScreenShotBackgroundColor));
    WriteRecentProjects(ini, settings.RecentProjects);
    WritePlainServers(ini, settings.PlainServers);
    for (const TPlacementKey &key : kPlacementKeys) {
        const QByteArray &part = settings.MainWindow.*key.Part;
        // Removing an empty part makes a later load leave it empty as well.
        if (part.isEmpty())
            ini.remove(PlacementKey(key));
        else
            ini.setValue(PlacementKey(key), QString::fromLatin1(part.toBase64()));
    }
    if (settings.OperatorName.isEmpty())
        ini.remove(kOperatorKey);
    else
        ini.setValue(kOperatorKey, settings.OperatorName);
    // Both sections are cleared, so kinds no longer in the map vanish from the file; an entry with
    // both parts empty writes nothing.
    ini.remove(kFoldersSection);
    ini.remove(kFormatsSection);
    for (const auto &[kind, last] : settings.LastFolders) {
        if (!last.Folder.isEmpty())
            ini.setValue(kFoldersSection + u'/' + kind, last.Folder);
        if (!last.Suffix.isEmpty())
            ini.setValue(kFormatsSection + u'/' + kind, last.Suffix);
    }
    // The sync pushes the writes to disk, and status() reports whether that worked.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QString OperatorNameOrDefault(const TQelSettings &settings)
{
    return settings.OperatorName.isEmpty() ? DefaultOperatorName() : settings.OperatorName;
}

QString SettingsWriteErrorText(const QString &path)
{
    return QStringLiteral("Не удалось записать файл настроек\n") + QDir::toNativeSeparators(path);
}
