/*
 * Decides where the settings file, the projects folder and the screen snapshot go. They go beside
 * the executable when this user may write in its folder and that folder is outside /usr and the
 * install bin directory; otherwise they go in the per-user configuration and documents folders.
 * The functions that build and choose the places take every input as an argument. Only
 * IsProgramDirectoryOwn and DefaultAppPlaces touch the file system or the running process.
 */
#include "app/AppPlaces.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#ifndef QEL_INSTALL_BINDIR
// Fallback when the build passes no install directory, so that IsSystemDirectory still has a
// binary folder to compare against.
#define QEL_INSTALL_BINDIR "/usr/bin"
#endif

namespace {

const QString kUserSettingsFileName = QStringLiteral("qel.ini");

// The path as it stands on disk (links resolved) when it exists, else cleaned.
QString Resolved(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist. The cleaned absolute path then
    // still makes "/usr/bin/" and "/usr/bin" compare equal.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

bool IsSystemDirectory(const QString &directory)
{
    const QString dir = Resolved(directory);
    const QString bindir = Resolved(QStringLiteral(QEL_INSTALL_BINDIR));
    // The test with the trailing slash keeps a folder such as "/usrlocal", which only begins with
    // the same letters, out of the system folders.
    return dir == bindir || dir == QLatin1String("/usr") || dir.startsWith(QLatin1String("/usr/"));
}

} // namespace

TAppPlaces PlacesBesideProgram(const QString &programFile)
{
    const QFileInfo program(programFile);
    const QString dir = program.absolutePath();
    // For "/opt/qel/qel" this gives "/opt/qel/qel.ini", "/opt/qel/projects" and "/opt/qel".
    // completeBaseName drops only the last suffix, so "q.el.exe" gives "q.el.ini".
    return {QDir(dir).filePath(program.completeBaseName() + QStringLiteral(".ini")),
            QDir(dir).filePath(QStringLiteral("projects")), dir};
}

TAppPlaces PlacesInUserFolders(const QString &configDirectory, const QString &documentsDirectory)
{
    return {QDir(configDirectory).filePath(kUserSettingsFileName), documentsDirectory,
            configDirectory};
}

bool IsProgramDirectoryOwn(const QString &directory)
{
    const QFileInfo info(directory);
    // A missing path, or one that is not a folder, counts as not own, and the user folders are
    // used.
    if (!info.isDir() || IsSystemDirectory(directory))
        return false;
    // access() asks the kernel, so read-only mounts and ACLs count as well.
    return access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) == 0;
}

TAppPlaces ChooseAppPlaces(const QString &programFile, bool programDirectoryOwn,
                           const QString &configDirectory, const QString &documentsDirectory)
{
    if (programDirectoryOwn)
        return PlacesBesideProgram(programFile);
    return PlacesInUserFolders(configDirectory, documentsDirectory);
}

TAppPlaces DefaultAppPlaces()
{
    const QString program = QCoreApplication::applicationFilePath();
    // It is the program's folder that is tested, not the program file itself.
    return ChooseAppPlaces(program, IsProgramDirectoryOwn(QFileInfo(program).absolutePath()),
                           QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}
