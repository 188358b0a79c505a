#pragma once

// The engine's work of a project on a server, done on a thread of its own while the
// main window keeps painting. The window takes no input meanwhile (nothing may enter
// the data module twice); after a second a small modal window says what the program
// waits for, with the seconds gone by and the button "Отключиться", which ends the
// connection at once. A call that has had no answer for two minutes ends the same
// way. The work does only the engine's work; the data module applies its outcome on
// the main thread once Run() has returned (EngineRunner.h).

#include "project/EngineRunner.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <chrono>

class QLabel;
class QPushButton;

class TServerWaitForm : public QDialog
{
    Q_OBJECT

public:
    explicit TServerWaitForm(QWidget *parent = nullptr);
    void ShowState(bool waitingForLock, std::chrono::seconds elapsed, bool disconnecting);

    QLabel *WhatLabel;
    QLabel *TimeLabel;
    QPushButton *DisconnectButton;

signals:
    void DisconnectRequested();

protected:
    void reject() override; // Esc and the close box: not a way out; the button is
};

class TServerCallRunner : public QObject, public TEngineRunner
{
    Q_OBJECT

public:
    explicit TServerCallRunner(QWidget *window, QObject *parent = nullptr);
    ~TServerCallRunner() override;

    void Run(const std::function<void()> &work,
             const std::shared_ptr<qelfb::ConnectionWatch> &watch, const QString &server,
             bool abandonable) override;

    // True while a call runs (the window's enabling rule waits).
    bool Busy() const { return Depth > 0; }
    // True once a call was left running (a connection still being made when its wait
    // was ended): the engine cannot shut down in order while it hangs.
    bool LeftACallBehind() const { return Abandoned; }
    // The wait window while it shows, else nullptr.
    TServerWaitForm *WaitForm() const { return Form; }

    // When the wait window shows and when a call without an answer is ended.
    void SetTimes(std::chrono::milliseconds showAfter, std::chrono::milliseconds noAnswer)
    {
        ShowAfter = showAfter;
        NoAnswer = noAnswer;
    }

signals:
    void WaitFormShown(TServerWaitForm *form);

private:
    struct TWorker;
    struct TCall;
    void PostWork(TCall &call, const std::function<void()> &work);
    void WaitWithForm(TCall &call);
    // Until the call has ended; throws when it was left running.
    void WaitForEnd(TCall &call);
    void ThrowIfAbandoned(const TCall &call);

    std::shared_ptr<TWorker> Worker; // one thread for every call; a new one after an abandoned call
    QPointer<QWidget> Window;
    QPointer<TServerWaitForm> Form;
    std::chrono::milliseconds ShowAfter{1000};
    std::chrono::milliseconds NoAnswer{120000};
    int Depth = 0;
    bool Abandoned = false;
};
