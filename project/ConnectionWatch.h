#pragma once

// How long a connection to a server has been waiting for an answer, and a way to end
// it from another thread. The connection layer (FbApi.h) reports each call to the
// engine here; a watchdog (qel-cli's time-out, the window's wait) reads Waiting() and
// may call Abort(), which closes the client's end of the connection at once (the
// engine's cancel with the abort option), so that the blocked call returns with a
// network error even when the server never answers. A connection still being made
// has no handle yet: it is closed as soon as it arrives, and the attach fails.

#include <firebird/Interface.h>

#include <chrono>
#include <mutex>

namespace qelfb {

class ConnectionWatch
{
public:
    ConnectionWatch() = default;
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // How long the connection has been without an answer: the time since the last call
    // began or ended, while one is in progress; zero when none is.
    std::chrono::milliseconds Waiting() const;
    bool Busy() const;

    // Any thread: ends the connection now, and one whose making began before this
    // call when it arrives. True when a connection was there to abort.
    bool Abort();
    // How many times Abort() was called.
    int Aborts() const;

    // What the connection waits for, for the one who watches it.
    enum TActivity
    {
        Working,
        WaitingForLock, // a save waits for another client's save
        Committing,     // a save's commit is on its way: its outcome is unknown until answered
    };
    TActivity Activity() const;
    class TActivityScope
    {
    public:
        TActivityScope(ConnectionWatch &watch, TActivity activity);
        ~TActivityScope();
        TActivityScope(const TActivityScope &) = delete;
        TActivityScope &operator=(const TActivityScope &) = delete;

    private:
        ConnectionWatch &Watch;
        TActivity Before;
    };

    // --- for the connection layer
    void Enter();
    void Leave();
    // Taken when a connection begins to be made, and given to Hold() once it is.
    int Generation() const { return Aborts(); }
    // The connection made: kept (with a reference of its own) so that Abort() can end
    // it. False when Abort() came since `generation` was taken: the handle is ended.
    bool Hold(Firebird::IAttachment *handle, int generation);
    void Forget(Firebird::IAttachment *handle);

private:
    mutable std::mutex Mutex;
    int Depth = 0;
    std::chrono::steady_clock::time_point Since;
    Firebird::IAttachment *Current = nullptr;
    int AbortCount = 0;
    TActivity Doing = Working;
};

// Marks one call to the engine on `watch` (which may be null).
class WatchedCall
{
public:
    explicit WatchedCall(ConnectionWatch *watch) : Watch(watch)
    {
        if (Watch)
            Watch->Enter();
    }
    ~WatchedCall()
    {
        if (Watch)
            Watch->Leave();
    }
    WatchedCall(const WatchedCall &) = delete;
    WatchedCall &operator=(const WatchedCall &) = delete;

private:
    ConnectionWatch *Watch;
};

} // namespace qelfb
