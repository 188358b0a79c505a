/*
 * Presents a scenario-driven instrument as a USB device in a umockdev test bed: a udev record
 * makes the node visible and an ioctl handler answers the usbdevfs calls made on it. Device
 * handles each ioctl on umockdev's thread under its own mutex. Control transfers are answered from
 * kDescriptors, bytes written to bulk OUT 0x02 become 4-byte command codes for the shared
 * TInstrumentModel, and replies wait with a due time until a read on bulk IN 0x81 takes them.
 * Completed URBs stay in per-client queues until that client reaps them. TVirtualInstrument plugs
 * and unplugs Device objects, runs timed actions on a scheduler thread and keeps pulled-out
 * devices attached until the next Plug or its destruction.
 */
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <string>

#ifndef USBDEVFS_GET_SPEED
// Defined here only when the system header lacks it, so HandlerFor can still answer the speed
// query.
#define USBDEVFS_GET_SPEED _IO('U', 31)
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Device, configuration (one interface, bulk OUT 0x02 and bulk IN 0x81, 64-byte packets).
const std::uint8_t kDescriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xEB,
    0x03, 0x20, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01, //
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, //
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, //
    0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00,             //
    0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
};
// The first 18 bytes of kDescriptors are the device descriptor; OnControl serves the rest as the
// configuration block.
constexpr std::size_t kDeviceDescriptorSize = 18;

// Two uppercase hex digits per byte, e.g. the bytes 0x12, 0x01 give "1201"; Plug uses it for the
// descriptor dump in the device record.
std::string Hex(const std::uint8_t *bytes, std::size_t n)
{
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// Builds a string descriptor: a length byte, type 3, then each character as a two-byte
// little-endian unit; "0001" gives 10 bytes, so d[0] becomes 10.
std::vector<std::uint8_t> StringDescriptor(const char *text)
{
    std::vector<std::uint8_t> d{0, 3};
    for (const char *p = text; *p; ++p) {
        d.push_back(std::uint8_t(*p));
        d.push_back(0);
    }
    d[0] = std::uint8_t(d.size());
    return d;
}

// Copies share the same two references, so release must be called on one copy only, once the URB
// is reaped or dropped.
struct Urb
{
    UMockdevIoctlData *urb = nullptr;
    UMockdevIoctlData *buffer = nullptr;

    usbdevfs_urb *u() const { return reinterpret_cast<usbdevfs_urb *>(urb->data); }
    // Null when buffer_length was not positive, since SubmitUrb then resolves no buffer.
    std::uint8_t *bytes() const { return buffer ? buffer->data : nullptr; }
    void release()
    {
        if (buffer)
            umockdev_ioctl_data_unref(buffer);
        if (urb)
            umockdev_ioctl_data_unref(urb);
        buffer = urb = nullptr;
    }
};

// Per-caller URB queues: waitingIn holds reads on the IN endpoint awaiting a reply, refusedOut
// holds OUT requests held back by a Timeout fault, and finished holds completed URBs until the
// caller reaps them.
struct Client
{
    UMockdevIoctlClient *client = nullptr;
    std::deque<Urb> waitingIn;
    std::deque<Urb> refusedOut; // requests the instrument never takes
    std::deque<Urb> finished;

    ~Client()
    {
        for (auto *q : {&waitingIn, &refusedOut, &finished})
            for (Urb &u : *q)
                u.release();
        g_object_unref(client);
    }
};

// One reply in transit; offset counts bytes already handed out when a read takes it in whole
// packets, and due is the earliest time Serve may deliver it.
struct Reply
{
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    Clock::time_point due;
};

} // namespace

// State of one plugged-in node; the model, its mutex and the two logs are shared with the
// TVirtualInstrument and with earlier nodes, so the logs run on across unplug and replug.
struct TVirtualInstrument::Device
{
    std::string syspath;
    std::string devnode;
    int devnum = 0;
    UMockdevIoctlBase *handler = nullptr;
    gulong signalId = 0;

