/*
 * Relays bytes between each client accepted on a loopback port and its own new connection to the
 * target port, on one thread running a poll loop, holding each direction's bytes as timed chunks.
 * The public calls only set atomics (the hold condition under HoldMutex) and write a byte to the
 * wake pipe, so Run rebuilds its poll set and sees the change. Each pass asks for reading only
 * where a direction may take more, and for writing only where its front chunk is due. Byte counts,
 * freeze thresholds and the hold condition are checked right after each read, so automatic freezes
 * fall on chunk boundaries. Start must succeed before the thread exists, and the destructor joins
 * it before closing the descriptors it polls.
 */
#include "tests/support/FreezingForwarder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace {

void SetNonBlocking(int fd)
{
    // Keeps the other flags; with O_NONBLOCK a read, write or accept that cannot proceed returns
    // EAGAIN instead of stalling the only forwarding thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

using Clock = std::chrono::steady_clock;

// Bytes read from one side at one time, and when they may go on.
struct TChunk
{
    std::vector<char> Bytes;
    // Read time plus the DelayMs of that moment, so a later SetDelay changes only chunks read
    // after it; with no delay the chunk is due at once.
    Clock::time_point Due;
};

// One direction of one connection: chunks read from `From` wait in `Queue` until they
// are due and `To` takes them.
struct TDirection
{
    int From = -1;
    int To = -1;
    bool FromClient = false;
    std::deque<TChunk> Queue;
    std::size_t Sent = 0;   // of the first chunk
    std::size_t Queued = 0; // bytes in the queue
    bool Eof = false;       // `From` closed its sending side
    bool ShutDown = false;  // ... and `To` was told so
    bool Pending() const { return !Queue.empty(); }
    bool Due(Clock::time_point now) const { return Pending() && Queue.front().Due <= now; }
    // Writes what is due (everything: `all`) until `To` takes no more; false on an error.
    bool Flush(Clock::time_point now, bool all)
    {
        // A partial write leaves Sent inside the front chunk and stops: for a 100-byte chunk
        // taking 60, Sent is 60 and the next call sends bytes 60 to 99.
        while (Pending() && (all || Queue.front().Due <= now)) {
            TChunk &c = Queue.front();
            const ssize_t w = write(To, c.Bytes.data() + Sent, c.Bytes.size() - Sent);
            // EAGAIN and EINTR mean try later; any other error returns false, which the caller
            // turns into closing the connection.
            if (w < 0)
                return errno == EAGAIN || errno == EINTR;
            Sent += std::size_t(w);
            if (Sent < c.Bytes.size())
                return true;
            // Queued drops only when a whole chunk leaves, so it stays the sum of the queued
            // chunks' sizes that reading is checked against.
            Queued -= c.Bytes.size();
            Queue.pop_front();
            Sent = 0;
        }
        return true;
    }
};

// Owns both sockets: erasing or clearing a connection closes them, which is how DropAll and Closed
// end connections.
struct TConnection
{
    int Client = -1;
    int Server = -1;
    TDirection Up, Down;
    bool Closed = false;
    bool ServerSpoke = false; // the last chunk read came from the server
    ~TConnection()
    {
        if (Client >= 0)
            close(Client);
        if (Server >= 0)
            close(Server);
    }
};

// With a delay the forwarder reads on while chunks wait, up to this much per direction.
constexpr std::size_t kMaxQueued = 4 << 20;

} // namespace

// Only records the target; nothing listens until Start.
TFreezingForwarder::TFreezingForwarder(std::uint16_t targetPort) : TargetPort(targetPort)
{}

TFreezingForwarder::~TFreezingForwarder()
{
    // Stopping is set before the wake so the woken loop sees it; the join comes before closing
    // ListenFd and the pipe, which the thread still polls.
    Stopping = true;
    Wake();
    if (Thread.joinable())
        Thread.join();
    if (ListenFd >= 0)
        close(ListenFd);
    for (int fd : WakeFds)
        if (fd >= 0)
            close(fd);
}

bool TFreezingForwarder::Start()
{
    // Port 0 lets the kernel choose a free port, read back into addr by getsockname.
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Any failing step records strerror(errno) and returns without a thread; descriptors already
    // opened are closed by the destructor.
    if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(ListenFd, 64) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        LastError = std::strerror(errno);
        return false;
    }
    // Lets the accept loop in Run take every waiting connection and stop at EAGAIN.
    SetNonBlocking(ListenFd);
    ListenPort = ntohs(addr.sin_port);
    // Started last, so Run finds ListenFd, WakeFds and ListenPort already set.
    Thread = std::thread([this] { Run(); });
    return true;
}

