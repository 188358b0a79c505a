#include "app/ServerWaitUnit.h"

#include "app/AppConstants.h"
#include "project/ConnectionWatch.h"
#include "project/MainDataModuleUnit.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

TServerWaitForm::TServerWaitForm(QWidget *parent)
    : QDialog(parent), WhatLabel(new QLabel(this)), TimeLabel(new QLabel(this)),
      DisconnectButton(new QPushButton(QStringLiteral("Отключиться"), this))
{
    setObjectName(QStringLiteral("ServerWaitForm"));
    setWindowTitle(ApplicationTitle());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(WhatLabel);
    layout->addWidget(TimeLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(DisconnectButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(DisconnectButton, &QPushButton::clicked, this, &TServerWaitForm::DisconnectRequested);
    ShowState(false, std::chrono::seconds(0), false);
}

void TServerWaitForm::ShowState(bool waitingForLock, std::chrono::seconds elapsed,
                                bool disconnecting)
{
    WhatLabel->setText(disconnecting ? QStringLiteral("Отключение от сервера…")
                       : waitingForLock ? QStringLiteral("Другой клиент сохраняет проект, "
                                                         "ожидание…")
                                        : QStringLiteral("Ожидание ответа сервера…"));
    TimeLabel->setText(QStringLiteral("%1 с").arg(elapsed.count()));
    DisconnectButton->setEnabled(!disconnecting);
}

void TServerWaitForm::reject()
{}

namespace {

// What the main thread and the worker share; the worker may outlive the call when
// it is abandoned.
struct TCallState
{
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Done = false;
    bool Abandoned = false;
    std::exception_ptr Error;
};

} // namespace

// The thread the calls run on, kept from one call to the next (a thread for every
// call would cost more than a call on a quick network). A worker whose call was
// abandoned is retired: it ends once that call has.
struct TServerCallRunner::TWorker
{
    std::mutex Mutex;
    std::condition_variable Wake;
    std::function<void()> Job;
    bool Retired = false;

    static std::shared_ptr<TWorker> Start()
    {
        auto worker = std::make_shared<TWorker>();
        std::thread([worker] { worker->Loop(); }).detach();
        return worker;
    }
    void Loop()
    {
        std::unique_lock lock(Mutex);
        for (;;) {
            Wake.wait(lock, [&] { return Job || Retired; });
            if (!Job)
                return;
            std::function<void()> job = std::move(Job);
            Job = nullptr;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }
    void Post(std::function<void()> job)
    {
        std::lock_guard lock(Mutex);
        Job = std::move(job);
        Wake.notify_one();
    }
    void Retire()
    {
        std::lock_guard lock(Mutex);
        Retired = true;
        Wake.notify_one();
    }
};

TServerCallRunner::TServerCallRunner(QWidget *window, QObject *parent)
    : QObject(parent), Window(window)
{}

TServerCallRunner::~TServerCallRunner()
{
    if (Worker)
        Worker->Retire();
}

void TServerCallRunner::Run(const std::function<void()> &work,
                            const std::shared_ptr<qelfb::ConnectionWatch> &watch,
                            const QString &server, bool abandonable)
{
    ++Depth;
    struct TDepthGuard
    {
        int &Depth;
        ~TDepthGuard() { --Depth; }
    } depthGuard{Depth};

    auto state = std::make_shared<TCallState>();
    QEventLoop loop;
    QEventLoop *loopRef = &loop; // lives until the worker has ended or is abandoned
    if (!Worker)
        Worker = TWorker::Start();
    Worker->Post([state, work, loopRef] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->Mutex);
        state->Error = error;
        state->Done = true;
        state->Ended.notify_one();
        // An abandoned call's loop is gone; the lock keeps it from going meanwhile.
        if (!state->Abandoned)
            QMetaObject::invokeMethod(loopRef, &QEventLoop::quit, Qt::QueuedConnection);
    });
    auto done = [&] {
        std::lock_guard lock(state->Mutex);
        return state->Done;
    };

    // Most calls answer within a few milliseconds (a key, a small read): those are
    // waited for here, without the round through the event loop; a frame of the
    // window is not missed for it.
    {
        std::unique_lock lock(state->Mutex);
        state->Ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->Done; });
    }
    QElapsedTimer clock;
    clock.start();
    // Once the application is ending (a signal, the end of the session) no event loop
    // runs any more: exec() returns at once, with a status other than a quit's 0.
    bool ending = false;
    const auto exec = [&](QEventLoop::ProcessEventsFlags flags) {
        if (loop.exec(flags) != 0)
            ending = true;
    };
    // The first second: the window paints, user input waits.
    QTimer phase;
    phase.setSingleShot(true);
    connect(&phase, &QTimer::timeout, &loop, &QEventLoop::quit);
    phase.start(ShowAfter);
    if (!done())
        exec(QEventLoop::ExcludeUserInputEvents);
    phase.stop();

    QString ended; // why the connection was ended, for the message
    if (!done() && !ending) {
        auto *form = new TServerWaitForm(Window);
        Form = form;
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        bool disconnecting = false;
        auto endConnection = [&](const QString &why) {
            if (disconnecting)
                return;
            disconnecting = true;
            ended = why;
            watch->Abort();
            form->ShowState(false, std::chrono::seconds(clock.elapsed() / 1000), true);
            if (abandonable) {
                // A connection still being made has nothing to end yet: it is closed
                // when it comes, and nobody waits for it.
                std::lock_guard lock(state->Mutex);
                if (!state->Done)
                    state->Abandoned = true;
                loop.quit();
            }
        };
        connect(form, &TServerWaitForm::DisconnectRequested, &loop, [&] {
            endConnection(
                QStringLiteral("Соединение с сервером %1 разорвано по команде «Отключиться».")
                    .arg(server));
        });
        QTimer tick;
        connect(&tick, &QTimer::timeout, &loop, [&] {
            const bool locked = watch->Activity() == qelfb::ConnectionWatch::WaitingForLock;
            if (!disconnecting)
                form->ShowState(locked, std::chrono::seconds(clock.elapsed() / 1000), false);
            // A save waiting for another client's save gets the server's lock wait.
            const auto limit = locked ? NoAnswer + std::chrono::seconds(30) : NoAnswer;
            if (watch->Waiting() >= limit)
                endConnection(
                    QStringLiteral("Сервер %1 не отвечает %2 с; соединение разорвано.")
                        .arg(server)
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        });
        tick.start(250);
        form->show();
        emit WaitFormShown(form);
        if (!done())
            exec(QEventLoop::AllEvents);
        tick.stop();
        Form = nullptr;
        form->hide();
        form->deleteLater();
    }

    // The program ends: the call must not hold it up. Its connection is ended, so it
    // fails at once; one still being made is left behind. Waited for without an event
    // loop (none runs any more), and without spinning.
    const auto endWithProgram = [&] {
        if (!ending || done())
            return;
        if (ended.isEmpty())
            ended = QStringLiteral("Соединение с сервером %1 разорвано: программа завершается.")
                        .arg(server);
        watch->Abort();
        std::unique_lock lock(state->Mutex);
        if (abandonable)
            state->Abandoned = !state->Done;
        else
            state->Ended.wait(lock, [&] { return state->Done; });
    };
    const auto throwIfAbandoned = [&] {
        bool abandoned = false;
        {
            std::lock_guard lock(state->Mutex);
            abandoned = state->Abandoned;
        }
        if (abandoned) {
            Abandoned = true;
            Worker->Retire();
            Worker.reset();
            throw EConnectionLost(ended, ended, 0);
        }
    };
    endWithProgram();
    throwIfAbandoned();
    // Done: the quit posted by the worker may still be queued; it finds no loop running.
    while (!done()) {
        exec(QEventLoop::AllEvents);
        endWithProgram();
        throwIfAbandoned();
    }
    if (state->Error) {
        if (ended.isEmpty())
            std::rethrow_exception(state->Error);
        try {
            std::rethrow_exception(state->Error);
        } catch (const EDatabaseError &e) {
            throw EConnectionLost(ended + QLatin1Char('\n') + e.Message, e.Message, e.SqlCode);
        }
    }
}
