#include "device/DownloadUnit.h"

#include "device/DeviceProtocol.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>

#include <new>
#include <vector>

namespace {

// The download's commands on the link. Every reply must hold the bytes that are read
// (`needed`, all of them unless less is given): a half-filled buffer would otherwise be
// stored as if the instrument had sent it. The stop request is looked at before the
// request and again before the reply is waited for.
class TDownloadCommand
{
public:
    TDownloadCommand(TUsbTransport &link, const std::atomic<bool> &stop) : Link(link), Stop(stop) {}

    std::uint32_t operator()(std::uint32_t code, void *reply, std::uint32_t length,
                             std::uint32_t needed) const
    {
        if (Stop.load())
            return kDownloadStatusNotEnded;
        std::uint32_t got = 0;
        const std::uint32_t r = Link.UsbTransaction(code, nullptr, 0, reply, length, &got, &Stop);
        if (r == kUsbStatusStopped)
            return kDownloadStatusNotEnded;
        if (r != 0)
            return r;
        return got < needed ? kStatusShortReply : 0;
    }

private:
    TUsbTransport &Link;
    const std::atomic<bool> &Stop;
};

// Commands 1 and 2: `info` of the instrument, once its name and data version are
// those of the instrument this program reads and its counts are within bounds.
// Returns 0 or what is wrong.
std::uint32_t ReadDeviceInfo(const TDownloadCommand &command, TDeviceInfo &info)
{
    std::uint8_t infoBytes[kDeviceInfoSize] = {};
    std::uint32_t r = command(GetDeviceInfo, infoBytes, sizeof infoBytes, kDeviceInfoReadSize);
    if (r != 0)
        return r;
    info = DecodeDeviceInfo(infoBytes);
    if (info.NameLength > kMaxNameLength)
        return kStatusCountOutOfBounds;

    std::string name;
    if (info.NameLength != 0) {
        std::vector<std::uint8_t> nameBytes(info.NameLength);
        r = command(GetDeviceName, nameBytes.data(), info.NameLength, info.NameLength);
        if (r != 0)
            return r;
        name = DecodeDeviceName(nameBytes);
    }
    r = CheckDeviceIdentity(name, info.DataVersion);
    if (r != 0)
        return r;
    return CheckDeviceInfoBounds(info);
}

// Commands 4 and 5: the next result, appended to `results`. `samples` holds the raw
// samples (reused from one result to the next; it only grows). Returns 0 or what is
// wrong.
std::uint32_t ReadNextResult(const TDownloadCommand &command, std::vector<std::uint8_t> &samples,
                             TArrayOfMsrResult &results)
{
    std::uint8_t headerBytes[kResultHeaderSize];
    std::uint32_t r = command(GetResultHeader, headerBytes, sizeof headerBytes, sizeof headerBytes);
    if (r != 0)
        return r;
    const TResultHeader header = DecodeResultHeader(headerBytes);
    r = CheckHeaderBounds(header);
    if (r != 0)
        return r;
    const std::uint32_t sampleBytes = 2 * header.SampleCount;
    if (samples.size() < sampleBytes)
        samples.resize(sampleBytes);
    r = command(GetResultSamples, samples.data(), sampleBytes, sampleBytes);
    if (r != 0)
        return r;
    results.emplace_back();
    ConvertResult(header, std::span(samples.data(), sampleBytes), results.back());
    return 0;
}

} // namespace

std::uint32_t RunDownloadSequence(TUsbTransport &link, TArrayOfMsrResult &results,
                                  const std::atomic<bool> &stop,
                                  const std::function<void(int)> &progress)
{
    results.clear();
    // A reply that came after its time-out in an earlier download must not be read
    // as the answer to this one's first command.
    link.DrainReplies(&stop);

    const TDownloadCommand command(link, stop);
    TDeviceInfo info;
    std::uint32_t r = ReadDeviceInfo(command, info);
    if (r != 0)
        return r;
    if (info.ResultCount == 0)
        return 0;

    results.reserve(info.ResultCount);
    r = command(StartResultRead, nullptr, 0, 0);
    if (r != 0)
        return r;

    std::vector<std::uint8_t> samples;
    int last = -1;
    for (std::uint32_t i = 0; i < info.ResultCount; ++i) {
        const int percent = int(std::uint64_t(i) * 100 / info.ResultCount);
        if (percent != last && progress)
            progress(percent);
        last = percent;
        r = ReadNextResult(command, samples, results);
        if (r != 0)
            return r;
    }
    return 0;
}

TDownloadThread::TDownloadThread(TUsbTransport &link, TArrayOfMsrResult &results, QObject *parent)
    : QThread(parent), m_link(link), m_results(results)
{}

