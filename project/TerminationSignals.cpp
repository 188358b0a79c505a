/*
 * Installs handlers for SIGINT, SIGTERM and SIGHUP that only write the signal's number as one byte
 * into a pipe, and runs Watch on a thread that reads the first such byte and passes it on. The
 * pipe ends, the pending number and the earlier handlers live at namespace scope, because a
 * handler can reach no object. The constructor makes the pipe and starts the reader before
 * installing the handlers. The destructor puts the old handlers back, then wakes and joins the
 * reader before closing the pipe.
 */
#include "project/TerminationSignals.h"

#include "project/EngineProcess.h"

#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler needs is the process's, as signals are.
int pipeRead = -1;
int pipeWrite = -1;
std::atomic<int> pending{0};
struct sigaction previous[std::size(kSignals)];

void OnSignal(int signal)
{
    // A handler may interrupt code that is about to read errno, and write may change errno, so it
    // is saved here and put back afterwards.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(pipeWrite, &byte, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject *parent) : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("qel: pipe");
        return;
    }
    pipeRead = fds[0];
    pipeWrite = fds[1];
    // With a non-blocking write end, a full pipe makes the handler's write fail instead of
    // blocking inside the handler.
    fcntl(pipeWrite, F_SETFL, O_NONBLOCK);
    pending = 0;
    qelfb::SetProgramOwnsSignals(true);
    Reader = std::thread(&TTerminationSignals::Watch, this);
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &previous[i]);
}

TTerminationSignals::~TTerminationSignals()
{
    // A negative write end means pipe2 failed, so no handler or thread was set up and there is
    // nothing to undo.
    if (pipeWrite < 0)
        return;
    // The handlers are restored first, so that no signal can write into the pipe while it is being
    // closed.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &previous[i], nullptr);
    qelfb::SetProgramOwnsSignals(false);
    {
        std::lock_guard lock(Mutex);
        Stop = true;
    }
    // Setting Stop ends a watchdog wait, and the zero byte below ends a read that is still
    // blocked.
    Stopping.notify_all();
    const unsigned char wake = 0;
    [[maybe_unused]] const ssize_t n = write(pipeWrite, &wake, 1);
    Reader.join();
    close(pipeRead);
    close(pipeWrite);
    pipeRead = pipeWrite = -1;
}

int TTerminationSignals::Pending()
{
    return pending.load();
}

void TTerminationSignals::Watch()
{
    int first = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(pipeRead, &byte, 1);
        // A read interrupted by a signal is retried; end of file, an error or the destructor's
        // zero byte ends the thread without reporting anything.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 0)
            return;
        first = byte;
        break;
    }
    pending = first;
    // The call is queued to this object's thread, so Received runs there and not on the reader.
    QMetaObject::invokeMethod(
        this, [this, first] { emit Received(first); }, Qt::QueuedConnection);
    std::unique_lock lock(Mutex);
    if (Watchdog.count() <= 0) {
        Stopping.wait(lock, [this] { return Stop; });
        return;
    }
    // The wait returns false only when the limit passed without Stop. For example, with 5000 ms
    // and SIGTERM (15), the process ends with status 143.
    if (!Stopping.wait_for(lock, Watchdog, [this] { return Stop; })) {
        std::fprintf(stderr, "qel: not ended %lld ms after signal %d; ending now\n",
                     static_cast<long long>(Watchdog.count()), first);
        qelfb::EndProcessNow(ExitStatus(first));
    }
}
