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

#include <memory>
#include <vector>

namespace {

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One direction of one connection: bytes read from `From` wait in `Buffer` until
// `To` takes them.
struct TDirection
{
    int From = -1;
    int To = -1;
    bool FromClient = false;
    std::vector<char> Buffer;
    std::size_t Sent = 0;
    bool Eof = false; // `From` closed its sending side
    bool Pending() const { return Sent < Buffer.size(); }
};

struct TConnection
{
    int Client = -1;
    int Server = -1;
    TDirection Up, Down;
    bool Closed = false;
    ~TConnection()
    {
        if (Client >= 0)
            close(Client);
        if (Server >= 0)
            close(Server);
    }
};

} // namespace

TFreezingForwarder::TFreezingForwarder(std::uint16_t targetPort) : TargetPort(targetPort)
{}

TFreezingForwarder::~TFreezingForwarder()
{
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
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(ListenFd, 64) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        LastError = std::strerror(errno);
        return false;
    }
    SetNonBlocking(ListenFd);
    ListenPort = ntohs(addr.sin_port);
    Thread = std::thread([this] { Run(); });
    return true;
}

void TFreezingForwarder::Wake()
{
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
    FreezeAt = -1;
    {
        std::lock_guard lock(HoldMutex);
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
    FreezeAt = ClientByteCount.load() + bytes;
    Wake();
}

void TFreezingForwarder::DropAll()
{
    DropRequested = true;
    Wake();
}

void TFreezingForwarder::Run()
{
    std::vector<std::unique_ptr<TConnection>> connections;
    std::vector<pollfd> fds;
    // What each poll entry stands for: -1 the wake pipe, -2 the listening socket,
    // else 2 * connection + (0 client side, 1 server side).
    std::vector<int> what;
    while (!Stopping) {
        if (DropRequested.exchange(false))
            connections.clear();
        const bool frozen = IsFrozen.load();
        const bool held = HoldingAnswers.load();
        fds.clear();
        what.clear();
        fds.push_back({WakeFds[0], POLLIN, 0});
        what.push_back(-1);
        fds.push_back({ListenFd, POLLIN, 0});
        what.push_back(-2);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            TConnection &c = *connections[i];
            if (frozen)
                continue; // nothing moves; the sockets stay open
            short client = 0, server = 0;
            if (!c.Up.Pending() && !c.Up.Eof)
                client |= POLLIN;
            if (c.Down.Pending() && !held)
                client |= POLLOUT;
            if (!c.Down.Pending() && !c.Down.Eof && !held)
                server |= POLLIN;
            if (c.Up.Pending())
                server |= POLLOUT;
            fds.push_back({c.Client, client, 0});
            what.push_back(int(2 * i));
            fds.push_back({c.Server, server, 0});
            what.push_back(int(2 * i + 1));
        }
        if (poll(fds.data(), fds.size(), 1000) < 0) {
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
                    if (server < 0 ||
                        connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                        if (server >= 0)
                            close(server);
                        close(client);
                        continue;
                    }
                    const int one = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    SetNonBlocking(client);
                    SetNonBlocking(server);
                    auto c = std::make_unique<TConnection>();
                    c->Client = client;
                    c->Server = server;
                    c->Up = {client, server, true, {}, 0, false};
                    c->Down = {server, client, false, {}, 0, false};
                    connections.push_back(std::move(c));
                    ++AcceptedCount;
                }
                continue;
            }
            TConnection &c = *connections[std::size_t(what[k] / 2)];
            const bool clientSide = what[k] % 2 == 0;
            TDirection &in = clientSide ? c.Up : c.Down;
            TDirection &out = clientSide ? c.Down : c.Up;
            if ((rev & (POLLIN | POLLHUP | POLLERR)) && !in.Pending() && !in.Eof &&
                !IsFrozen.load() && !(HoldingAnswers.load() && !in.FromClient)) {
                std::size_t want = 64 * 1024;
                if (in.FromClient) {
                    const std::int64_t at = FreezeAt.load();
                    if (at >= 0) {
                        const std::int64_t left = at - ClientByteCount.load();
                        if (left <= 0) {
                            IsFrozen = true;
                            continue;
                        }
                        want = std::min<std::size_t>(want, std::size_t(left));
                    }
                }
                in.Buffer.resize(want);
                const ssize_t n = read(in.From, in.Buffer.data(), want);
                if (n > 0) {
                    in.Buffer.resize(std::size_t(n));
                    in.Sent = 0;
                    if (in.FromClient) {
                        ClientByteCount += n;
                        std::lock_guard lock(HoldMutex);
                        if (HoldCondition && HoldCondition()) {
                            HoldingAnswers = true;
                            HoldCondition = nullptr;
                        }
                        const std::int64_t at = FreezeAt.load();
                        if (at >= 0 && ClientByteCount.load() >= at) {
                            // Pass these bytes on, then nothing more.
                            const ssize_t w = write(in.To, in.Buffer.data(), in.Buffer.size());
                            if (w > 0)
                                in.Sent = std::size_t(w);
                            IsFrozen = true;
                            FreezeAt = -1;
                        }
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    in.Buffer.clear();
                    in.Eof = true;
                    shutdown(in.To, SHUT_WR);
                    if (n < 0)
                        c.Closed = true;
                }
            }
            if ((rev & POLLOUT) && out.Pending() && !IsFrozen.load() &&
                !(HoldingAnswers.load() && !out.FromClient)) {
                const ssize_t w =
                    write(out.To, out.Buffer.data() + out.Sent, out.Buffer.size() - out.Sent);
                if (w > 0)
                    out.Sent += std::size_t(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    c.Closed = true;
            }
            if ((rev & POLLERR) || (c.Up.Eof && c.Down.Eof && !c.Up.Pending() && !c.Down.Pending()))
                c.Closed = true;
        }
        std::erase_if(connections, [](const std::unique_ptr<TConnection> &c) { return c->Closed; });
    }
}