    std::shared_ptr<TInstrumentModel> model;
    std::shared_ptr<std::mutex> modelMutex;
    std::shared_ptr<std::vector<std::uint32_t>> commands;
    std::shared_ptr<std::vector<int>> requestSizes;
    std::function<void()> requestUnplug;

    std::mutex mutex; // the handler runs on umockdev's thread
    std::vector<std::unique_ptr<Client>> clients;
    // The client holding interface 0; ClaimInterface answers any other client with EBUSY.
    UMockdevIoctlClient *claimOwner = nullptr;
    std::deque<Reply> replies;
    // OUT bytes received but not yet forming a 4-byte code.
    std::vector<std::uint8_t> outStream;
    // Set by FailPendingLocked; from then on only reap calls are served, all others get ENODEV.
    bool unplugged = false;

    ~Device()
    {
        if (handler)
            g_object_unref(handler);
    }

    // self is the heap shared_ptr handed over at connection; holding the Device mutex serializes
    // each ioctl with FailEverythingPending and ReadsWaiting on other threads. Handle completes
    // every ioctl itself, so TRUE is returned for all of them.
    static gboolean HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        Device *d = static_cast<std::shared_ptr<Device> *>(self)->get();
        std::lock_guard lock(d->mutex);
        d->Handle(client);
        return TRUE;
    }

    // Adds a Client on first sight of a caller, taking a reference that ~Client releases.
    Client &ClientFor(UMockdevIoctlClient *client)
    {
        for (auto &c : clients)
            if (c->client == client)
                return *c;
        auto c = std::make_unique<Client>();
        c->client = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
        clients.push_back(std::move(c));
        return *clients.back();
    }

    // umockdev does not say when a client closes the node; forget it once it is gone,
    // so the interface can be claimed again.
    void DropVanishedClients(UMockdevIoctlClient *current)
    {
        for (auto it = clients.begin(); it != clients.end();) {
            // The current caller is kept even if it reports itself disconnected, since its ioctl
            // is being answered now.
            if ((*it)->client != current && !umockdev_ioctl_client_get_connected((*it)->client)) {
                if (claimOwner == (*it)->client)
                    claimOwner = nullptr;
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The caller reads status and actual_length after reaping; failures carry a negative errno
    // such as -ENODEV.
    static void Finish(Client &c, Urb urb, int status, int actual)
    {
        urb.u()->status = status;
        urb.u()->actual_length = actual;
        c.finished.push_back(urb);
    }

    // Pairs the oldest due reply with each client's oldest waiting read, client by client, so a
    // reply goes to whichever client has a read waiting first. A 72-byte header meets a 100-byte
    // read: all 72 bytes. A 64-byte read: 64 bytes with offset 64, and the next read gets 8. A
    // 50-byte read: 50 bytes with -EOVERFLOW, and the rest is dropped.
    void Serve()
    {
        const auto now = Clock::now();
        for (auto &c : clients) {
            while (!c->waitingIn.empty() && !replies.empty() && replies.front().due <= now) {
                Urb urb = c->waitingIn.front();
                c->waitingIn.pop_front();
                Reply &r = replies.front();
                const std::size_t rest = r.bytes.size() - r.offset;
                // A negative buffer_length counts as no room.
                const std::size_t room = std::size_t(std::max(urb.u()->buffer_length, 0));
                if (rest <= room) {
                    std::memcpy(urb.bytes(), r.bytes.data() + r.offset, rest);
                    Finish(*c, urb, 0, int(rest));
                    replies.pop_front();
                } else if (room % 64 == 0) {
                    // Whole packets: the rest of the reply waits for the next read.
                    if (room)
                        std::memcpy(urb.bytes(), r.bytes.data() + r.offset, room);
                    r.offset += room;
                    Finish(*c, urb, 0, int(room));
                } else {
                    std::memcpy(urb.bytes(), r.bytes.data() + r.offset, room);
                    Finish(*c, urb, -EOVERFLOW, int(room));
                    replies.pop_front();
                }
            }
        }
    }

    // Logs the request size, gathers OUT bytes into 4-byte little-endian codes and passes each
    // code to the model under the shared model mutex, queuing any non-empty reply with its delay.
    void OnRequestBytes(Client &c, Urb urb)
    {
        const std::uint8_t *bytes = urb.bytes();
        const int length = urb.u()->buffer_length;
        {
            std::lock_guard modelLock(*modelMutex);
            requestSizes->push_back(length);
        }
        outStream.insert(outStream.end(), bytes, bytes + length);
        bool refused = false;
        // The stream is cleared once a code is taken, so the loop runs at most once per call;
        // shorter writes accumulate, so two 2-byte writes form one code.
        while (outStream.size() >= 4) {
            const std::uint32_t code =
                std::uint32_t(outStream[0]) | std::uint32_t(outStream[1]) << 8 |
                std::uint32_t(outStream[2]) << 16 | std::uint32_t(outStream[3]) << 24;
            // A request longer than the code carries a payload; the instrument
            // ignores it.
            outStream.clear();
            TInstrumentReply reply;
            {
                std::lock_guard modelLock(*modelMutex);
                commands->push_back(code);
                reply = model->OnCommand(code);
            }
            // A refused request is held in refusedOut and never completed, so the caller only gets
            // it back by discarding it or through an unplug.
            refused = refused || reply.RefuseRequest;
            if (!reply.Bytes.empty())
                replies.push_back({std::move(reply.Bytes), 0,
                                   Clock::now() + std::chrono::milliseconds(reply.DelayMs)});
            // The unplug request is deferred, but pending URBs fail here at once and later ioctls
            // get ENODEV.
            if (reply.Unplug) {
                // From this request on the instrument is gone, even before umockdev
                // has removed the node on another thread.
                FailPendingLocked();
                if (requestUnplug)
                    requestUnplug();
            }
        }
        if (refused)
            c.refusedOut.push_back(urb);
        else
            Finish(c, urb, 0, length);
    }

    // The first 8 bytes are the setup packet and any data follows it. Only a standard
    // GET_DESCRIPTOR returns data; other requests succeed with 0 bytes, while unknown descriptor
    // types or string indices stall with -EPIPE.
    void OnControl(Client &c, Urb urb)
    {
        std::uint8_t *b = urb.bytes();
        const int length = urb.u()->buffer_length;
        if (!b || length < 8) {
            Finish(c, urb, -EPIPE, 0);
            return;
        }
        const std::uint8_t requestType = b[0], request = b[1];
        const unsigned value = b[2] | b[3] << 8;
        const unsigned wLength = b[6] | b[7] << 8;
        std::vector<std::uint8_t> answer;
        if (requestType == 0x80 && request == 6) {
            switch (value >> 8) {
            case 1:
                answer.assign(kDescriptors, kDescriptors + kDeviceDescriptorSize);
                break;
            case 2:
                answer.assign(kDescriptors + kDeviceDescriptorSize, std::end(kDescriptors));
                break;
            case 3:
                switch (value & 0xFF) {
                case 0:
                    // String index 0 is the list of language IDs, here a single entry.
                    answer = {4, 3, 0x09, 0x04};
                    break;
                case 1:
                    answer = StringDescriptor("Virtual instrument");
                    break;
                case 2:
                    answer = StringDescriptor("QEL-1.0");
                    break;
                case 3:
                    answer = StringDescriptor("0001");
                    break;
                default:
                    Finish(c, urb, -EPIPE, 0);
                    return;
                }
                break;
            default:
                Finish(c, urb, -EPIPE, 0);
                return;
            }
        }
        // The answer is cut to wLength and to the room after the setup packet, e.g. wLength 9 for
        // the configuration gives only its first 9 bytes.
        const std::size_t n =
            std::min<std::size_t>({answer.size(), wLength, std::size_t(length - 8)});
        std::memcpy(b + 8, answer.data(), n);
        Finish(c, urb, 0, int(n));
    }

    // Matches on client_addr, the URB's address in the caller's memory, and completes the URB with
    // -ENOENT so the caller can still reap it.
    bool DiscardIn(std::deque<Urb> &queue, Client &c, gulong address)
    {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->urb->client_addr == address) {
                Urb urb = *it;
                queue.erase(it);
                Finish(c, urb, -ENOENT, 0);
                return true;
            }
        }
        return false;
    }

    void Handle(UMockdevIoctlClient *client)
    {
        // Vanished clients are dropped before the lookup, so their claim is freed before this
        // call's claim is checked.
        DropVanishedClients(client);
        Client &c = ClientFor(client);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;

        // Reaps stay allowed after an unplug so callers can collect the URBs failed with -ENODEV.
        if (unplugged && !reap) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        // Discard is handled before any argument is resolved, reading the URB address straight
        // from the argument.
        if (request == USBDEVFS_DISCARDURB) {
            const gulong address = *reinterpret_cast<gulong *>(arg->data);
            const bool found =
                DiscardIn(c.waitingIn, c, address) || DiscardIn(c.refusedOut, c, address);
            umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
            return;
        }

        GError *error = nullptr;
        UMockdevIoctlData *data = nullptr;
        // _IOC_SIZE gives the size of the argument struct encoded in the request; ioctls without
        // one get null data.
        const std::size_t size = _IOC_SIZE(request);
        if (size > 0) {
            data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
            if (!data) {
                g_clear_error(&error);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return;
            }
        }
        const THandler handler = HandlerFor(request);
        const TIoctlOutcome outcome =
            handler ? (this->*handler)(c, client, data) : TIoctlOutcome::Fail(ENOTTY);
        // The handler has completed the call and released data itself, so nothing more may touch
        // them.
        if (outcome.Completed)
            return;
        // A read just submitted may take a reply that is already due, so it can finish before the
        // caller's next reap.
        if (request == USBDEVFS_SUBMITURB && !unplugged)
            Serve();
        umockdev_ioctl_client_complete(client, outcome.Result, outcome.Err);
        if (data)
            umockdev_ioctl_data_unref(data);
    }

    // What an ioctl handler tells Handle: the result and errno to complete the call
    // with, or that it completed the call (and released its data) itself.
    struct TIoctlOutcome
    {
        long Result = 0;
        int Err = 0;
        bool Completed = false;

        static TIoctlOutcome Fail(int err) { return {-1, err}; }
    };
    // A handler may take over `data` (it sets it to null then).
    using THandler = TIoctlOutcome (Device::*)(Client &, UMockdevIoctlClient *,
                                               UMockdevIoctlData *&);

    // Linear lookup; a request not listed gets a null handler and Handle answers it with ENOTTY.
    static THandler HandlerFor(unsigned long request)
    {
        static const std::pair<unsigned long, THandler> handlers[] = {
            {USBDEVFS_GET_CAPABILITIES, &Device::GetCapabilities},
            {USBDEVFS_CLAIMINTERFACE, &Device::ClaimInterface},
            {USBDEVFS_DISCONNECT_CLAIM, &Device::ClaimInterface},
            {USBDEVFS_RELEASEINTERFACE, &Device::ReleaseInterface},
            {USBDEVFS_GETDRIVER, &Device::NoData},
            {USBDEVFS_IOCTL, &Device::NoData},
            {USBDEVFS_SETINTERFACE, &Device::Accept},
            {USBDEVFS_SETCONFIGURATION, &Device::Accept},
            {USBDEVFS_CLEAR_HALT, &Device::Accept},
            {USBDEVFS_RESETEP, &Device::Accept},
            {USBDEVFS_RESET, &Device::Reset},
            {USBDEVFS_GET_SPEED, &Device::GetSpeed},
            {USBDEVFS_SUBMITURB, &Device::SubmitUrb},
            {USBDEVFS_REAPURB, &Device::ReapUrb},
            {USBDEVFS_REAPURBNDELAY, &Device::ReapUrb},
        };
        for (const auto &[code, handler] : handlers)
            if (code == request)
                return handler;
        return nullptr;
    }

    // Writes the capability mask into the caller's resolved argument.
    TIoctlOutcome GetCapabilities(Client &, UMockdevIoctlClient *, UMockdevIoctlData *&data)
    {
        *reinterpret_cast<std::uint32_t *>(data->data) =
            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
            USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
            USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_DROP_PRIVILEGES |
            USBDEVFS_CAP_SUSPEND;
        return {};
    }

    // Only interface 0 exists; a claim lasts until it is released or its owning client vanishes,
    // and a repeated claim by the owner succeeds.
    TIoctlOutcome ClaimInterface(Client &, UMockdevIoctlClient *client, UMockdevIoctlData *&data)
    {
        const unsigned iface = *reinterpret_cast<unsigned *>(data->data);
        if (iface != 0)
            return TIoctlOutcome::Fail(ENOENT);
        if (claimOwner && claimOwner != client)
            return TIoctlOutcome::Fail(EBUSY);
        claimOwner = client;
        return {};
    }

    TIoctlOutcome ReleaseInterface(Client &, UMockdevIoctlClient *client, UMockdevIoctlData *&)
    {
        if (claimOwner == client)
            claimOwner = nullptr;
        return {};
    }

    TIoctlOutcome NoData(Client &, UMockdevIoctlClient *, UMockdevIoctlData *&)
    {
        return TIoctlOutcome::Fail(ENODATA);
    }

    TIoctlOutcome Accept(Client &, UMockdevIoctlClient *, UMockdevIoctlData *&) { return {}; }

    // Drops replies not yet delivered; reads already waiting stay queued.
    TIoctlOutcome Reset(Client &, UMockdevIoctlClient *, UMockdevIoctlData *&)
    {
        replies.clear();
        return {};
    }

    TIoctlOutcome GetSpeed(Client &, UMockdevIoctlClient *, UMockdevIoctlData *&)
    {
        return {2, 0}; // full speed
    }

    // Takes ownership of data because the URB outlives this ioctl until it is reaped, then
    // resolves its buffer pointer at the offset of the buffer field.
    TIoctlOutcome SubmitUrb(Client &c, UMockdevIoctlClient *, UMockdevIoctlData *&data)
    {
        Urb urb;
        urb.urb = data;
        data = nullptr;
        const usbdevfs_urb *u = urb.u();
        if (u->buffer_length > 0) {
            GError *error = nullptr;
            urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                     std::size_t(u->buffer_length), &error);
            if (!urb.buffer) {
                g_clear_error(&error);
                urb.release();
                return TIoctlOutcome::Fail(EFAULT);
            }
        }
        // Control goes to OnControl, bulk on 0x02 to the command stream and bulk on 0x81 waits for
        // a reply; any other endpoint or type fails with EINVAL.
        if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
            OnControl(c, urb);
        } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x02) {
            OnRequestBytes(c, urb);
        } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == 0x81) {
            c.waitingIn.push_back(urb);
        } else {
            urb.release();
            return TIoctlOutcome::Fail(EINVAL);
        }
        return {};
    }

    // Serves first so a reply that has just come due can complete a waiting read within this call;
    // with nothing finished the answer is EAGAIN, or ENODEV after an unplug.
    TIoctlOutcome ReapUrb(Client &c, UMockdevIoctlClient *client, UMockdevIoctlData *&data)
    {
        if (!unplugged)
            Serve();
        if (c.finished.empty())
            return TIoctlOutcome::Fail(unplugged ? ENODEV : EAGAIN);
        Urb urb = c.finished.front();
        c.finished.pop_front();
        // The caller's URB address is written into the reap argument before the call is completed,
        // and only then are the references released.
        umockdev_ioctl_data_set_ptr(data, 0, urb.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        urb.release();
        umockdev_ioctl_data_unref(data);
        data = nullptr;
        return {0, 0, true};
    }

    void FailEverythingPending()
    {
        std::lock_guard lock(mutex);
        FailPendingLocked();
    }

    // The caller holds mutex; finished is left alone, so URBs completed before the unplug can
    // still be reaped.
    void FailPendingLocked()
    {
        unplugged = true;
        replies.clear();
        for (auto &c : clients) {
            for (auto *q : {&c->waitingIn, &c->refusedOut}) {
                while (!q->empty()) {
                    Finish(*c, q->front(), -ENODEV, 0);
                    q->pop_front();
                }
            }
        }
    }
};

