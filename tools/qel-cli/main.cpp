// qel-cli: scriptable access to results, projects and the instrument.
#include "CliCommand.h"
#include "CliProject.h"
#include "EngineProcess.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#ifdef QEL_CLI_HAS_OUTPUT
#include <QApplication>
#endif

#include <cstring>
#include <memory>

#include <cstdio>

namespace {

std::vector<CliCommand> allCommands()
{
    std::vector<CliCommand> all;
    auto append = [&all](std::vector<CliCommand> more) {
        all.insert(all.end(), more.begin(), more.end());
    };
#ifdef QEL_CLI_HAS_MEASURE
    append(measureCommands());
#endif
#ifdef QEL_CLI_HAS_PROJECT
    append(projectCommands());
#endif
#ifdef QEL_CLI_HAS_IMPORT
    // Before the device commands: its "download PROJECT.fdb" hands "--images" on to theirs.
    append(importCommands());
#endif
#ifdef QEL_CLI_HAS_DEVICE
    append(deviceCommands());
#endif
#ifdef QEL_CLI_HAS_OUTPUT
    append(outputCommands());
#endif
    (void)append;
    return all;
}

void printUsage(QTextStream &err, const std::vector<CliCommand> &commands)
{
    err << "usage: qel-cli COMMAND [ARGS...]\n\ncommands:\n";
    for (const CliCommand &c : commands)
        err << "  " << c.usage << "\n";
    err.flush();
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
        if (argc > 1 && std::strcmp(argv[1], c.name) == 0)
            needsGui = c.needsGui;
    std::unique_ptr<QCoreApplication> app;
#ifdef QEL_CLI_HAS_OUTPUT
    if (needsGui) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qel-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help")) {
        printUsage(err, commands);
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    for (const CliCommand &c : commands) {
        if (name == QLatin1String(c.name)) {
            // A signal also ends an event loop the command waits in (the download's).
            QObject::connect(&terminationSignals, &TTerminationSignals::Received, app.get(),
                             [](int signal) { QCoreApplication::exit(128 + signal); });
            int status = c.run(args, out, err);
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
    }
    err << "qel-cli: unknown command '" << name << "'\n";
    printUsage(err, commands);
    return 2;
}
