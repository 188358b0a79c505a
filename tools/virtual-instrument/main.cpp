// qel-virtual-instrument SCENARIO.json -- COMMAND [ARGS...]
//
// Runs COMMAND with an emulated instrument attached, so the program's real libusb
// code talks to it, and exits with COMMAND's exit status.
#include "tools/virtual-instrument/Scenario.h"
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Runs inside a signal handler, so it only writes one byte to the pipe and ignores the result; the
// handlers are installed only after pipe succeeded, so the write end is open.
void OnTerminatingSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

int Usage()
{
    std::fprintf(stderr, "usage: qel-virtual-instrument SCENARIO.json -- COMMAND [ARGS...]\n");
    return 2;
}

// The emulation works only under umockdev's preload; start this program again with it.
int RerunUnderPreload(char **argv)
{
    // The marker is set just before the re-exec, so seeing it here means this process already came
    // from RerunUnderPreload and the preload still did not take effect; stopping avoids an endless
    // exec loop.
    if (std::getenv("QEL_VIRTUAL_INSTRUMENT_RERUN")) {
        std::fprintf(stderr, "qel-virtual-instrument: the umockdev preload did not take effect\n");
        return 2;
    }
    std::string preload;
#ifdef QEL_PRELOAD_FIRST
    preload = QEL_PRELOAD_FIRST;
    preload += ':';
#endif
    // The order is the optional first library, then umockdev's preload, then whatever LD_PRELOAD
    // already held, which is kept rather than replaced.
    preload += "libumockdev-preload.so.0";
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("QEL_VIRTUAL_INSTRUMENT_RERUN", "1", 1);
    // Restarts this same program with the unchanged argv and the new environment; execv returns
    // only on failure.
    execv("/proc/self/exe", argv);
    std::perror("qel-virtual-instrument: cannot run itself again");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int separator = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            separator = i;
            break;
        }
    // The scenario must be argv[1], "--" exactly argv[2], and a command must follow: "tool s.json
    // -- ls" gives separator 2 and 3 < argc 4, so it passes.
    if (separator != 2 || separator + 1 >= argc)
        return Usage();

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qel-virtual-instrument: cannot read %s: %s\n", argv[1],
                     qPrintable(file.errorString()));
        return 2;
    }
    QString error;
    // Parsed before any re-exec, so a bad scenario is reported once without restarting.
    const std::optional<TScenario> scenario = ParseScenario(file.readAll(), error);
    if (!scenario) {
        std::fprintf(stderr, "qel-virtual-instrument: %s: %s\n", argv[1], qPrintable(error));
        return 2;
    }

    if (!TVirtualUsbBus::InMockEnvironment())
        return RerunUnderPreload(argv);
    // Cleared so the command started below does not inherit the marker.
    unsetenv("QEL_VIRTUAL_INSTRUMENT_RERUN");

    QCoreApplication app(argc, argv);
    TVirtualUsbBus bus;
    if (!bus.IsValid()) {
        std::fprintf(stderr, "qel-virtual-instrument: cannot create the umockdev test bed\n");
        return 2;
    }
    TVirtualInstrument instrument(bus, *scenario);
    instrument.Start();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The command must not outlive its instrument, whatever ends this program.
    child.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Asked to stop: end the command first, then pull the instrument out cleanly.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    // If pipe fails, no handlers are installed: the signals keep their default action, and
    // PR_SET_PDEATHSIG still ends the command.
    if (pipe(g_signalPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &child,
                         [&child] { child.terminate(); });
        std::signal(SIGTERM, &OnTerminatingSignal);
        std::signal(SIGINT, &OnTerminatingSignal);
        std::signal(SIGHUP, &OnTerminatingSignal);
    }
    QStringList args;
    // Arguments start after the command name, which is argv[separator + 1].
    for (int i = separator + 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    int status = 0;
    QObject::connect(&child, &QProcess::finished, &app,
                     [&](int exitCode, QProcess::ExitStatus exitStatus) {
                         // Like a shell: 128 + the signal that ended the command.
                         status = exitStatus == QProcess::NormalExit ? exitCode : 128 + exitCode;
                         app.quit();
                     });
    child.start(QString::fromLocal8Bit(argv[separator + 1]), args);
    // A timeout of -1 waits without limit; 127 is the exit status a shell uses for a command it
    // cannot run.
    if (!child.waitForStarted(-1)) {
        std::fprintf(stderr, "qel-virtual-instrument: cannot run %s: %s\n", argv[separator + 1],
                     qPrintable(child.errorString()));
        return 127;
    }
    // Returns once the finished handler has set status and quit; the instrument and bus are
    // destroyed after this function returns.
    app.exec();
    return status;
}