// Without the preload library in the process no test bed is created and m_testbed stays null.
TVirtualUsbBus::TVirtualUsbBus()
{
    if (InMockEnvironment())
        m_testbed = umockdev_testbed_new();
}

TVirtualUsbBus::~TVirtualUsbBus()
{
    if (m_testbed)
        g_object_unref(m_testbed);
}

bool TVirtualUsbBus::InMockEnvironment()
{
    // umockdev_in_mock_environment() answers true only once a test bed exists, so ask
    // the loader whether the preload library is in this process.
    void *preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD succeeds only if the library is already loaded; dlclose drops the extra
    // reference dlopen took.
    if (!preload)
        return false;
    dlclose(preload);
    return true;
}

// With m_nextDevice at 127 the call returns 127 and wraps to 2; after 126 tries every address is
// in use and -1 is returned.
int TVirtualUsbBus::NextDeviceNumber()
{
    std::lock_guard lock(m_numbersMutex);
    // Addresses 2..127, round robin, skipping those still in use.
    for (int tries = 0; tries < 126; ++tries) {
        const int n = m_nextDevice;
        m_nextDevice = m_nextDevice >= 127 ? 2 : m_nextDevice + 1;
        if (m_used.insert(n).second)
            return n;
    }
    return -1;
}

void TVirtualUsbBus::ReleaseDeviceNumber(int number)
{
    std::lock_guard lock(m_numbersMutex);
    m_used.erase(number);
}

