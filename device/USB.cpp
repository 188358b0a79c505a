#include "device/USB.h"

#include <QtGlobal>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

struct TUsbLink::Held
{
    libusb_device *device = nullptr;
    libusb_device_handle *handle = nullptr;

    ~Held()
    {
        // The last user of a departed instrument closes it, on whatever thread that
        // is, but never while the link's mutex is held: libusb_close waits for the
        // event lock, and the event thread's callbacks take the mutex.
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        libusb_unref_device(device);
    }
};

struct TUsbLink::Callbacks
{
    static int Hotplug(libusb_context *, libusb_device *device, libusb_hotplug_event event,
                       void *userData)
    {
        static_cast<TUsbLink *>(userData)->OnHotplug(device,
                                                     event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0;
    }
};

TUsbLink::TUsbLink() = default;

TUsbLink::~TUsbLink()
{
    UsbClose();
}

std::uint32_t TUsbLink::UsbOpen()
{
    if (m_context)
        return kUsbStatusOk;
    int rc = libusb_init(&m_context);
    if (rc < 0) {
        m_context = nullptr;
        return UsbStatusFromLibusb(rc);
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        UsbClose();
        return kUsbStatusCannotStart;
    }
    // With ENUMERATE an instrument already present is reported right here, on this
    // thread, before the event thread exists.
    rc = libusb_hotplug_register_callback(m_context,
                                          libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                               LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                          LIBUSB_HOTPLUG_ENUMERATE, kUsbVendorId, kUsbProductId,
                                          LIBUSB_HOTPLUG_MATCH_ANY, &TUsbLink::Callbacks::Hotplug,
                                          this, &m_hotplugHandle);
    if (rc < 0) {
        UsbClose();
        return UsbStatusFromLibusb(rc);
    }
    m_hotplugRegistered = true;
    ProcessArrivalsAndDepartures();

    m_stopEvents = false;
    try {
        m_eventThread = std::thread(&TUsbLink::EventLoop, this);
    } catch (const std::exception &) {
        // The system refused a thread (std::system_error) or there was no memory for
        // its state (std::bad_alloc): the link cannot run, and this layer says so by
        // its status.
        UsbClose();
        return kUsbStatusCannotStart;
    }
    return kUsbStatusOk;
}

void TUsbLink::UsbClose()
{
    if (!m_context)
        return;
    if (m_hotplugRegistered) {
        libusb_hotplug_deregister_callback(m_context, m_hotplugHandle);
        m_hotplugRegistered = false;
    }
    if (m_eventThread.joinable()) {
        m_stopEvents = true;
        libusb_interrupt_event_handler(m_context);
        m_eventThread.join();
    }

    std::shared_ptr<Held> held;
    std::vector<Present> present;
    std::vector<std::pair<libusb_device *, bool>> pending;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
        present.swap(m_present);
        pending.swap(m_pending);
        m_attached = false;
        m_unsettled = false;
    }
    held.reset();
    for (const Present &p : present)
        libusb_unref_device(p.device);
    for (const auto &p : pending)
        libusb_unref_device(p.first);
    libusb_exit(m_context);
    m_context = nullptr;
}

bool TUsbLink::IsDeviceAttached() const
{
    return m_attached.load();
}

int TUsbLink::InstrumentsPresent() const
{
    std::lock_guard lock(m_mutex);
    return int(m_present.size());
}

void TUsbLink::OnHotplug(libusb_device *device, bool arrived)
{
    // Only bookkeeping here: opening and closing are not safe inside a hot-plug
    // callback, so the event loop does them once the callback has returned.
    std::lock_guard lock(m_mutex);
    m_pending.emplace_back(libusb_ref_device(device), arrived);
}

void TUsbLink::EventLoop()
{
    while (!m_stopEvents.load()) {
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
        ProcessArrivalsAndDepartures();
    }
}

void TUsbLink::ProcessArrivalsAndDepartures()
{
    std::vector<std::pair<libusb_device *, bool>> pending;
    std::shared_ptr<Held> released;
    std::vector<libusb_device *> unref;
    {
        std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
        for (const auto &event : pending) {
            libusb_device *const device = event.first;
            const bool arrived = event.second;
            auto it = std::find_if(m_present.begin(), m_present.end(),
                                   [device](const Present &p) { return p.device == device; });
            if (arrived) {
                if (it == m_present.end())
                    m_present.push_back({libusb_ref_device(device), false});
            } else {
                // Only the departure of the held instrument frees the link; a
                // refused second one may come and go without disturbing it.
                if (m_held && m_held->device == device) {
                    released.swap(m_held);
                    m_attached = false;
                }
                if (it != m_present.end()) {
                    unref.push_back(it->device);
                    m_present.erase(it);
                }
            }
            unref.push_back(device);
        }
    }
    released.reset();
    for (libusb_device *d : unref)
        libusb_unref_device(d);
    TakeFirstPresent();
}

