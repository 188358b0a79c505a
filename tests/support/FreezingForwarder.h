#pragma once

// A TCP forwarder on 127.0.0.1 that stands between a client and a server, for tests
// of what a client does when the network stops answering. Every connection accepted
// on Port() is forwarded to the target port. Freeze() stops forwarding in both
// directions while every connection stays open (what a cut cable or a dead Wi-Fi
// looks like to the client: no answer, no reset); Resume() goes on where it stopped,
// nothing lost. The forwarding runs on a thread of its own, so the test's own thread
// may block in the client meanwhile.
//
// SetDelay() makes it a distant network: every chunk read from either side is held
// that long before it goes on, in order, as a server some way off answers. RoundTrips()
// counts the turns of the conversation: chunks from a client that follow one from its
// server, on any connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TFreezingForwarder
{
public:
    explicit TFreezingForwarder(std::uint16_t targetPort);
    ~TFreezingForwarder(); // closes every connection and stops the thread
    TFreezingForwarder(const TFreezingForwarder &) = delete;
    TFreezingForwarder &operator=(const TFreezingForwarder &) = delete;

    // Listens on a free port of 127.0.0.1. False with Error() when it cannot.
    bool Start();
    std::uint16_t Port() const { return ListenPort; }
    std::string Error() const { return LastError; }

    void Freeze();
    void Resume();
    bool Frozen() const { return IsFrozen.load(); }
    // Freezes by itself once `bytes` more bytes have gone from clients to the server
    // (a point inside a long save, reached the same way on every run).
    void FreezeAfterClientBytes(std::int64_t bytes);
    // The same counted in bytes from the server to clients (a point inside a long read,
    // whose requests are few and small).
    void FreezeAfterServerBytes(std::int64_t bytes);
    // From the first bytes a client sends while `condition` holds (asked on the
    // forwarding thread as they come), the server's answers are held back while
    // clients' bytes still reach it: that request (a commit) is carried out, and its
    // answer is lost on the way. Resume() lets them go and forgets the condition.
    void HoldAnswersWhen(std::function<bool()> condition);
    bool AnswersHeld() const { return HoldingAnswers.load(); }

    // Closes every connection at once (a server that went away with a reset).
    void DropAll();

    // Holds every chunk `ms` milliseconds in each direction from now on (0: none).
    void SetDelay(int ms);
    std::int64_t RoundTrips() const { return RoundTripCount.load(); }

    // Connections accepted so far, and bytes forwarded from clients to the server.
    int Accepted() const { return AcceptedCount.load(); }
    std::int64_t ClientBytes() const { return ClientByteCount.load(); }
    std::int64_t ServerBytes() const { return ServerByteCount.load(); }

private:
    void Run();
    void Wake();

    const std::uint16_t TargetPort;
    std::uint16_t ListenPort = 0;
    int ListenFd = -1;
    int WakeFds[2] = {-1, -1};
    std::string LastError;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> IsFrozen{false};
    std::atomic<bool> DropRequested{false};
    std::atomic<std::int64_t> FreezeAt{-1};
    std::mutex HoldMutex;
    std::function<bool()> HoldCondition;
    std::atomic<bool> HoldingAnswers{false};
    std::atomic<int> AcceptedCount{0};
    std::atomic<std::int64_t> ClientByteCount{0};
    std::atomic<std::int64_t> FreezeAtServer{-1};
    std::atomic<std::int64_t> ServerByteCount{0};
    std::atomic<int> DelayMs{0};
    std::atomic<std::int64_t> RoundTripCount{0};
};