// The scheduler thread starts at once; timed plugs and unplugs wait for Start.
TVirtualInstrument::TVirtualInstrument(TVirtualUsbBus &bus, TScenario scenario)
    : m_bus(bus), m_model(std::make_shared<TInstrumentModel>(std::move(scenario))),
      m_modelMutex(std::make_shared<std::mutex>()),
      m_commands(std::make_shared<std::vector<std::uint32_t>>()),
      m_requestSizes(std::make_shared<std::vector<int>>())
{
    m_scheduler = std::thread(&TVirtualInstrument::SchedulerLoop, this);
}

// The scheduler stops first so no timed Plug or Unplug can run alongside teardown; Unplug then
// moves any live node to m_pulledOut, and DetachPulledOut releases all of them.
TVirtualInstrument::~TVirtualInstrument()
{
    {
        std::lock_guard lock(m_schedulerMutex);
        m_stopScheduler = true;
    }
    m_schedulerWake.notify_all();
    m_scheduler.join();
    Unplug();
    std::lock_guard plugLock(m_plugMutex);
    DetachPulledOut();
}

// The unplug timer runs independently of the plug timer; both count from Start.
void TVirtualInstrument::Start()
{
    const TScenario &s = m_model->Scenario();
    if (s.Attached)
        Plug();
    else if (s.PlugAfterMs)
        Schedule(*s.PlugAfterMs, [this] { Plug(); });
    if (s.UnplugAfterMs)
        Schedule(*s.UnplugAfterMs, [this] { Unplug(); });
}

