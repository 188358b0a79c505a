#include "project/EngineProcess.h"

#include <QByteArray>
#include <QList>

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
#include <langinfo.h>
#include <locale.h>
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
// Set once lockDirectory holds the whole path: a timeout's thread may end the process
// (EndProcessNow) while the main thread is still writing it, and must not take a part
// of the path (a parent folder) for the directory to remove.
std::atomic<bool> lockDirectoryMade{false};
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

void RemoveLockDirectory()
{
    if (lockDirectoryMade.load(std::memory_order_acquire))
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

// Where the lock directory may go, in order: the user's runtime directory, the
// temporary directory the user asked for, then the system's. A place that is missing or
// not the user's to write is passed over for the next one.
QList<QByteArray> LockBases()
{
    QList<QByteArray> bases;
    for (const QByteArray &place : {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"),
                                    QByteArray("/tmp"), QByteArray("/var/tmp")}) {
        QByteArray base = place;
        while (base.size() > 1 && base.endsWith('/'))
            base.chop(1);
        if (!base.isEmpty() && !bases.contains(base))
            bases.append(base);
    }
    return bases;
}

// The engine asks before it shuts down on a signal; the program says no while it owns
// the signals, so its connections survive until the program closes them itself.
int ConfirmShutdown(const int reason, const int, void *)
{
    return reason == fb_shutrsn_signal && programOwnsSignals.load() ? 1 : 0;
}

// The engine converts file names from the character set of the process's locale
// (LC_CTYPE) to its own UTF-8, and fails on any name outside ASCII under the C locale
// (a root shell on a minimal system, a service, a cron job). The program's names are
// UTF-8 whatever the locale, so the process's LC_CTYPE says UTF-8 too: the user's
// language with UTF-8 where that locale exists, else C.UTF-8. Only the character type
// changes; numbers, dates and messages keep the user's settings.
void UseUtf8FileNames()
{
    const char *codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0))
        return;
    QByteArray language = setlocale(LC_CTYPE, nullptr); // "ru_RU.KOI8-R", "C", "POSIX"
    for (const char stop : {'.', '@'})
        if (const qsizetype at = language.indexOf(stop); at >= 0)
            language.truncate(at);
    if (language != "C" && language != "POSIX" && setlocale(LC_CTYPE, language + ".UTF-8"))
        return;
    setlocale(LC_CTYPE, "C.UTF-8");
}

void Prepare()
{
    UseUtf8FileNames();
    const QList<QByteArray> bases = LockBases();
    QByteArray made;
    int lastError = 0;
    for (const QByteArray &base : bases) {
        RemoveOrphans(base);
        QByteArray pattern =
            base + '/' + kLockPrefix + QByteArray::number(qint64(getpid())) + ".XXXXXX";
        if (size_t(pattern.size()) < sizeof lockDirectory && mkdtemp(pattern.data())) {
            made = pattern;
            break;
        }
        lastError = errno;
    }
    if (!made.isEmpty()) {
        std::memcpy(lockDirectory, made.constData(), size_t(made.size()) + 1);
        lockDirectoryMade.store(true, std::memory_order_release);
        // An inherited value (a parent process's directory) is replaced on purpose:
        // sharing it is what this directory is there to avoid.
        qputenv("FIREBIRD_LOCK", made);
        std::atexit(&RemoveLockDirectory);
    } else {
        // The engine's shared directory is all that is left.
        std::fprintf(stderr, "qel: cannot make a lock directory in %s: %s\n",
                     bases.join(", ").constData(), std::strerror(lastError));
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
    RemoveLockDirectory();
    _exit(status);
}

} // namespace qelfb
