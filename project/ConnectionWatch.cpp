/*
 * Keeps, under one mutex, the number of engine calls in progress, when the last call began or
 * ended, the attachment being watched and how many aborts were asked for. The connection layer
 * brackets each call with Enter and Leave, and passes each new attachment to Hold along with the
 * generation it took before connecting. Any thread may read Waiting or call Abort.
 */
#include "project/ConnectionWatch.h"

#include "project/FbApi.h"

#include <ibase.h>

#include <utility>

namespace qelfb {

namespace {

void AbortHandle(Firebird::IAttachment *handle)
{
    // Any error from the cancel stays in the wrapper and is ignored; the status comes from the
    // master, so it is disposed here.
    Firebird::IStatus *status = Master()->getStatus();
    Firebird::CheckStatusWrapper wrapper(status);
    handle->cancelOperation(&wrapper, fb_cancel_abort);
    status->dispose();
}

} // namespace

ConnectionWatch::~ConnectionWatch()
{
    if (Current)
        Current->release();
}

std::chrono::milliseconds ConnectionWatch::Waiting() const
{
    std::lock_guard lock(Mutex);
    if (Depth == 0)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 Since);
}

bool ConnectionWatch::Busy() const
{
    std::lock_guard lock(Mutex);
    return Depth > 0;
}

bool ConnectionWatch::Abort()
{
    std::lock_guard lock(Mutex);
    // Counted even when no handle is held, so that a connect already under way sees a changed
    // generation in Hold.
    ++AbortCount;
    if (!Current)
        return false;
    AbortHandle(Current);
    return true;
}

int ConnectionWatch::Aborts() const
{
    std::lock_guard lock(Mutex);
    return AbortCount;
}

void ConnectionWatch::Enter()
{
    std::lock_guard lock(Mutex);
    ++Depth;
    Since = std::chrono::steady_clock::now();
}

void ConnectionWatch::Leave()
{
    std::lock_guard lock(Mutex);
    --Depth;
    Since = std::chrono::steady_clock::now();
}

ConnectionWatch::TActivity ConnectionWatch::Activity() const
{
    std::lock_guard lock(Mutex);
    return Doing;
}

ConnectionWatch::TActivityScope::TActivityScope(ConnectionWatch &watch, TActivity activity)
    : Watch(watch)
{
    std::lock_guard lock(Watch.Mutex);
    Before = std::exchange(Watch.Doing, activity);
}

ConnectionWatch::TActivityScope::~TActivityScope()
{
    std::lock_guard lock(Watch.Mutex);
    Watch.Doing = Before;
}

bool ConnectionWatch::Hold(Firebird::IAttachment *handle, int generation)
{
    std::lock_guard lock(Mutex);
    // Say generation 2 was taken, then Abort raised AbortCount to 3: the new handle is cancelled
    // and not kept.
    if (AbortCount != generation) {
        AbortHandle(handle);
        return false;
    }
    if (Current)
        Current->release();
    handle->addRef();
    Current = handle;
    return true;
}

void ConnectionWatch::Forget(Firebird::IAttachment *handle)
{
    std::lock_guard lock(Mutex);
    // Any other handle stays held, so closing an older attachment cannot drop the current one.
    if (Current && Current == handle) {
        Current->release();
        Current = nullptr;
    }
}

} // namespace qelfb
