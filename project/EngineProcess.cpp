#include "project/EngineProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelfb {

namespace {

constexpr char kLockPrefix[] = "qel-firebird.";

// The state below belongs to the process, not to any object in it: the environment
// variable, the engine and the signals are the process's.
std::once_flag prepareOnce;
std::once_flag inUseOnce;
char lockDirectory[4096] = {}; // written once, read at exit without allocating
std::atomic<bool> programOwnsSignals{false};
std::atomic<bool> shutdownDone{false};

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void RemoveTree(const char *path)
{
    if (path[0] != '\0')
        nftw(path, &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveLockDirectoryAtExit()
{
    RemoveTree(lockDirectory);
}

// Directories of processes that are gone (killed, or ended by _exit before the clean-up).
void RemoveOrphans(const QByteArray &base)
{
    DIR *dir = opendir(base.constData());
    if (!dir)
        return;
    const uid_t me = getuid();
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, kLockPrefix, sizeof kLockPrefix - 1) != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name + sizeof kLockPrefix - 1, &end, 10);
        if (pid <= 0 || !end || *end != '.')
            continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // alive, or not ours to judge
        const QByteArray path = base + '/' + name;
        struct stat st;
        if (lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me)
            RemoveTree(path.constData());
    }
    closedir(dir);
}

QByteArray LockBase()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && access(runtime.constData(), W_OK | X_OK) == 0)
        return runtime;
    return QFile::encodeName(QDir::tempPath());
}

// The engine asks before it shuts down on a signal; the program says no while it owns
// the signals, so its connections survive until the program closes them itself.
int ConfirmShutdown(const int reason, const int, void *)
{
    return reason == fb_shutrsn_signal && programOwnsSignals.load() ? 1 : 0;
}

void Prepare()
{
    const QByteArray base = LockBase();
    RemoveOrphans(base);
    QByteArray pattern =
        base + '/' + kLockPrefix + QByteArray::number(qint64(getpid())) + ".XXXXXX";
    if (mkdtemp(pattern.data()) && size_t(pattern.size()) < sizeof lockDirectory) {
        std::memcpy(lockDirectory, pattern.constData(), size_t(pattern.size()) + 1);
        // An inherited value (a parent process's directory) is replaced on purpose:
        // sharing it is what this directory is there to avoid.
        qputenv("FIREBIRD_LOCK", pattern);
        std::atexit(&RemoveLockDirectoryAtExit);
    } else {
        std::fprintf(stderr, "qel: cannot make a lock directory in %s: %s\n", base.constData(),
                     std::strerror(errno));
    }
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, &ConfirmShutdown, fb_shut_confirmation, nullptr);
}

void ShutdownAtExit()
{
    if (!ShutdownEngine())
        EndProcessNow(EXIT_FAILURE);
}

} // namespace

void PrepareEngineProcess()
{
    std::call_once(prepareOnce, &Prepare);
}

void NoteEngineInUse()
{
    // Registered after the engine has loaded, so it runs before the engine's own exit
    // handlers and bounds them.
    std::call_once(inUseOnce, [] { std::atexit(&ShutdownAtExit); });
}

bool ShutdownEngine(std::chrono::milliseconds limit)
{
    if (shutdownDone.exchange(true))
        return true;
    struct State
    {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
    };
    auto state = std::make_shared<State>();
    const unsigned engineWait = unsigned(std::max<long long>(limit.count() - 500, 0));
    std::thread worker([state, engineWait] {
        fb_shutdown(engineWait, fb_shutrsn_app_stopped);
        std::lock_guard lock(state->Mutex);
        state->Finished = true;
        state->Done.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(state->Mutex);
        finished = state->Done.wait_for(lock, limit, [&] { return state->Finished; });
    }
    if (finished) {
        // Gone before the process ends: nothing of it is left running at exit.
        worker.join();
        return true;
    }
    worker.detach();
    std::fprintf(stderr, "qel: the database engine did not shut down within %lld ms; ending now\n",
                 static_cast<long long>(limit.count()));
    return false;
}

void SetProgramOwnsSignals(bool owns)
{
    programOwnsSignals = owns;
}

void EndProcessNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    RemoveTree(lockDirectory);
    _exit(status);
}

} // namespace qelfb
