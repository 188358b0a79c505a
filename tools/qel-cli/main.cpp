// qel-cli: scriptable access to results, projects and the instrument.
#include "project/EngineProcess.h"
#include "project/TerminationSignals.h"
#include "tools/qel-cli/CliCommand.h"
#include "tools/qel-cli/CliProject.h"

#include "QelVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>
#include <memory>

namespace {

std::vector<TCliCommand> AllCommands()
{
    std::vector<TCliCommand> all;
    for (std::vector<TCliCommand> more :
         {MeasureCommands(), ProjectCommands(), DeviceCommands(), ImportCommands(),
          OutputCommands(), SeriesCommands(), JournalCommands()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

const TCliCommand *FindCommand(const std::vector<TCliCommand> &commands, const QString &name)
{
    for (const TCliCommand &c : commands)
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

// Synopses in one column, summaries lined up in the next.
void PrintForms(QTextStream &stream, const std::vector<TCliForm> &forms, qsizetype width)
{
    for (const TCliForm &f : forms)
        stream << "  " << QString::fromUtf8(f.Synopsis).leftJustified(width + 2)
               << QString::fromUtf8(f.Summary) << "\n";
}

void PrintUsage(QTextStream &stream, const std::vector<TCliCommand> &commands)
{
    qsizetype width = 0;
    for (const TCliCommand &c : commands)
        for (const TCliForm &f : c.Forms)
            width = qMax(width, qsizetype(std::strlen(f.Synopsis)));
    stream << "usage: qel-cli [--timeout SECONDS] [--allow-plain] [--operator NAME] COMMAND "
              "[ARGS...]\n"
              "       qel-cli COMMAND --help\n"
              "       qel-cli --help | --version\n\n"
              "--timeout SECONDS  projects on a server: a call without an answer for so long\n"
              "                   (default 120) ends the connection and the command with\n"
              "                   exit status 5\n"
              "--allow-plain      projects on a server: also connect to a server that cannot\n"
              "                   encrypt the connection or offers only the legacy login\n"
              "                   (password and data then cross the network readable)\n"
              "--operator NAME    who works, as the change journal of a project records each\n"
              "                   change (default: $QEL_OPERATOR, else the account's name)\n"
              "\ncommands:\n";
    for (const TCliCommand &c : commands)
        PrintForms(stream, c.Forms, width);
    stream.flush();
}

void PrintCommandHelp(QTextStream &stream, const TCliCommand &command)
{
    const char *prefix = "usage: ";
    for (const TCliForm &f : command.Forms) {
        stream << prefix << "qel-cli " << f.Synopsis << "\n";
        prefix = "       ";
    }
    stream << "\n";
    for (const TCliForm &f : command.Forms)
        stream << QString::fromUtf8(f.Summary) << "\n";
    stream << QString::fromUtf8(command.Details);
    stream.flush();
}

// Qt's GUI start asks for the runtime folder, and says on stderr that XDG_RUNTIME_DIR is
// not set when qel-cli runs outside a desktop session (cron, a root shell); it then uses
// a folder of its own, and nothing is wrong. A command that succeeds says nothing on
// stderr, so that one message is dropped; every other goes on as before.
QtMessageHandler &PreviousMessageHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

void DropRuntimeDirNotice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (QtMessageHandler previous = PreviousMessageHandler())
        previous(type, context, text);
}

bool IsHelpOption(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

// qel-cli's own options, before the command; everything from the command on belongs
// to the command.
struct TMainOptions
{
    const QCommandLineOption Help{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    const QCommandLineOption Version{QStringList{QStringLiteral("v"), QStringLiteral("version")}};
    const QCommandLineOption Timeout{QStringLiteral("timeout"), QString(),
                                     QStringLiteral("SECONDS"),
                                     QString::number(kCliDefaultTimeoutSeconds)};
    const QCommandLineOption AllowPlain{QStringLiteral("allow-plain")};
    const QCommandLineOption Operator{QStringLiteral("operator"), QString(),
                                      QStringLiteral("NAME")};

    explicit TMainOptions(QCommandLineParser &parser)
    {
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
        parser.addOptions({Help, Version, Timeout, AllowPlain, Operator});
    }
};

// Whether the command the arguments name draws (and needs a QApplication), read the
// way main() reads them below, before any application exists: the options may come
// first. Only the options and the command's name count, which are plain ASCII.
bool NeedsGui(int argc, char *argv[], const std::vector<TCliCommand> &commands)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    QCommandLineParser parser;
    const TMainOptions options(parser);
    if (!parser.parse(arguments) || parser.isSet(options.Help) || parser.isSet(options.Version))
        return false;
    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return false;
    const TCliCommand *command = FindCommand(commands, args.takeFirst());
    return command && command->NeedsGui && !(args.size() == 1 && IsHelpOption(args.first()));
}

// The application the command runs under, named: a QApplication for a command that
// draws (offscreen unless a platform is set), else a QCoreApplication.
std::unique_ptr<QCoreApplication> MakeApplication(int &argc, char *argv[],
                                                  const std::vector<TCliCommand> &commands)
{
    std::unique_ptr<QCoreApplication> app;
    if (NeedsGui(argc, argv, commands)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("qel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QEL_VERSION_STRING));
    return app;
}

// What the command line asks for: a command to run, with its arguments and the
// server options; or, without one, the exit status to end with (the usage, the version
// or a command's help printed, or what was wrong said).
struct TInvocation
{
    const TCliCommand *Command = nullptr;
    QStringList Args; // the command's
    std::chrono::seconds Timeout{kCliDefaultTimeoutSeconds};
    bool AllowPlain = false;
    QString Operator; // as the change journal records the changes; empty: the account's
    int ExitStatus = 0;
};

TInvocation EndWith(int status)
{
    TInvocation invocation;
    invocation.ExitStatus = status;
    return invocation;
}

TInvocation ReadCommandLine(const std::vector<TCliCommand> &commands, QTextStream &out,
                            QTextStream &err)
{
    QCommandLineParser parser;
    const TMainOptions options(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "qel-cli: " << parser.errorText() << "\n";
        PrintUsage(err, commands);
        return EndWith(kCliExitUsage);
    }
    if (parser.isSet(options.Help)) {
        PrintUsage(out, commands);
        return EndWith(0);
    }
    if (parser.isSet(options.Version)) {
        out << "qel-cli " << QCoreApplication::applicationVersion() << "\n";
        return EndWith(0);
    }
    bool timeoutOk = false;
    const int timeoutSeconds = parser.value(options.Timeout).toInt(&timeoutOk);
    if (!timeoutOk || timeoutSeconds < 1) {
        err << "qel-cli: --timeout takes a number of seconds (1 or more)\n";
        return EndWith(kCliExitUsage);
    }
    // The operator as given, else from the environment (a wrapper script, a session of
    // its own per person); else the account's, looked up when a project is opened.
    QString operatorName = qEnvironmentVariable("QEL_OPERATOR").trimmed();
    if (parser.isSet(options.Operator)) {
        operatorName = parser.value(options.Operator).trimmed();
        if (operatorName.isEmpty()) {
            err << "qel-cli: --operator takes a name\n";
            return EndWith(kCliExitUsage);
        }
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        PrintUsage(err, commands);
        return EndWith(kCliExitUsage);
    }
    const QString name = args.takeFirst();
    const TCliCommand *command = FindCommand(commands, name);
    if (!command) {
        err << "qel-cli: unknown command '" << name << "'\n";
        PrintUsage(err, commands);
        return EndWith(kCliExitUsage);
    }
    if (args.size() == 1 && IsHelpOption(args.first())) {
        PrintCommandHelp(out, *command);
        return EndWith(0);
    }
    TInvocation invocation;
    invocation.Command = command;
    invocation.Args = args;
    invocation.Timeout = std::chrono::seconds(timeoutSeconds);
    invocation.AllowPlain = parser.isSet(options.AllowPlain);
    invocation.Operator = operatorName;
    return invocation;
}

// Runs the command; its exit status, or that of a call without an answer or of a signal.
int RunCommand(const TInvocation &invocation, QTextStream &out, QTextStream &err)
{
    int status = 0;
    SetCliOperator(invocation.Operator);
    {
        // Projects on a server: a call without an answer for so long ends the command.
        TCliServerTimeout serverTimeout{invocation.Timeout, invocation.Command->Saves,
                                        invocation.AllowPlain};
        status = invocation.Command->Run(invocation.Args, out, err);
        if (TCliServerTimeout::Expired())
            status = kCliExitNoAnswer;
    }
    if (const int signal = TTerminationSignals::Pending()) {
        err << "qel-cli " << invocation.Command->Name << ": interrupted\n";
        status = TTerminationSignals::ExitStatus(signal);
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all: a signal stops a command at its next safe point; one that does not
    // come back in time is ended all the same.
    TTerminationSignals terminationSignals;
    terminationSignals.SetWatchdog(std::chrono::seconds(10));
    const std::vector<TCliCommand> commands = AllCommands();
    PreviousMessageHandler() = qInstallMessageHandler(DropRuntimeDirNotice);
    const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv, commands);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const TInvocation invocation = ReadCommandLine(commands, out, err);
    if (!invocation.Command)
        return invocation.ExitStatus;
    // A signal also ends an event loop the command waits in (the download's).
    QObject::connect(&terminationSignals, &TTerminationSignals::Received, app.get(),
                     [](int signal) { QCoreApplication::exit(128 + signal); });
    const int status = RunCommand(invocation, out, err);
    out.flush();
    err.flush();
    // Every project is closed by now; the engine gets a bounded time to end.
    if (!qelfb::ShutdownEngine())
        qelfb::EndProcessNow(status);
    return status;
}