void TVirtualInstrument::Plug()
{
    std::lock_guard plugLock(m_plugMutex);
    // A second Plug while plugged does nothing.
    if (m_plugged || !m_bus.IsValid())
        return;
    // Nodes pulled out earlier are detached here, freeing their addresses before a new one is
    // taken.
    DetachPulledOut();
    auto d = std::make_shared<Device>();
    d->devnum = m_bus.NextDeviceNumber();
    if (d->devnum < 0) {
        std::fprintf(stderr, "virtual instrument: no free USB address\n");
        return;
    }
    char devnode[64], port[16];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", d->devnum);
    std::snprintf(port, sizeof port, "1-%d", d->devnum);
    d->devnode = devnode;
    const std::string path = std::string("/devices/pci0000:00/0000:00:14.0/usb1/") + port;
    d->syspath = "/sys" + path;
    d->model = m_model;
    d->modelMutex = m_modelMutex;
    d->commands = m_commands;
    d->requestSizes = m_requestSizes;
    // An unplug fault is handled on umockdev's thread with the Device mutex held, and Unplug would
    // lock that mutex again through FailEverythingPending, so it runs on the scheduler thread
    // instead.
    d->requestUnplug = [this] { Schedule(0, [this] { Unplug(); }); };
    d->handler = umockdev_ioctl_base_new();
    // umockdev may still call the handler for a client of a node that was pulled out,
    // on its own thread; the connection therefore owns the node's state and releases
    // it only once no call can be under way.
    d->signalId = g_signal_connect_data(
        d->handler, "handle-ioctl", G_CALLBACK(&Device::HandleIoctl),
        new std::shared_ptr<Device>(d),
        [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Device> *>(data); },
        GConnectFlags(0));

    const std::string hex = Hex(kDescriptors, sizeof kDescriptors);
    char numbers[256];
    // MINOR and dev use devnum - 1 while the other fields use devnum, e.g. address 5 gives minor
    // 4.
    std::snprintf(numbers, sizeof numbers,
                  "E: BUSNUM=001\nE: DEVNUM=%03d\nE: MAJOR=189\nE: MINOR=%d\n"
                  "A: busnum=1\\n\nA: devnum=%d\\n\nA: devpath=%d\nA: dev=189:%d\n",
                  d->devnum, d->devnum - 1, d->devnum, d->devnum, d->devnum - 1);
    // devnode + 17 skips "/dev/bus/usb/001/", leaving the three-digit address as the node name;
    // the N: line gives the node's contents as the descriptor dump.
    const std::string record = "P: " + path + "\n" +                                   //
                               "N: bus/usb/001/" + (devnode + 17) + "=" + hex + "\n" + //
                               "E: DEVNAME=" + d->devnode + "\n" +                     //
                               "E: DEVTYPE=usb_device\nE: DRIVER=usb\n"                //
                               "E: PRODUCT=3eb/20/100\nE: TYPE=0/0/0\n"                //
                               "E: SUBSYSTEM=usb\n" +
                               numbers +                                               //
                               "A: speed=12\\n\nA: idVendor=03eb\nA: idProduct=0020\n" //
                               "A: bcdDevice=0100\nA: bConfigurationValue=1\n"         //
                               "A: bNumConfigurations=1\nA: bNumInterfaces= 1\n"       //
                               "H: descriptors=" +
                               hex + "\n";

    // The bus mutex serializes test bed calls from every instrument on the same bus.
    std::lock_guard busLock(m_bus.Mutex());
    GError *error = nullptr;
    // The ioctl handler is attached before the record is added, and a failure of either undoes
    // both together with the signal and the address.
    if (!umockdev_testbed_attach_ioctl(m_bus.Testbed(), d->devnode.c_str(), d->handler, &error) ||
        !umockdev_testbed_add_from_string(m_bus.Testbed(), record.c_str(), &error)) {
        std::fprintf(stderr, "virtual instrument: cannot plug in: %s\n",
                     error ? error->message : "?");
        g_clear_error(&error);
        umockdev_testbed_detach_ioctl(m_bus.Testbed(), d->devnode.c_str(), nullptr);
        g_signal_handler_disconnect(d->handler, d->signalId);
        m_bus.ReleaseDeviceNumber(d->devnum);
        return;
    }
    // m_device and m_plugged change only under m_plugMutex, which Plug holds throughout.
    m_device = std::move(d);
    m_plugged = true;
}

