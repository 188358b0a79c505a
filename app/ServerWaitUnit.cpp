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

// One call as the main thread waits for it: what it shares with the worker, the event
// loop it waits in and why its connection was ended.
struct TServerCallRunner::TCall
{
    TCall(const std::shared_ptr<qelfb::ConnectionWatch> &watch, const QString &server,
          bool abandonable)
        : Watch(watch), Server(server), Abandonable(abandonable)
    {}

    const std::shared_ptr<TCallState> State = std::make_shared<TCallState>();
    QEventLoop Loop; // lives until the worker has ended or is abandoned
    QElapsedTimer Clock;
    const std::shared_ptr<qelfb::ConnectionWatch> &Watch;
    const QString &Server;
    const bool Abandonable;
    // Once the application is ending (a signal, the end of the session) no event loop
    // runs any more: exec() returns at once, with a status other than a quit's 0.
    bool Ending = false;
    bool Disconnecting = false;
    QString Ended; // why the connection was ended, for the message

    bool Done() const
    {
        std::lock_guard lock(State->Mutex);
        return State->Done;
    }
    void Exec(QEventLoop::ProcessEventsFlags flags)
    {
        if (Loop.exec(flags) != 0)
            Ending = true;
    }
    std::chrono::seconds Elapsed() const { return std::chrono::seconds(Clock.elapsed() / 1000); }

    // Most calls answer within a few milliseconds (a key, a small read): those are
    // waited for here, without the round through the event loop; a frame of the
    // window is not missed for it.
    void WaitBriefly()
    {
        std::unique_lock lock(State->Mutex);
        State->Ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return State->Done; });
    }

    // For `time`: the window paints, user input waits.
    void WaitWithoutInput(std::chrono::milliseconds time)
    {
        QTimer phase;
        phase.setSingleShot(true);
        QObject::connect(&phase, &QTimer::timeout, &Loop, &QEventLoop::quit);
        phase.start(time);
        if (!Done())
            Exec(QEventLoop::ExcludeUserInputEvents);
        phase.stop();
    }

    void EndConnection(TServerWaitForm &form, const QString &why)
    {
        if (Disconnecting)
            return;
        Disconnecting = true;
        Ended = why;
        Watch->Abort();
        form.ShowState(false, Elapsed(), true);
        if (Abandonable) {
            // A connection still being made has nothing to end yet: it is closed
            // when it comes, and nobody waits for it.
            std::lock_guard lock(State->Mutex);
            if (!State->Done)
                State->Abandoned = true;
            Loop.quit();
        }
    }

    // A tick of the wait window: the state shown, and the connection ended once the
    // server has not answered for `noAnswer`.
    void Tick(TServerWaitForm &form, std::chrono::milliseconds noAnswer)
    {
        const bool locked = Watch->Activity() == qelfb::ConnectionWatch::WaitingForLock;
        if (!Disconnecting)
            form.ShowState(locked, Elapsed(), false);
        // A save waiting for another client's save gets the server's lock wait.
        const auto limit = locked ? noAnswer + std::chrono::seconds(30) : noAnswer;
        if (Watch->Waiting() >= limit)
            EndConnection(
                form, QStringLiteral("Сервер %1 не отвечает %2 с; соединение разорвано.")
                          .arg(Server)
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }

    // The program ends: the call must not hold it up. Its connection is ended, so it
    // fails at once; one still being made is left behind. Waited for without an event
    // loop (none runs any more), and without spinning.
    void EndWithProgram()
    {
        if (!Ending || Done())
            return;
        if (Ended.isEmpty())
            Ended = QStringLiteral("Соединение с сервером %1 разорвано: программа завершается.")
                        .arg(Server);
        Watch->Abort();
        std::unique_lock lock(State->Mutex);
        if (Abandonable)
            State->Abandoned = !State->Done;
        else
            State->Ended.wait(lock, [&] { return State->Done; });
    }

    bool WasAbandoned() const
    {
        std::lock_guard lock(State->Mutex);
        return State->Abandoned;
    }

    // The work's failure, if any; with the reason the connection was ended when it was.
    void RethrowError() const
    {
        if (!State->Error)
            return;
        if (Ended.isEmpty())
            std::rethrow_exception(State->Error);
        try {
            std::rethrow_exception(State->Error);
        } catch (const EDatabaseError &e) {
            throw EConnectionLost(Ended + QLatin1Char('\n') + e.Message, e.Message, e.SqlCode);
        }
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

    TCall call(watch, server, abandonable);
    PostWork(call, work);
    call.WaitBriefly();
    call.Clock.start();
    call.WaitWithoutInput(ShowAfter);
    if (!call.Done() && !call.Ending)
        WaitWithForm(call);
    WaitForEnd(call);
    call.RethrowError();
}

void TServerCallRunner::PostWork(TCall &call, const std::function<void()> &work)
{
    if (!Worker)
        Worker = TWorker::Start();
    Worker->Post([state = call.State, work, loopRef = &call.Loop] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            // Every failure goes to the waiting thread, which throws it (RethrowError).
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
}

// The wait window, with its seconds and the button that ends the connection, until
// the call has ended or its connection has been.
void TServerCallRunner::WaitWithForm(TCall &call)
{
    auto *form = new TServerWaitForm(Window);
    Form = form;
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(form, &TServerWaitForm::DisconnectRequested, &call.Loop, [&call, form] {
        call.EndConnection(
            *form, QStringLiteral("Соединение с сервером %1 разорвано по команде «Отключиться».")
                       .arg(call.Server));
    });
    QTimer tick;
    connect(&tick, &QTimer::timeout, &call.Loop,
            [this, &call, form] { call.Tick(*form, NoAnswer); });
    tick.start(250);
    form->show();
    emit WaitFormShown(form);
    if (!call.Done())
        call.Exec(QEventLoop::AllEvents);
    tick.stop();
    Form = nullptr;
    form->hide();
    form->deleteLater();
}

void TServerCallRunner::WaitForEnd(TCall &call)
{
    call.EndWithProgram();
    ThrowIfAbandoned(call);
    // Done: the quit posted by the worker may still be queued; it finds no loop running.
    while (!call.Done()) {
        call.Exec(QEventLoop::AllEvents);
        call.EndWithProgram();
        ThrowIfAbandoned(call);
    }
}

// A call left running: its worker is retired, and a new one takes the next call.
void TServerCallRunner::ThrowIfAbandoned(const TCall &call)
{
    if (!call.WasAbandoned())
        return;
    Abandoned = true;
    Worker->Retire();
    Worker.reset();
    throw EConnectionLost(call.Ended, call.Ended, 0);
}
