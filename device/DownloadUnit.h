#pragma once

// Reading every result held in the instrument, on a worker thread of its own.
//
// TDownloadThread runs the command sequence and reports to its owner only through
// queued signals (1 progress, 2 success, 3 failure). TDownloadSession is everything
// the download window does, without widgets: it starts the worker, follows its
// messages, lets the user cancel, and ends the download with the worker's status.
// The window (app/import/DownloadForm) and the headless RunDownload() are thin layers
// over it.

#include "device/USB.h"
#include "measure/MsrResult.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Status of a download whose worker had not ended (or was cancelled): -1.
constexpr std::uint32_t kDownloadStatusNotEnded = 0xFFFFFFFFu;

// How long the end of a download waits for the worker. Every transfer ends within
// its 2000 ms time-out, and the worker looks at its stop request before each request,
// between a request and its reply, and between the reads of the initial drain, so a
// cancel waits for at most the one transfer under way.
constexpr int kDownloadEndWaitMs = 2500;

// The whole command sequence on `link`: drain stale replies, identity test (commands 1
// and 2; of command 1's reply only bytes 0..15 must arrive), command 3, then commands 4
// and 5 for each result, converted into `results` (cleared first). `progress` gets each new integer
// percentage 0..99 before a result is read. Returns 0, a link status, kStatusWrongDevice,
// kStatusCountOutOfBounds, kStatusShortReply, or kDownloadStatusNotEnded when `stop` was set. On
// any non-zero return `results` holds nothing meaningful.
std::uint32_t RunDownloadSequence(TUsbTransport &link, TArrayOfMsrResult &results,
                                  const std::atomic<bool> &stop,
                                  const std::function<void(int)> &progress);

class TDownloadThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int ProgressCode = 1;
    static constexpr int SuccessCode = 2;
    static constexpr int FailureCode = 3;

    // `link` and `results` must outlive the thread; `results` belongs to the caller
    // and may be read only after a successful end.
    TDownloadThread(TUsbTransport &link, TArrayOfMsrResult &results, QObject *parent = nullptr);
    ~TDownloadThread() override; // asks the worker to stop and waits for it

    // Asks the worker to stop at its next transfer boundary.
    void RequestStop();

    // kDownloadStatusNotEnded until the sequence has ended, then its status.
    std::uint32_t Status() const { return m_status.load(); }

signals:
    // (ProgressCode, percentage), (SuccessCode, 0) or (FailureCode, status). Connect
    // with a queued connection: it is emitted on the worker thread.
    void DownloadMessage(int code, quint32 param);

protected:
    void run() override;

private:
    TUsbTransport &m_link;
    TArrayOfMsrResult &m_results;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint32_t> m_status{kDownloadStatusNotEnded};
};

class TDownloadSession : public QObject
{
    Q_OBJECT

public:
    explicit TDownloadSession(TUsbTransport &link, QObject *parent = nullptr);
    ~TDownloadSession() override; // ends the download if the caller did not

    // Starts the worker on `results` (emptied). Call once.
    void RunDownloadThread(TArrayOfMsrResult &results);

    // The window's reaction to one worker message; messages after the session was
    // closed (by its end or by Cancel) are ignored.
    void HandleMessage(int code, quint32 param);

    // The user gave up: the session closes now; the worker is stopped by EndDownload.
    void Cancel();
    // Waits up to `ms` for the worker to end by itself, neither stopping it nor handling
    // its messages (they stay queued); true once it has ended.
    bool WaitForWorker(int ms);

    // Stops the worker, waits for it (at most kDownloadEndWaitMs in practice) and
    // takes its status. Call after the session has closed, before reading Success
    // and Status; safe to call more than once.
    void EndDownload();

    bool IsClosed() const { return m_closed; }
    bool Success() const { return m_success; }
    std::uint32_t Status() const { return m_statusValue; }
    int Gauge() const { return m_gauge; }

signals:
    void GaugeChanged(int percent); // 0..100
    void Closed();                  // by the worker's end or by Cancel

private:
    void Close();

    TUsbTransport &m_link;
    std::unique_ptr<TDownloadThread> m_thread;
    TArrayOfMsrResult *m_results = nullptr; // the caller's array, while the worker fills it
    bool m_closed = false;
    bool m_success = false;
    std::uint32_t m_statusValue = kDownloadStatusNotEnded;
    int m_gauge = 0;
};

// A whole download without a window: runs the same worker and session in a local
// event loop until the worker ends. `progress` sees the gauge values. Returns the
// status (0 = success; `results` is then filled).
std::uint32_t RunDownload(TUsbTransport &link, TArrayOfMsrResult &results,
                          const std::function<void(int)> &progress = {});

// Command 6 alone: the instrument's display into `image` (sized to the screen image,
// zeroed first). A reply left over from an earlier command is drained before, so it
// is never drawn as the picture. Returns the transaction's status.
std::uint32_t ReadScreenImage(TUsbTransport &link, std::vector<std::uint8_t> &image);

// "Ошибка связи " and the status as 8 upper-case hexadecimal digits.
QString DownloadErrorText(std::uint32_t status);
