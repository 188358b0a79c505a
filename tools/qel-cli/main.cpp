// qel-cli: scriptable access to results, projects and the instrument.
#include "CliCommand.h"
#include "CliProject.h"
#include "EngineProcess.h"
#include "TerminationSignals.h"

#include "QelVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>
#include <memory>

namespace {

std::vector<CliCommand> allCommands()
{
    std::vector<CliCommand> all;
    for (std::vector<CliCommand> more : {measureCommands(), projectCommands(), deviceCommands(),
                                         importCommands(), outputCommands()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

const CliCommand *findCommand(const std::vector<CliCommand> &commands, const QString &name)
{
    for (const CliCommand &c : commands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Synopses in one column, summaries lined up in the next.
void printForms(QTextStream &stream, const std::vector<CliForm> &forms, qsizetype width)
{
    for (const CliForm &f : forms)
        stream << "  " << QString::fromUtf8(f.synopsis).leftJustified(width + 2)
               << QString::fromUtf8(f.summary) << "\n";
}

void printUsage(QTextStream &stream, const std::vector<CliCommand> &commands)
{
    qsizetype width = 0;
    for (const CliCommand &c : commands)
        for (const CliForm &f : c.forms)
            width = qMax(width, qsizetype(std::strlen(f.synopsis)));
    stream << "usage: qel-cli [--timeout SECONDS] COMMAND [ARGS...]\n"
              "       qel-cli COMMAND --help\n"
              "       qel-cli --help | --version\n\n"
              "--timeout SECONDS  projects on a server: a call without an answer for so long\n"
              "                   (default 120) ends the connection and the command with\n"
              "                   exit status 5\n\ncommands:\n";
    for (const CliCommand &c : commands)
        printForms(stream, c.forms, width);
    stream.flush();
}

void printCommandHelp(QTextStream &stream, const CliCommand &command)
{
    const char *prefix = "usage: ";
    for (const CliForm &f : command.forms) {
        stream << prefix << "qel-cli " << f.synopsis << "\n";
        prefix = "       ";
    }
    stream << "\n";
    for (const CliForm &f : command.forms)
        stream << QString::fromUtf8(f.summary) << "\n";
    stream << QString::fromUtf8(command.details);
    stream.flush();
}

bool isHelpOption(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all: a signal stops a command at its next safe point; one that does not
    // come back in time is ended all the same.
    TTerminationSignals terminationSignals;
    terminationSignals.SetWatchdog(std::chrono::seconds(10));
    const std::vector<CliCommand> commands = allCommands();
    bool needsGui = false;
    for (const CliCommand &c : commands)
        if (argc > 2 && std::strcmp(argv[1], c.name) == 0)
            needsGui = c.needsGui && !(argc == 3 && (std::strcmp(argv[2], "--help") == 0 ||
                                                     std::strcmp(argv[2], "-h") == 0));
    std::unique_ptr<QCoreApplication> app;
    if (needsGui) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("qel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QEL_VERSION_STRING));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // Options before the command are qel-cli's own; everything from the command on
    // belongs to the command.
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(),
                                     QStringLiteral("SECONDS"),
                                     QString::number(kCliDefaultTimeoutSeconds));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(timeout);
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "qel-cli: " << parser.errorText() << "\n";
        printUsage(err, commands);
        return 2;
    }
    if (parser.isSet(help)) {
        printUsage(out, commands);
        return 0;
    }
    if (parser.isSet(version)) {
        out << "qel-cli " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }
    bool timeoutOk = false;
    const int timeoutSeconds = parser.value(timeout).toInt(&timeoutOk);
    if (!timeoutOk || timeoutSeconds < 1) {
        err << "qel-cli: --timeout takes a number of seconds (1 or more)\n";
        return 2;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        printUsage(err, commands);
        return 2;
    }
    const QString name = args.takeFirst();
    const CliCommand *command = findCommand(commands, name);
    if (!command) {
        err << "qel-cli: unknown command '" << name << "'\n";
        printUsage(err, commands);
        return 2;
    }
    if (args.size() == 1 && isHelpOption(args.first())) {
        printCommandHelp(out, *command);
        return 0;
    }
    // A signal also ends an event loop the command waits in (the download's).
    QObject::connect(&terminationSignals, &TTerminationSignals::Received, app.get(),
                     [](int signal) { QCoreApplication::exit(128 + signal); });
    int status = 0;
    {
        // Projects on a server: a call without an answer for so long ends the command.
        TCliServerTimeout serverTimeout{std::chrono::seconds(timeoutSeconds)};
        status = command->run(args, out, err);
        if (TCliServerTimeout::Expired())
            status = kCliExitNoAnswer;
    }
    if (const int signal = TTerminationSignals::Pending()) {
        err << "interrupted\n";
        status = TTerminationSignals::ExitStatus(signal);
    }
    out.flush();
    err.flush();
    // Every project is closed by now; the engine gets a bounded time to end.
    if (!qelfb::ShutdownEngine())
        qelfb::EndProcessNow(status);
    return status;
}
