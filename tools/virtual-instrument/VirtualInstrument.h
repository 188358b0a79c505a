#pragma once

// The virtual instrument: an emulated USB device node (umockdev) that answers the
// usbfs requests of the program's real libusb code with TInstrumentModel's replies.
//
// One TVirtualUsbBus per process, created before the first libusb_init and only in a
// process that runs under the umockdev preload (see TVirtualUsbBus::InMockEnvironment).
// Any number of TVirtualInstrument objects live on it; each is one instrument that
// can be plugged in and pulled out.

#include "tools/virtual-instrument/InstrumentModel.h"
#include "tools/virtual-instrument/Scenario.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

class TVirtualUsbBus
{
public:
    TVirtualUsbBus();
    ~TVirtualUsbBus();
    TVirtualUsbBus(const TVirtualUsbBus &) = delete;
    TVirtualUsbBus &operator=(const TVirtualUsbBus &) = delete;

    // True when this process runs under the umockdev preload.
    static bool InMockEnvironment();

    bool IsValid() const { return m_testbed != nullptr; }
    UMockdevTestbed *Testbed() const { return m_testbed; }

    // A free device address, as a real bus hands them out; given back by
    // ReleaseDeviceNumber once the node is gone for good.
    int NextDeviceNumber();
    void ReleaseDeviceNumber(int number);
    std::mutex &Mutex() { return m_mutex; }

private:
    UMockdevTestbed *m_testbed = nullptr;
    std::mutex m_mutex; // serialises every change of the testbed
    std::mutex m_numbersMutex;
    int m_nextDevice = 2;
    std::set<int> m_used;
};

class TVirtualInstrument
{
public:
    TVirtualInstrument(TVirtualUsbBus &bus, TScenario scenario);
    ~TVirtualInstrument(); // pulls the instrument out and stops its timers

    TVirtualInstrument(const TVirtualInstrument &) = delete;
    TVirtualInstrument &operator=(const TVirtualInstrument &) = delete;

    // Applies the scenario's timeline: plugs in now when "attached", after
    // plug_after_ms otherwise, and pulls out after unplug_after_ms.
    void Start();

    void Plug();
    void Unplug();
    bool IsPlugged() const { return m_plugged.load(); }

    // Every command code the instrument has received, in order.
    std::vector<std::uint32_t> Commands() const;
    // The length in bytes of every request written to it, in order.
    std::vector<int> RequestSizes() const;
    // How many reads of its reply endpoint wait for an answer now (a read waits there
    // until a reply is due or the reader gives up).
    int ReadsWaiting() const;

    struct Device; // the emulated node of one plug-in (internal)

private:
    void Schedule(int delayMs, std::function<void()> action);
    void SchedulerLoop();

    TVirtualUsbBus &m_bus;
    std::shared_ptr<TInstrumentModel> m_model;
    std::shared_ptr<std::mutex> m_modelMutex;
    std::shared_ptr<std::vector<std::uint32_t>> m_commands;
    std::shared_ptr<std::vector<int>> m_requestSizes;
    void DetachPulledOut();

    std::shared_ptr<Device> m_device;
    // Pulled out, but still answering its old clients (with ENODEV, as the kernel
    // does) until the next plug-in or the end.
    std::vector<std::shared_ptr<Device>> m_pulledOut;
    std::atomic<bool> m_plugged{false};
    mutable std::mutex m_plugMutex;

    struct Timed
    {
        std::chrono::steady_clock::time_point due;
        std::function<void()> action;
    };
    std::mutex m_schedulerMutex;
    std::condition_variable m_schedulerWake;
    std::vector<Timed> m_timeline;
    bool m_stopScheduler = false;
    std::thread m_scheduler;
};
