#pragma once

// The program's own handling of SIGINT, SIGTERM and SIGHUP (what a terminal, a service
// manager or the end of a desktop session sends). The handler only writes the signal's
// number into a pipe; a thread of this object reads it, keeps it for Pending() and
// hands it to the owner's thread as Received(), so the program ends in its own order
// (for the window: through the event loop). The embedded engine is told to leave its
// connections alone meanwhile. After the first signal, an optional watchdog ends the
// process with 128 + the signal's number if the orderly end has not come in time.
//
// One instance at a time, owned by main().

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TTerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TTerminationSignals(QObject *parent = nullptr);
    // Restores the handlers found at construction.
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals &) = delete;
    TTerminationSignals &operator=(const TTerminationSignals &) = delete;

    // The first signal received, 0 while none has come. Safe from any thread.
    static int Pending();
    // The exit status that reports a signal: 128 + its number.
    static int ExitStatus(int signal) { return 128 + signal; }

    // After the first signal, the process ends with ExitStatus() when it is still
    // running `limit` later (0: never). Set before signals can come.
    void SetWatchdog(std::chrono::milliseconds limit) { Watchdog = limit; }

signals:
    // Once, for the first signal, on the thread that made this object.
    void Received(int signal);

private:
    void Watch();

    std::chrono::milliseconds Watchdog{0};
    std::thread Reader;
    std::mutex Mutex;
    std::condition_variable Stopping;
    bool Stop = false;
};