void TVirtualInstrument::Unplug()
{
    std::lock_guard plugLock(m_plugMutex);
    if (!m_plugged)
        return;
    // Pending URBs fail with ENODEV, and later calls are refused, before the node leaves the test
    // bed.
    m_device->FailEverythingPending();
    {
        std::lock_guard busLock(m_bus.Mutex());
        // This umockdev version sends no uevent of its own on removal.
        umockdev_testbed_uevent(m_bus.Testbed(), m_device->syspath.c_str(), "remove");
        umockdev_testbed_remove_device(m_bus.Testbed(), m_device->syspath.c_str());
    }
    // The node stays attached in m_pulledOut because umockdev may still call its handler;
    // DetachPulledOut releases it later.
    m_pulledOut.push_back(std::move(m_device));
    m_plugged = false;
}

// Called with m_plugMutex held; disconnecting the signal deletes the closure's shared_ptr, and the
// Device is freed with its last reference.
void TVirtualInstrument::DetachPulledOut()
{
    for (const std::shared_ptr<Device> &d : m_pulledOut) {
        {
            std::lock_guard busLock(m_bus.Mutex());
            umockdev_testbed_detach_ioctl(m_bus.Testbed(), d->devnode.c_str(), nullptr);
        }
        g_signal_handler_disconnect(d->handler, d->signalId);
        // The address is released only once the node is detached, so a new node cannot take an
        // address whose old handler is still attached.
        m_bus.ReleaseDeviceNumber(d->devnum);
    }
    m_pulledOut.clear();
}

