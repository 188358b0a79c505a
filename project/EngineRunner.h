#pragma once

// How the data module has the engine's work of a project on a server done. By
// default it is done at once on the calling thread (qel-cli, the tests). The main
// window gives a runner of its own that does the work on another thread while the
// window keeps painting and says what it waits for (app/ServerWaitUnit.h).
//
// The work a runner gets does only the engine's work. It reads the data sets at most,
// through const references (a save posts an edit before it hands its work over), and
// the data module applies the outcome on its own thread once Run() has returned. The
// data sets check that they change and notify their views on their own thread only
// (TCachedDataSet::AssertOwnThread, in builds with assertions), and the ThreadSanitizer
// build runs the tests of the server worker (`make test`).

#include <QString>

#include <functional>
#include <memory>

namespace qelfb {
class ConnectionWatch;
}

class TEngineRunner
{
public:
    virtual ~TEngineRunner() = default;

    // Does `work` and returns when it has ended, throwing what it threw. `watch` is
    // the connection's (to see how long it has waited, and to end it). `abandonable`
    // work owns everything it touches (a connection being made): the runner may stop
    // waiting for it when it has ended the connection, and must then throw
    // EConnectionLost itself; other work is always waited for (ending the connection
    // makes its call fail at once).
    // `server` names the server for messages.
    virtual void Run(const std::function<void()> &work,
                     const std::shared_ptr<qelfb::ConnectionWatch> &watch, const QString &server,
                     bool abandonable) = 0;
};