void TUsbLink::TakeFirstPresent()
{
    // Runs on one thread at a time (UsbOpen before the event thread starts, then the
    // event thread only), so the present list cannot change under us except for
    // additions by callbacks, which go to m_pending.
    std::vector<libusb_device *> candidates;
    {
        std::lock_guard lock(m_mutex);
        if (m_held)
            return;
        for (const Present &p : m_present)
            if (!p.refused)
                candidates.push_back(p.device);
    }
    for (libusb_device *device : candidates) {
        libusb_device_handle *handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc == 0) {
            rc = libusb_claim_interface(handle, 0);
            if (rc != 0)
                libusb_close(handle);
        }
        if (rc != 0)
            qWarning("QEL-1.0 instrument present but not opened: %s%s", libusb_error_name(rc),
                     rc == LIBUSB_ERROR_ACCESS ? " (install the udev rule: make udev-rule)" : "");
        std::lock_guard lock(m_mutex);
        if (rc != 0) {
            for (Present &p : m_present)
                if (p.device == device)
                    p.refused = true;
            continue;
        }
        auto held = std::make_shared<Held>();
        held->device = libusb_ref_device(device);
        held->handle = handle;
        m_held = std::move(held);
        m_unsettled = false;
        m_attached = true;
        return;
    }
}

std::shared_ptr<TUsbLink::Held> TUsbLink::CurrentDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

std::uint32_t TUsbLink::UsbTransaction(std::uint32_t command, const void *payload,
                                       std::uint32_t payloadLength, void *reply,
                                       std::uint32_t replyLength, std::uint32_t *transferred,
                                       const std::atomic<bool> *stop)
{
    if (transferred)
        *transferred = 0;
    std::uint8_t request[4 + kUsbMaxPayload];
    for (int i = 0; i < 4; ++i)
        request[i] = std::uint8_t(command >> (8 * i));
    std::uint32_t requestLength = 4;
    if (payload && payloadLength != 0) {
        const std::uint32_t n = std::min(payloadLength, kUsbMaxPayload);
        std::memcpy(request + 4, payload, n);
        requestLength += n;
    }

    const std::shared_ptr<Held> device = CurrentDevice();
    if (!device)
        return kUsbStatusNoDevice;
    int written = 0;
    int rc = libusb_bulk_transfer(device->handle, kUsbEndpointOut, request, int(requestLength),
                                  &written, kUsbTransferTimeoutMs);
    if (rc == LIBUSB_ERROR_TIMEOUT) {
        // The instrument may still take the request and answer it late.
        std::lock_guard lock(m_mutex);
        m_unsettled = true;
    }
    if (rc != 0)
        return UsbStatusFromLibusb(rc);
    if (replyLength == 0)
        return kUsbStatusOk;
    if (stop && stop->load()) {
        // Asked to stop: the answer is left unread, so the next drain waits for it.
        std::memset(reply, 0, replyLength);
        std::lock_guard lock(m_mutex);
        m_unsettled = true;
        return kUsbStatusStopped;
    }

    // The instrument may have gone between the two transfers.
    if (CurrentDevice() != device)
        return kUsbStatusNoDevice;
    return BulkRead(*device, reply, replyLength, kUsbTransferTimeoutMs, transferred);
}

std::uint32_t TUsbLink::BulkRead(const Held &device, void *buffer, std::uint32_t length,
                                 unsigned timeoutMs, std::uint32_t *transferred)
{
    std::memset(buffer, 0, length);
    int got = 0;
    const int rc =
        libusb_bulk_transfer(device.handle, kUsbEndpointIn, static_cast<unsigned char *>(buffer),
                             int(length), &got, timeoutMs);
    if (transferred)
        *transferred = std::uint32_t(std::max(got, 0));
    if (rc == LIBUSB_ERROR_TIMEOUT) {
        std::lock_guard lock(m_mutex);
        m_unsettled = true;
    }
    return UsbStatusFromLibusb(rc);
}

void TUsbLink::DrainReplies(const std::atomic<bool> *stop)
{
    const std::shared_ptr<Held> device = CurrentDevice();
    if (!device)
        return;
    bool unsettled = false;
    {
        std::lock_guard lock(m_mutex);
        unsettled = m_unsettled;
    }
    // After a time-out the instrument may still be working on its answer, so wait
    // for a quiet second; otherwise anything queued is already there.
    const unsigned quietMs = unsettled ? 1000 : 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    std::vector<std::uint8_t> sink(4096); // whole packets, so nothing overflows
    while (std::chrono::steady_clock::now() < deadline) {
        if (stop && stop->load())
            return; // still unsettled: the next drain waits again
        std::uint32_t got = 0;
        const std::uint32_t status =
            BulkRead(*device, sink.data(), std::uint32_t(sink.size()), quietMs, &got);
        if (got == 0 || (status != kUsbStatusOk && status != kUsbStatusTimeout))
            break;
    }
    std::lock_guard lock(m_mutex);
    m_unsettled = false;
}
