#pragma once

// The only path to the instrument: libusb-1.0 with hot-plug callbacks. One TUsbLink
// is opened by the main window (UsbOpen at creation, UsbClose at close) and lent to
// the download and the screen snapshot; it holds at most one instrument at a time.
//
// Every operation answers with a 32-bit status: 0 is success, anything else is a
// link error that the caller shows as "Ошибка связи XXXXXXXX". Nothing here is
// retried and nothing here shows a message.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// The instrument's identity on the bus and its two bulk endpoints.
constexpr std::uint16_t kUsbVendorId = 0x03EB;
constexpr std::uint16_t kUsbProductId = 0x0020;
constexpr std::uint8_t kUsbEndpointOut = 0x02;
constexpr std::uint8_t kUsbEndpointIn = 0x81;
constexpr unsigned kUsbTransferTimeoutMs = 2000;
constexpr std::uint32_t kUsbMaxPayload = 60;

// Statuses of the link layer.
constexpr std::uint32_t kUsbStatusOk = 0;
// Our layer could not start (no hot-plug support, no event thread).
constexpr std::uint32_t kUsbStatusCannotStart = 0x20000000;
// A libusb error code e (negative) travels as kUsbStatusLibusbBase + (-e), so that
// no library status can be mistaken for the -1 of a download that had not ended.
constexpr std::uint32_t kUsbStatusLibusbBase = 0x60000000;

// The status of a libusb return code (0 stays 0).
constexpr std::uint32_t UsbStatusFromLibusb(int code)
{
    return code >= 0 ? 0u : kUsbStatusLibusbBase + std::uint32_t(-std::int64_t(code));
}

// A transaction or drain that ended early because the caller's stop request was set
// (the same value as a download whose worker had not ended).
constexpr std::uint32_t kUsbStatusStopped = 0xFFFFFFFFu;

// The statuses callers meet most often.
constexpr std::uint32_t kUsbStatusTimeout = UsbStatusFromLibusb(-7);  // LIBUSB_ERROR_TIMEOUT
constexpr std::uint32_t kUsbStatusNoDevice = UsbStatusFromLibusb(-4); // LIBUSB_ERROR_NO_DEVICE

// What the download and the snapshot need of a link; the libusb link below is the
// program's, other implementations exist only to measure the download without USB.
class TUsbTransport
{
public:
    virtual ~TUsbTransport() = default;

    // One command: a bulk write of the 4-byte little-endian code (plus at most 60
    // payload bytes), then, when replyLength is not 0, one bulk read of up to
    // replyLength bytes. The reply buffer is zeroed before the read, so bytes a short
    // reply did not fill are 0, never stale. `transferred`, when given, receives the
    // number of reply bytes read. Each transfer ends within 2000 ms. When `stop` is
    // given and set once the request is written, the reply is not waited for and the
    // status is kUsbStatusStopped.
    virtual std::uint32_t UsbTransaction(std::uint32_t command, const void *payload,
                                         std::uint32_t payloadLength, void *reply,
                                         std::uint32_t replyLength,
                                         std::uint32_t *transferred = nullptr,
                                         const std::atomic<bool> *stop = nullptr) = 0;

    // Reads and throws away whatever the instrument still has queued on its reply
    // endpoint (an answer that came after its time-out), so it cannot be taken as
    // the answer to the next command. Ends within a few seconds at most, and after
    // the read under way once `stop` (when given) is set.
    virtual void DrainReplies(const std::atomic<bool> *stop = nullptr) { (void)stop; }
};

class TUsbLink final : public TUsbTransport
{
public:
    TUsbLink();
    ~TUsbLink() override; // closes the link
    TUsbLink(const TUsbLink &) = delete;
    TUsbLink &operator=(const TUsbLink &) = delete;

    // Starts libusb and its event thread and registers for the instrument's arrival
    // and departure; an instrument already present is reported as arriving. Returns
    // 0, kUsbStatusCannotStart, or a libusb status. On failure the link stays closed.
    // Calling it on an open link does nothing and returns 0.
    std::uint32_t UsbOpen();

    // Releases the instrument, stops the event thread and libusb. Safe to call on a
    // closed link and more than once.
    void UsbClose();

    // True while an instrument is held.
    bool IsDeviceAttached() const;
    // The instruments on the bus that the link has taken note of, the one it holds
    // included (it holds at most one; another waits until that one leaves).
    int InstrumentsPresent() const;

    std::uint32_t UsbTransaction(std::uint32_t command, const void *payload,
                                 std::uint32_t payloadLength, void *reply,
                                 std::uint32_t replyLength, std::uint32_t *transferred = nullptr,
                                 const std::atomic<bool> *stop = nullptr) override;

    void DrainReplies(const std::atomic<bool> *stop = nullptr) override;

private:
    struct Held;
    struct Present
    {
        libusb_device *device;
        bool refused; // could not be opened or claimed; not tried again
    };

    struct Callbacks;
    friend struct Callbacks;
    void OnHotplug(libusb_device *device, bool arrived);
    void EventLoop();
    void ProcessArrivalsAndDepartures();
    void TakeFirstPresent();
    std::shared_ptr<Held> CurrentDevice() const;
    std::uint32_t BulkRead(const Held &device, void *buffer, std::uint32_t length,
                           unsigned timeoutMs, std::uint32_t *transferred);

    libusb_context *m_context = nullptr;
    int m_hotplugHandle = 0;
    bool m_hotplugRegistered = false;
    std::thread m_eventThread;
    std::atomic<bool> m_stopEvents{false};

    mutable std::mutex m_mutex;                              // guards everything below
    std::vector<std::pair<libusb_device *, bool>> m_pending; // (device, arrived)
    std::vector<Present> m_present;
    std::shared_ptr<Held> m_held;
    std::atomic<bool> m_attached{false};
    bool m_unsettled = false; // an answer may still be on its way
};