TDownloadThread::~TDownloadThread()
{
    RequestStop();
    wait();
}

void TDownloadThread::RequestStop()
{
    m_stop = true;
}

void TDownloadThread::run()
{
    std::uint32_t r;
    try {
        r = RunDownloadSequence(m_link, m_results, m_stop, [this](int percent) {
            emit DownloadMessage(ProgressCode, quint32(percent));
        });
    } catch (const std::bad_alloc &) {
        r = kStatusOutOfMemory;
    }
    // A failure of the transfer that was under way when the user cancelled is the
    // worker's own status and is reported as such; only a sequence that ended
    // because of the stop request gives kDownloadStatusNotEnded.
    // A stopped worker has nobody left to tell.
    if (r == 0)
        emit DownloadMessage(SuccessCode, 0);
    else if (r != kDownloadStatusNotEnded)
        emit DownloadMessage(FailureCode, r);
    m_status = r;
}

TDownloadSession::TDownloadSession(TUsbTransport &link, QObject *parent)
    : QObject(parent), m_link(link)
{}

TDownloadSession::~TDownloadSession()
{
    EndDownload();
}

void TDownloadSession::RunDownloadThread(TArrayOfMsrResult &results)
{
    if (m_thread)
        return;
    results.clear();
    m_results = &results;
    m_statusValue = kDownloadStatusNotEnded;
    m_thread = std::make_unique<TDownloadThread>(m_link, results);
    connect(m_thread.get(), &TDownloadThread::DownloadMessage, this,
            &TDownloadSession::HandleMessage, Qt::QueuedConnection);
    m_thread->start();
}

void TDownloadSession::HandleMessage(int code, quint32 param)
{
    if (m_closed)
        return;
    switch (code) {
    case TDownloadThread::ProgressCode:
        m_gauge = int(std::min<quint32>(param, 100));
        emit GaugeChanged(m_gauge);
        break;
    case TDownloadThread::SuccessCode:
        m_success = true;
        Close();
        break;
    case TDownloadThread::FailureCode:
        m_success = false;
        Close();
        break;
    default:
        break;
    }
}

void TDownloadSession::Cancel()
{
    if (m_closed)
        return;
    if (m_thread)
        m_thread->RequestStop();
    Close();
}

bool TDownloadSession::WaitForWorker(int ms)
{
    return !m_thread || m_thread->wait(QDeadlineTimer(ms));
}

void TDownloadSession::Close()
{
    m_closed = true;
    emit Closed();
}

void TDownloadSession::EndDownload()
{
    if (!m_thread)
        return;
    m_thread->RequestStop();
    if (!m_thread->wait(kDownloadEndWaitMs)) {
        // Cannot happen while every transfer keeps its time-out and the worker looks
        // at its stop request around each transfer; it still writes into the
        // caller's array, so it must end before we go on.
        qWarning("download worker did not stop within %d ms", kDownloadEndWaitMs);
        m_thread->wait();
        m_statusValue = kDownloadStatusNotEnded;
    } else {
        m_statusValue = m_thread->Status();
    }
    m_thread.reset();
    // Unless the download succeeded for the user, nothing of it may be read: neither
    // what a failed worker had read so far, nor the results of a worker that
    // succeeded just after the window closed. Their memory goes back too.
    if (!m_success && m_results)
        *m_results = TArrayOfMsrResult();
    m_results = nullptr;
}

std::uint32_t RunDownload(TUsbTransport &link, TArrayOfMsrResult &results,
                          const std::function<void(int)> &progress)
{
    TDownloadSession session(link);
    QEventLoop loop;
    QObject::connect(&session, &TDownloadSession::Closed, &loop, &QEventLoop::quit);
    if (progress)
        QObject::connect(&session, &TDownloadSession::GaugeChanged, &loop, progress);
    session.RunDownloadThread(results);
    loop.exec();
    session.EndDownload();
    if (!session.Success())
        return session.Status() == 0 ? kDownloadStatusNotEnded : session.Status();
    return 0;
}

std::uint32_t ReadScreenImage(TUsbTransport &link, std::vector<std::uint8_t> &image)
{
    image.assign(kScreenImageSize, 0);
    link.DrainReplies();
    return link.UsbTransaction(GetScreenImage, nullptr, 0, image.data(), kScreenImageSize);
}

QString DownloadErrorText(std::uint32_t status)
{
    return QStringLiteral("Ошибка связи ") +
           QStringLiteral("%1").arg(status, 8, 16, QLatin1Char('0')).toUpper();
}
