#pragma once

// How the connection layer calls the engine (FbApi.cpp, FbStatement.cpp): a status
// object per call, engine exceptions turned into EDatabaseError, calls on a connection
// reported to its watch. Nothing outside the connection layer includes it.

#include "project/ConnectionWatch.h"
#include "project/DatabaseError.h"
#include "project/EngineProcess.h"
#include "project/FbApi.h"

#include <firebird/Interface.h>

namespace qelfb::detail {

// One status object per call: errors come back as FbException, which the callers
// turn into EDatabaseError.
class Status
{
public:
    Status() : Raw(Master()->getStatus()), Wrapper(Raw) {}
    ~Status() { Raw->dispose(); }
    Firebird::ThrowStatusWrapper *operator&() { return &Wrapper; }

private:
    Firebird::IStatus *Raw;
    Firebird::ThrowStatusWrapper Wrapper;
};

// Throws `e` as EDatabaseError with the engine's text and error codes.
[[noreturn]] void Raise(const Firebird::FbException &e);

template <typename F> auto Call(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const Firebird::FbException &e) {
        Raise(e);
    }
}

// A call on a connection: reported to its watch, if it has one, while it waits.
template <typename F> auto CallOn(const Attachment &att, F &&f) -> decltype(f())
{
    const WatchedCall watched(att.Watch());
    try {
        return f();
    } catch (const Firebird::FbException &e) {
        Raise(e);
    }
}

// The engine loads on the first attachment: from then on the end of the process bounds
// its shutdown.
struct EngineUseNote
{
    ~EngineUseNote() { NoteEngineInUse(); }
};

} // namespace qelfb::detail