void TFreezingForwarder::Wake()
{
    // Does nothing before Start or when pipe2 failed. The write may fail on a full pipe, but then
    // a wake byte is already waiting, so its result is ignored.
    if (WakeFds[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(WakeFds[1], &c, 1);
    }
}

void TFreezingForwarder::Freeze()
{
    IsFrozen = true;
    Wake();
}

void TFreezingForwarder::Resume()
{
    // Thresholds and the condition are cleared before IsFrozen, so the loop does not freeze again
    // at once on an old threshold.
    FreezeAt = -1;
    FreezeAtServer = -1;
    {
        std::lock_guard lock(HoldMutex);
        // Under HoldMutex because Run calls the condition under the same lock.
        HoldCondition = nullptr;
    }
    HoldingAnswers = false;
    IsFrozen = false;
    Wake();
}

void TFreezingForwarder::HoldAnswersWhen(std::function<bool()> condition)
{
    std::lock_guard lock(HoldMutex);
    HoldCondition = std::move(condition);
}

void TFreezingForwarder::FreezeAfterClientBytes(std::int64_t bytes)
{
    // Relative to what is counted now: with 1000 bytes counted and `bytes` 500, the freeze comes
    // at 1500.
    FreezeAt = ClientByteCount.load() + bytes;
    Wake();
}

void TFreezingForwarder::FreezeAfterServerBytes(std::int64_t bytes)
{
    FreezeAtServer = ServerByteCount.load() + bytes;
    Wake();
}

void TFreezingForwarder::DropAll()
{
    DropRequested = true;
    Wake();
}

void TFreezingForwarder::SetDelay(int ms)
{
    // Negative values become 0, which means no delay.
    DelayMs = std::max(ms, 0);
    Wake();
}

void TFreezingForwarder::Run()
{
    // Only this thread touches the connections; poll entries refer to them by index.
    std::vector<std::unique_ptr<TConnection>> connections;
    std::vector<pollfd> fds;
    // What each poll entry stands for: -1 the wake pipe, -2 the listening socket,
    // else 2 * connection + (0 client side, 1 server side).
    std::vector<int> what;
    while (!Stopping) {
        if (DropRequested.exchange(false))
            connections.clear();
        // A snapshot for building the poll set; the event handling rereads IsFrozen, since Freeze
        // may come during poll.
        const bool frozen = IsFrozen.load();
        const bool delayed = DelayMs.load() > 0;
        const Clock::time_point now = Clock::now();
        // Until the next held chunk is due (at most a second, so Stopping is seen).
        Clock::duration wait = std::chrono::seconds(1);
        // Answers held back (HoldAnswersWhen): nothing moves from the server to the client.
        const bool held = HoldingAnswers.load();
        fds.clear();
        what.clear();
        fds.push_back({WakeFds[0], POLLIN, 0});
        what.push_back(-1);
        fds.push_back({ListenFd, POLLIN, 0});
        what.push_back(-2);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            TConnection &c = *connections[i];
            // A frozen connection gets no poll entries at all, so none of its events wake the
            // loop.
            if (frozen)
                continue; // nothing moves; the sockets stay open
            // Without a delay a chunk is read only when the one before has gone on, as
            // FreezeAfterClientBytes counts on.
            auto reads = [&](const TDirection &d) {
                // With a delay reading goes on up to kMaxQueued; without one, only once the queue
                // is empty, so the FreezeAt cut lands exactly.
                return !d.Eof && (delayed ? d.Queued < kMaxQueued : !d.Pending());
            };
            // The poll timeout shrinks to the earliest front chunk not yet due: one due in 37 ms
            // gives 37.
            for (const TDirection *d : {&c.Up, &c.Down})
                if (d->Pending() && !d->Due(now))
                    wait = std::min(wait, d->Queue.front().Due - now);
            short client = 0, server = 0;
            if (reads(c.Up))
                client |= POLLIN;
            // Holding answers stops both reading the server and writing to the client.
            if (c.Down.Due(now) && !held)
                client |= POLLOUT;
            if (reads(c.Down) && !held)
                server |= POLLIN;
            if (c.Up.Due(now))
                server |= POLLOUT;
            fds.push_back({c.Client, client, 0});
            what.push_back(int(2 * i));
            fds.push_back({c.Server, server, 0});
            what.push_back(int(2 * i + 1));
        }
        // Rounded up, so a chunk 0.4 ms from due gives a 1 ms poll instead of a 0 ms one that
        // would spin.
        const int timeout = int(
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()))
                .count());
        // EINTR retries; any other error leaves Run, and the connections vector's end closes every
        // connection.
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            const short rev = fds[k].revents;
            if (!rev)
                continue;
            if (what[k] == -1) {
                char drain[64];
                // Drained fully so the next poll does not return at once; the wake's only effect
                // is a rebuilt poll set.
                while (read(WakeFds[0], drain, sizeof drain) > 0) {
                }
                continue;
            }
            if (what[k] == -2) {
                for (;;) {
                    const int client = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0)
                        break;
                    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    addr.sin_port = htons(TargetPort);
                    // The connect blocks, as the socket is not yet non-blocking; on failure the
                    // client is closed at once and sees its connection end.
                    if (server < 0 ||
                        connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                        if (server >= 0)
                            close(server);
                        close(client);
                        continue;
                    }
                    const int one = 1;
                    // Disables Nagle's algorithm so small chunks leave when flushed, keeping the
                    // timing the queue sets.
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    SetNonBlocking(client);
                    SetNonBlocking(server);
                    auto c = std::make_unique<TConnection>();
                    c->Client = client;
                    c->Server = server;
                    c->Up.From = c->Down.To = client;
                    c->Up.To = c->Down.From = server;
                    c->Up.FromClient = true;
                    connections.push_back(std::move(c));
                    ++AcceptedCount;
                }
                continue;
            }
            // Half the entry is the connection index, the parity its side: entry 5 is connection
            // 2's server side.
            TConnection &c = *connections[std::size_t(what[k] / 2)];
            const bool clientSide = what[k] % 2 == 0;
            TDirection &in = clientSide ? c.Up : c.Down;
            TDirection &out = clientSide ? c.Down : c.Up;
            // POLLHUP and POLLERR also lead to a read so end or error is found; freeze and hold
            // are rechecked live since poll was built.
            if ((rev & (POLLIN | POLLHUP | POLLERR)) && (fds[k].events & POLLIN) && !in.Eof &&
                !IsFrozen.load() && !(HoldingAnswers.load() && !in.FromClient)) {
                // At most 64 KiB per read; FreezeAt cuts it: with FreezeAt 1500 and 1200 counted,
                // at most 300 are read.
                std::size_t want = 64 * 1024;
                if (in.FromClient) {
                    const std::int64_t at = FreezeAt.load();
                    if (at >= 0) {
                        const std::int64_t left = at - ClientByteCount.load();
                        // The threshold is already reached: freeze without reading.
                        if (left <= 0) {
                            IsFrozen = true;
                            continue;
                        }
                        want = std::min<std::size_t>(want, std::size_t(left));
                    }
                }
                std::vector<char> bytes(want);
                const ssize_t n = read(in.From, bytes.data(), want);
                if (n > 0) {
                    bytes.resize(std::size_t(n));
                    in.Queued += bytes.size();
                    in.Queue.push_back({std::move(bytes),
                                        Clock::now() + std::chrono::milliseconds(DelayMs.load())});
                    // A client chunk after a server chunk on this connection counts as one turn.
                    if (in.FromClient && c.ServerSpoke)
                        ++RoundTripCount;
                    c.ServerSpoke = !in.FromClient;
                    if (in.FromClient) {
                        ClientByteCount += n;
                        std::lock_guard lock(HoldMutex);
                        // Asked once per client chunk; once true it is dropped, so holding starts
                        // only once until the next HoldAnswersWhen.
                        if (HoldCondition && HoldCondition()) {
                            HoldingAnswers = true;
                            HoldCondition = nullptr;
                        }
                        const std::int64_t at = FreezeAt.load();
                        if (at >= 0 && ClientByteCount.load() >= at) {
                            // Pass these bytes on, then nothing more.
                            in.Flush(Clock::now(), true);
                            IsFrozen = true;
                            FreezeAt = -1;
                        }
                    } else {
                        ServerByteCount += n;
                        const std::int64_t at = FreezeAtServer.load();
                        if (at >= 0 && ServerByteCount.load() >= at) {
                            // Pass these bytes on, then nothing more.
                            in.Flush(Clock::now(), true);
                            IsFrozen = true;
                            FreezeAtServer = -1;
                        }
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // Zero bytes is the peer's half-close; other errors also end reading, and
                    // close the whole connection.
                    in.Eof = true;
                    if (n < 0)
                        c.Closed = true;
                }
            }
            // Only due chunks are written, not while frozen and not toward the client while
            // answers are held.
            if ((rev & POLLOUT) && !IsFrozen.load() &&
                !(HoldingAnswers.load() && !out.FromClient) && !out.Flush(Clock::now(), false))
                c.Closed = true;
            if (rev & POLLERR)
                c.Closed = true;
        }
        for (auto &c : connections) {
            // A side that closed its sending half is told on once all it sent has gone.
            for (TDirection *d : {&c->Up, &c->Down})
                if (d->Eof && !d->Pending() && !d->ShutDown) {
                    // Passes the half-close on only after every queued byte went, so the peer sees
                    // the end after the data.
                    shutdown(d->To, SHUT_WR);
                    d->ShutDown = true;
                }
            if (c->Up.ShutDown && c->Down.ShutDown)
                c->Closed = true;
        }
        // Erased after the event pass so the indices in `what` stay valid during it; erasing
        // closes the sockets.
        std::erase_if(connections, [](const std::unique_ptr<TConnection> &c) { return c->Closed; });
    }
}
