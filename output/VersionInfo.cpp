/*
 * Builds the program's version string table once in memory and answers lookups on it. Each value
 * is stored under the full resource path: VersionStringPrefix() plus the key name.
 * ProgramVersionInfo caches the table, and ReadFileVersionInfo hands it out only for the running
 * program file. GetVersionString adds the prefix, so callers pass bare key names.
 */
#include "output/VersionInfo.h"

#include "QelVersion.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The maker's contact details as the about window shows them.
constexpr char kCompanyName[] = "ООО «Лаборатория вакуумного контроля»";
constexpr char kCompanyPhone[] = "(351) 200-10-20, 200-10-21";
constexpr char kCompanyEMail[] = "qel@lab.example";
constexpr char kCompanyWeb[] = "www.lab.example";
constexpr char kProductName[] = "QEL";

// Every key goes through `put`, so all entries share the same prefix and GetVersionString can find
// them by key name alone.
TVersionInfo BuildProgramVersionInfo()
{
    TVersionInfo info;
    const QString prefix = VersionStringPrefix();
    const QString product = QString::fromUtf8(kProductName);
    auto put = [&](const char *key, const QString &value) {
        info.Values.insert(prefix + QLatin1String(key), value);
    };
    put("ProductName", product);
    put("Comments", QStringLiteral("Вакуумметрический измеритель воздухопроницаемости бетона"));
    put("FileVersion", QStringLiteral(QEL_VERSION_STRING));
    put("Year", QStringLiteral("2011 г."));
    put("CompanyName", QString::fromUtf8(kCompanyName));
    put("CompanyPhone", QString::fromUtf8(kCompanyPhone));
    put("CompanyEMail", QString::fromUtf8(kCompanyEMail));
    put("CompanyWeb", QString::fromUtf8(kCompanyWeb));
    put("FileDescription", QStringLiteral("Программа связи ") + product + QStringLiteral("-1.0"));
    // Only major and minor are used here, e.g. macros 3 and 1 give "3.1"; the four numeric parts
    // go to FileVersion below.
    put("ProductVersion", QStringLiteral("%1.%2").arg(QEL_VERSION_MAJOR).arg(QEL_VERSION_MINOR));
    info.FileVersion[0] = QEL_VERSION_MAJOR;
    info.FileVersion[1] = QEL_VERSION_MINOR;
    info.FileVersion[2] = QEL_VERSION_PATCH;
    info.FileVersion[3] = QEL_VERSION_BUILD;
    return info;
}

} // namespace

QString VersionStringPrefix()
{
    return QStringLiteral("\\StringFileInfo\\041904E3\\");
}

const TVersionInfo &ProgramVersionInfo()
{
    // A function-local static is built on the first call only, and C++ guarantees that
    // initialisation runs once even with concurrent callers.
    static const TVersionInfo info = BuildProgramVersionInfo();
    return info;
}

TVersionInfo ReadFileVersionInfo(const QString &fileName)
{
    // Both paths are canonicalised, so a symlink or a relative path to the program still matches.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString file = QFileInfo(fileName).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist; the empty check keeps such a file
    // from matching an empty program path.
    if (!file.isEmpty() && file == program)
        return ProgramVersionInfo();
    return {};
}

bool GetVersionString(const TVersionInfo &versionData, const QString &key, QString &value)
{
    // The key is bare, e.g. "ProductName"; the prefix is added here.
    const auto it = versionData.Values.constFind(VersionStringPrefix() + key);
    if (it == versionData.Values.constEnd())
        return false;
    value = it.value();
    return true;
}