// Returns a copy under the model mutex, since the handler appends on umockdev's thread.
std::vector<std::uint32_t> TVirtualInstrument::Commands() const
{
    std::lock_guard lock(*m_modelMutex);
    return *m_commands;
}

// Locks m_plugMutex before the Device mutex; m_device is null only before the first successful
// Plug and after a move in Unplug.
int TVirtualInstrument::ReadsWaiting() const
{
    std::lock_guard plugLock(m_plugMutex);
    if (!m_device)
        return 0;
    std::lock_guard lock(m_device->mutex);
    int waiting = 0;
    for (const auto &c : m_device->clients)
        waiting += int(c->waitingIn.size());
    return waiting;
}

std::vector<int> TVirtualInstrument::RequestSizes() const
{
    std::lock_guard lock(*m_modelMutex);
    return *m_requestSizes;
}

// Actions scheduled after the scheduler is stopped are dropped, so a late unplug request during
// destruction does nothing.
void TVirtualInstrument::Schedule(int delayMs, std::function<void()> action)
{
    {
        std::lock_guard lock(m_schedulerMutex);
        if (m_stopScheduler)
            return;
        m_timeline.push_back(
            {Clock::now() + std::chrono::milliseconds(delayMs), std::move(action)});
    }
    m_schedulerWake.notify_all();
}

// Sleeps until the earliest due action, wakes early on new entries or stop, and runs each action
// with the lock released so it may call Schedule or take other locks.
void TVirtualInstrument::SchedulerLoop()
{
    std::unique_lock lock(m_schedulerMutex);
    while (!m_stopScheduler) {
        if (m_timeline.empty()) {
            m_schedulerWake.wait(lock);
            continue;
        }
        auto next = std::min_element(m_timeline.begin(), m_timeline.end(),
                                     [](const Timed &a, const Timed &b) { return a.due < b.due; });
        if (next->due > Clock::now()) {
            const Clock::time_point due = next->due; // the timeline may grow while we wait
            m_schedulerWake.wait_until(lock, due);
            continue;
        }
        // Actions with equal due times run in an unspecified order, since only the minimum is
        // looked for.
        std::function<void()> action = std::move(next->action);
        m_timeline.erase(next);
        lock.unlock();
        action();
        lock.lock();
    }
}
