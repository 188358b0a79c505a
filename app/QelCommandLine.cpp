/*
 * Turns the program's arguments into a TQelCommandLine. ParseQelCommandLine answers --help and
 * --version on `out`, reports a bad option or more than one project on `err`, and otherwise hands
 * back the project to open. IsTextOnlyRequest only scans the arguments for the help and version
 * options.
 */
#include "app/QelCommandLine.h"

#include "QelVersion.h"
#include "project/FbApi.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

namespace {

const char kUsage[] = "usage: qel [PROJECT.fdb]\n"
                      "       qel --help | --version\n";

const char kHelp[] = "\n"
                     "The desktop program of the QEL-1.0 air permeability instrument.\n"
                     "PROJECT.fdb, when given, is opened at start.\n"
                     "\n"
                     "options:\n"
                     "  -h, --help     show this help and exit\n"
                     "  -v, --version  show the version and exit\n";

} // namespace

TQelCommandLine ParseQelCommandLine(const QStringList &arguments, QTextStream &out,
                                    QTextStream &err)
{
    TQelCommandLine result;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("project"), QString());
    // QCommandLineParser takes the first element as the program name, and the arguments come
    // without it, so "qel" is put in front; an unknown option such as "-x" fails here and ends
    // with status 2.
    if (!parser.parse(QStringList{QStringLiteral("qel")} + arguments)) {
        err << "qel: " << parser.errorText() << "\n" << kUsage;
        err.flush();
        result.ExitStatus = 2;
        return result;
    }
    // Help is checked before version, so "qel -v -h" prints the help.
    if (parser.isSet(help)) {
        out << kUsage << kHelp;
        out.flush();
        result.ExitStatus = 0;
        return result;
    }
    if (parser.isSet(version)) {
        out << "qel " << QEL_VERSION_STRING << "\n";
        out.flush();
        result.ExitStatus = 0;
        return result;
    }
    const QStringList projects = parser.positionalArguments();
    if (projects.size() > 1) {
        err << "qel: one project at a time\n" << kUsage;
        err.flush();
        result.ExitStatus = 2;
        return result;
    }
    if (!projects.isEmpty()) {
        const QString &given = projects.first();
        // A server location such as "host:/path/file.fdb" is kept as given, since making it
        // absolute would put the working directory in front of it; "a.fdb" given in /home/u
        // becomes "/home/u/a.fdb".
        result.Project = qelfb::IsServerPath(given) ? given : QFileInfo(given).absoluteFilePath();
    }
    // ExitStatus is still -1 here, so the caller goes on to start the program.
    return result;
}

bool IsTextOnlyRequest(const QStringList &arguments)
{
    // Each argument is compared whole, so a help or version option anywhere in the list counts; a
    // combined form such as "-hv" does not.
    for (const QString &a : arguments)
        if (a == QLatin1String("-h") || a == QLatin1String("--help") || a == QLatin1String("-v") ||
            a == QLatin1String("--version"))
            return true;
    return false;
}
