// The main window with a project on a server that stops answering: the window keeps
// painting, a wait window comes after a second, "Отключиться" ends the wait within
// two seconds and the project stays as disconnected with its unsaved rows, which a
// later save stores completely. Between window and server stands a forwarder that
// freezes both directions while the connections stay open, as a cut network does.
#include "app/DBNavigator.h"
#include "app/ProjectLifeCycle.h"
#include "app/ServerWaitUnit.h"
#include "project/ConnectionWatch.h"
#include "project/FbApi.h"
#include "tests/app/AppTestFixture.h"
#include "tests/support/FreezingForwarder.h"
#include "tests/support/LabServer.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <ibase.h>

#include <csignal>

class TestMainFormServerWait : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    std::unique_ptr<TLabServer> Server;
    std::unique_ptr<TFreezingForwarder> Forwarder;

    QString ForwardedPath(const QString &name) const
    {
        return Server->PathThrough(Forwarder->Port(), name);
    }

    QString MakeServerProject(const QString &name, int results)
    {
        MakeProjectWith(*Server->Module(), Server->Path(name), results);
        return name;
    }

    // Clicks "Отключиться" `after` ms once the wait window shows; the time of the
    // click goes to `clicked`.
    static void DisconnectWhenShown(TAppFixture &fx, int after, QElapsedTimer &clicked,
                                    QString *shownText = nullptr)
    {
        QObject::connect(
            &fx.Form->ServerCalls(), &TServerCallRunner::WaitFormShown, fx.Form.get(),
            [after, &clicked, shownText](TServerWaitForm *form) {
                QTimer::singleShot(after, form, [form, &clicked, shownText] {
                    if (shownText)
                        *shownText = form->WhatLabel->text();
                    clicked.start();
                    form->DisconnectButton->click();
                });
            },
            Qt::SingleShotConnection);
    }

    void OpenForwarded(TAppFixture &fx, const QString &name)
    {
        Server->LogIn(fx.DataModule);
        fx.Form->LifeCycle().OpenAndShow(ForwardedPath(name));
    }

    // Stored results whose comment is `text` (ASCII).
    qint64 StoredWithComment(const QString &name, const QString &text)
    {
        return Server->Scalar(name,
                              QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                             "CAST(MEASURE_COMMENT AS VARCHAR(200)) = '%1'")
                                  .arg(text));
    }

    // Types `text` into the comment of the current row and posts it with the
    // navigator's button, as the user does.
    static void CommentAndPost(TAppFixture &fx, const QString &text)
    {
        WaitIdle(); // the comment field is enabled at idle time
        QPlainTextEdit *memo = fx.Form->CommentDBMemo;
        QVERIFY(memo->isEnabled());
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(c), Qt::NoModifier);
        WaitIdle(); // the navigator's buttons follow at idle time
        QAbstractButton *post = fx.Form->ResultDBNavigator->ButtonAt(TDBNavigator::Post);
        QVERIFY(post->isEnabled());
        post->click();
    }

    // A termination signal ends every event loop of the thread for good, as it must in
    // the program. The test goes on: the application's own loop, run once, starts them
    // afresh.
    static void EventLoopsAgain()
    {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        Server = std::make_unique<TLabServer>(Scratch.filePath(QStringLiteral("server")));
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
        Forwarder = std::make_unique<TFreezingForwarder>(std::uint16_t(Server->GetPort()));
        QVERIFY2(Forwarder->Start(), Forwarder->Error().c_str());
    }
    void init() { Forwarder->Resume(); }
    void cleanup() { Forwarder->Resume(); } // a failed test's fixture closes its project
    void cleanupTestCase()
    {
        Forwarder.reset();
        Server.reset();
    }

    // A freeze during open: the wait window comes, the window paints meanwhile, and
    // "Отключиться" ends it within 2 s; no project is open then.
    void freezeDuringOpen()
    {
        const QString name = MakeServerProject(QStringLiteral("open.fdb"), 3);
        TAppFixture fx;
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 300, clicked);
        // The window keeps painting while it waits.
        int paints = 0;
        QTimer painter;
        QObject::connect(&painter, &QTimer::timeout, fx.Form.get(), [&] {
            fx.Form->repaint();
            ++paints;
        });
        painter.start(100);
        Forwarder->Freeze();
        QElapsedTimer clock;
        clock.start();
        OpenForwarded(fx, name);
        painter.stop();
        QVERIFY(clicked.isValid());
        QVERIFY2(clicked.elapsed() < 2000, qPrintable(QString::number(clicked.elapsed())));
        QVERIFY2(clock.elapsed() >= 1000, "the wait window comes after a second");
        QVERIFY(paints >= 8);
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY2(fx.Dialogs.messages[0].text.contains(QStringLiteral("Отключиться")),
                 qPrintable(fx.Dialogs.messages[0].text));

        // Once the network is back, the same window opens the project.
        Forwarder->Resume();
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.DataModule.GetResultCount(), 3);
    }

    // A freeze during a save of 1,000 results, during refresh and during an image read:
    // "Отключиться" ends each within 2 s; the project stays, disconnected, with every
    // unsaved row; after the network is back a save stores them all, each once.
    void freezeInAnOpenProject_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("save") << QStringLiteral("save");
        QTest::newRow("refresh") << QStringLiteral("refresh");
        QTest::newRow("image") << QStringLiteral("image");
        QTest::newRow("series") << QStringLiteral("series");
    }
    void freezeInAnOpenProject()
    {
        QFETCH(QString, during);
        const QString name = MakeServerProject(during + QStringLiteral(".fdb"), 3);
        TAppFixture fx;
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        constexpr int kNew = 1000;
        {
            const TDataControlsBlocker blocker(fx.DataModule);
            for (int i = 0; i < kNew; ++i) {
                TMsrResult r = TestResult(100 + i, 47000.0 + i / 100.0, 200);
                QCOMPARE(fx.DataModule.AddResult(r), arAdded);
            }
        }
        QCOMPARE(fx.DataModule.GetResultCount(), 3 + kNew);
        WaitIdle();

        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        if (during == QLatin1String("save")) {
            Forwarder->FreezeAfterClientBytes(200 * 1024);
            fx.Form->SaveProjectAction->trigger();
        } else if (during == QLatin1String("refresh")) {
            // Refresh asks about the unsaved rows first: saving them is answered "No"
            // here would drop them, so the project is saved and refreshed clean.
            fx.DataModule.CancelChanges();
            Forwarder->Freeze();
            fx.Form->RefreshProjectAction->trigger();
        } else if (during == QLatin1String("series")) {
            // The stored tests' images are read from the server for the series window.
            Forwarder->Freeze();
            QVERIFY(!fx.Form->SeriesActionExecute());
        } else {
            Forwarder->Freeze();
            fx.DataModule.ResultDataSet->SetRecNo(2); // its image is read to be shown
        }
        QVERIFY(clicked.isValid());
        QVERIFY2(clicked.elapsed() < 2000, qPrintable(QString::number(clicked.elapsed())));
        QVERIFY(fx.DataModule.IsProjectOpen());
        QVERIFY(fx.DataModule.IsDisconnected());
        WaitIdle();
        QVERIFY2(fx.Form->windowTitle().contains(QStringLiteral("отключено")),
                 qPrintable(fx.Form->windowTitle()));
        const int rows = during == QLatin1String("refresh") ? 3 : 3 + kNew;
        QCOMPARE(fx.DataModule.GetResultCount(), rows);

        // The network is back: saving connects again and stores every row once.
        Forwarder->Resume();
        WaitIdle();
        if (during == QLatin1String("refresh")) {
            fx.Form->RefreshProjectAction->trigger();
        } else {
            QVERIFY(fx.DataModule.IsModified());
            fx.Form->SaveProjectAction->trigger();
        }
        QVERIFY(!fx.DataModule.IsModified());
        QVERIFY(!fx.DataModule.IsDisconnected());
        QCOMPARE(Server->Counted(name), qMakePair(qint64(rows), qint64(rows)));
    }

    // A project left disconnected with unsaved work, by a frozen network ("Отключиться")
    // or by a server that was killed, and then each way the user goes on: posting a
    // comment of a row whose image was never read, "Отменить изменения", closing the
    // window answering "Нет", a termination signal (also one that comes while a frozen
    // save waits). Nothing reaches for the lost connection: the window stays up (or
    // ends as the signal asks), a disconnected row reads nothing and opens no wait
    // window, the stored project is as it was, and a posted comment is saved once
    // the server is back.
    void disconnectedProjectGoesOnWithoutItsServer_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("killed");
        for (const char *then : {"post", "cancel", "close", "signal"})
            for (bool killed : {false, true})
                QTest::addRow("%s, %s", then, killed ? "server killed" : "network frozen")
                    << QString::fromLatin1(then) << killed;
        QTest::newRow("signal during a frozen save") << QStringLiteral("signal in wait") << false;
    }
    void disconnectedProjectGoesOnWithoutItsServer()
    {
        QFETCH(QString, then);
        QFETCH(bool, killed);
        const QString name = MakeServerProject(QStringLiteral("gone-%1.fdb")
                                                   .arg(QTest::currentDataTag())
                                                   .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                   .remove(QLatin1Char(',')),
                                               3);
        TAppFixture fx;
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        fx.Form->show();
        // Row 1 is shown (its image read); its comment is changed and not saved.
        CommentAndPost(fx, QStringLiteral("first"));
        QVERIFY(fx.DataModule.IsModified());
        int waits = 0;
        QObject::connect(&fx.Form->ServerCalls(), &TServerCallRunner::WaitFormShown, fx.Form.get(),
                         [&waits] { ++waits; });
        // The network or the server back, once (also when a check fails).
        bool back = false;
        const auto bringBack = [&] {
            if (std::exchange(back, true))
                return;
            Forwarder->Resume();
            if (killed && !Server->Start())
                qFatal("the lab server did not start again: %s", qPrintable(Server->Error()));
        };
        const auto atEnd = qScopeGuard(bringBack);

        if (then == QLatin1String("signal in wait")) {
            // The signal comes while the save waits for a frozen network.
            QObject::connect(
                &fx.Form->ServerCalls(), &TServerCallRunner::WaitFormShown, fx.Form.get(),
                [&fx](TServerWaitForm *form) {
                    QTimer::singleShot(200, form, [&fx] { fx.Form->EndBySignal(SIGTERM); });
                },
                Qt::SingleShotConnection);
            Forwarder->Freeze();
            fx.Form->SaveProjectAction->trigger();
            QCOMPARE(waits, 1);
            fx.Form->FinishWithoutQuestions(); // what the program does once its loop ended
            EventLoopsAgain();
            QVERIFY(!fx.DataModule.IsProjectOpen());
            Forwarder->Resume();
            QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3)));
            QCOMPARE(StoredWithComment(name, QStringLiteral("first")), 0);
            return;
        }

        // The connection goes during a save; the loss is said with the changes kept.
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        if (killed)
            Server->Stop();
        else
            Forwarder->Freeze();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY(fx.DataModule.IsDisconnected());
        QVERIFY(fx.DataModule.IsModified());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY2(
            fx.Dialogs.messages[0].text.contains(QStringLiteral("Изменения остаются в памяти")),
            qPrintable(fx.Dialogs.messages[0].text));
        fx.Dialogs.messages.clear();
        const int waitsAtLoss = waits;
        WaitIdle();

        if (then == QLatin1String("post")) {
            // Row 3's image was never read: clicking it reads nothing, quietly, and
            // its comment is posted all the same.
            fx.DataModule.ResultDataSet->SetRecNo(3);
            QCOMPARE(waits, waitsAtLoss);
            QVERIFY2(fx.Dialogs.messages.isEmpty(),
                     qPrintable(fx.Dialogs.messageTexts().join('\n')));
            QVERIFY2(fx.Form->StatusPanels[0]->text().contains(QStringLiteral("не загружено")),
                     qPrintable(fx.Form->StatusPanels[0]->text()));
            CommentAndPost(fx, QStringLiteral("third"));
            QVERIFY(fx.DataModule.IsDisconnected());
            QCOMPARE(fx.DataModule.ResultDataSet->UpdateStatus(2), TUpdateStatus::Modified);
            QCOMPARE(fx.DataModule.ResultDataSet->Value(2, rfMeasureComment).toString(),
                     QStringLiteral("third"));
            QCOMPARE(waits, waitsAtLoss);
            // The server is back: one save stores both comments, row 3's image with it.
            bringBack();
            WaitIdle();
            fx.Form->SaveProjectAction->trigger();
            QVERIFY2(fx.Dialogs.messages.isEmpty(),
                     qPrintable(fx.Dialogs.messageTexts().join('\n')));
            QVERIFY(!fx.DataModule.IsModified());
            QCOMPARE(StoredWithComment(name, QStringLiteral("first")), 1);
            QCOMPARE(StoredWithComment(name, QStringLiteral("third")), 1);
            QCOMPARE(
                Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE "
                                                    "WHERE OCTET_LENGTH(MEASURE_DATA) > 100")),
                3);
            return;
        }

        if (then == QLatin1String("cancel")) {
            fx.Form->CancelChangesAction->trigger();
            QVERIFY(!fx.DataModule.IsModified());
            QVERIFY(fx.DataModule.IsProjectOpen());
            QVERIFY(fx.DataModule.IsDisconnected());
            QCOMPARE(fx.DataModule.GetResultCount(), 3);
            QCOMPARE(fx.DataModule.ResultDataSet->Value(0, rfMeasureComment), QVariant());
            QVERIFY2(fx.Dialogs.messages.isEmpty(),
                     qPrintable(fx.Dialogs.messageTexts().join('\n')));
            QCOMPARE(waits, waitsAtLoss);
            // Back: "Обновить" connects again.
            bringBack();
            WaitIdle();
            fx.Form->RefreshProjectAction->trigger();
            QVERIFY(!fx.DataModule.IsDisconnected());
            QCOMPARE(fx.DataModule.GetResultCount(), 3);
        } else if (then == QLatin1String("close")) {
            fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
            QVERIFY(fx.Form->close());
            QVERIFY(!fx.DataModule.IsProjectOpen());
            QCOMPARE(fx.Dialogs.messages.size(), 1); // the question only
            QCOMPARE(waits, waitsAtLoss);
        } else {
            fx.Form->EndBySignal(SIGTERM);
            fx.Form->FinishWithoutQuestions();
            EventLoopsAgain();
            QVERIFY(!fx.DataModule.IsProjectOpen());
            QVERIFY(fx.Dialogs.messages.isEmpty());
            QCOMPARE(waits, waitsAtLoss);
        }
        bringBack();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3)));
        QCOMPARE(StoredWithComment(name, QStringLiteral("first")), 0);
    }

    // A loss while nothing is changed (a refresh, an image read) says nothing of changes.
    void lossWithoutChangesSaysNoChangesAreKept_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::newRow("refresh") << true;
        QTest::newRow("image") << false;
    }
    void lossWithoutChangesSaysNoChangesAreKept()
    {
        QFETCH(bool, refresh);
        const QString name = MakeServerProject(
            QStringLiteral("unchanged-%1.fdb").arg(refresh ? "refresh" : "image"), 3);
        TAppFixture fx;
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        WaitIdle();
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        Forwarder->Freeze();
        if (refresh)
            fx.Form->RefreshProjectAction->trigger();
        else
            fx.DataModule.ResultDataSet->SetRecNo(2);
        QVERIFY(clicked.isValid());
        QVERIFY(fx.DataModule.IsDisconnected());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY2(!fx.Dialogs.messages[0].text.contains(QStringLiteral("Изменения")),
                 qPrintable(fx.Dialogs.messages[0].text));
        QVERIFY(!fx.DataModule.IsModified());
    }

    // Without a click, a call without an answer ends by itself, naming the server.
    void noAnswerEndsByItself()
    {
        const QString name = MakeServerProject(QStringLiteral("quiet.fdb"), 2);
        TAppFixture fx;
        fx.Form->ServerCalls().SetTimes(std::chrono::milliseconds(1000),
                                        std::chrono::milliseconds(3000));
        OpenForwarded(fx, name);
        TMsrResult r = TestResult(9, 47100.5);
        QCOMPARE(fx.DataModule.AddResult(r), arAdded);
        WaitIdle(); // the commands are enabled at idle time
        Forwarder->Freeze();
        QElapsedTimer clock;
        clock.start();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY2(fx.Dialogs.messages[0].text.contains(
                     QStringLiteral("Сервер 127.0.0.1/%1 не отвечает").arg(Forwarder->Port())),
                 qPrintable(fx.Dialogs.messages[0].text));
        QVERIFY(fx.DataModule.IsModified());
        Forwarder->Resume();
        WaitIdle();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY(!fx.DataModule.IsModified());
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3)));
    }

    // A save that waits for another client's save says so.
    void waitingForAnotherSave()
    {
        const QString name = MakeServerProject(QStringLiteral("lock.fdb"), 1);
        TAppFixture fx;
        OpenForwarded(fx, name);
        TMsrResult r = TestResult(7, 47200.5);
        QCOMPARE(fx.DataModule.AddResult(r), arAdded);
        WaitIdle();
        auto holder = Server->Direct(name);
        auto tr = std::make_unique<qelfb::Transaction>(
            *holder, std::vector<std::uint8_t>{isc_tpb_write, isc_tpb_nowait,
                                               isc_tpb_read_committed, isc_tpb_rec_version});
        qelfb::ExecuteImmediate(*tr, QStringLiteral("UPDATE SYSTEM_TABLE SET PROJECT_DESCRIPTION "
                                                    "= PROJECT_DESCRIPTION"));
        QString text;
        QObject::connect(
            &fx.Form->ServerCalls(), &TServerCallRunner::WaitFormShown, fx.Form.get(),
            [&](TServerWaitForm *form) {
                QTimer::singleShot(600, form, [&, form] {
                    text = form->WhatLabel->text();
                    tr->Rollback(); // the other save ends
                });
            },
            Qt::SingleShotConnection);
        fx.Form->SaveProjectAction->trigger();
        QCOMPARE(text, QStringLiteral("Другой клиент сохраняет проект, ожидание…"));
        QVERIFY2(fx.Dialogs.messages.isEmpty(), qPrintable(fx.Dialogs.messageTexts().join('\n')));
        QVERIFY(!fx.DataModule.IsModified());
        tr.reset();
        holder->Detach();
    }

    // The answer to a save's commit is lost (the server stored the save): the window
    // says the server did not confirm it and to reconnect and compare, without a count
    // of what was saved; the next save finds the user's own comment stored and takes it
    // for saved, not for another user's change.
    void commitAnswerLost()
    {
        const auto edit = [](TAppFixture &fx) {
            fx.DataModule.ResultDataSet->First();
            fx.DataModule.ResultDataSet->Edit();
            fx.DataModule.ResultDataSet->SetFieldValue(rfMeasureComment,
                                                       QStringLiteral("образец с трещиной"));
            fx.DataModule.PostEdits();
            TMsrResult r = TestResult(8, 47400.5);
            QCOMPARE(fx.DataModule.AddResult(r), arAdded);
            WaitIdle();
        };
        const QString name = MakeServerProject(QStringLiteral("unconfirmed.fdb"), 2);
        TAppFixture fx;
        OpenForwarded(fx, name);
        edit(fx);
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        Forwarder->HoldAnswersWhen([watch = fx.DataModule.ServerWatch()] {
            return watch->Activity() == qelfb::ConnectionWatch::Committing;
        });
        fx.Form->SaveProjectAction->trigger();
        QVERIFY(Forwarder->AnswersHeld());
        QVERIFY(clicked.isValid());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        const QString text = fx.Dialogs.messages[0].text;
        QVERIFY2(text.contains(QStringLiteral("Сервер не подтвердил сохранение")) &&
                     text.contains(QStringLiteral("подключитесь снова и сравните")) &&
                     !text.contains(QStringLiteral("До ошибки сохранено")),
                 qPrintable(text));
        QVERIFY(fx.DataModule.IsModified());
        Forwarder->Resume();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3))); // the commit went through
        WaitIdle();
        fx.Form->SaveProjectAction->trigger();
        // No conflict, no error: the count of results found stored, which the save the
        // server did not confirm may have written itself.
        QCOMPARE(fx.Dialogs.messages.size(), 2);
        QVERIFY2(fx.Dialogs.messages[1].icon == QMessageBox::Information &&
                     !fx.Dialogs.messages[1].text.contains(QStringLiteral("изменён")) &&
                     fx.Dialogs.messages[1].text.contains(
                         QStringLiteral("Уже были в проекте (их записало прошлое сохранение, "
                                        "которое сервер не подтвердил, или другой "
                                        "пользователь): 1.")),
                 qPrintable(fx.Dialogs.messageTexts().join('\n')));
        QVERIFY(!fx.DataModule.IsModified());
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3)));
        QCOMPARE(Server->Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE "
                                                     "WHERE MEASURE_COMMENT IS NOT NULL")),
                 qint64(1));
    }

    // A network that freezes when a save asks for the save lock is no other client's
    // save: the wait window says it waits for the server, and the limit the message
    // names is the one after which the wait ended.
    void frozenAtTheSaveLock()
    {
        const QString name = MakeServerProject(QStringLiteral("lockfrozen.fdb"), 1);
        TAppFixture fx;
        fx.Form->ServerCalls().SetTimes(std::chrono::milliseconds(500),
                                        std::chrono::milliseconds(2000));
        OpenForwarded(fx, name);
        // A first save: the lock's statement is prepared; the next save begins with it.
        TMsrResult first = TestResult(5, 47300.5);
        QCOMPARE(fx.DataModule.AddResult(first), arAdded);
        WaitIdle();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY(!fx.DataModule.IsModified());
        TMsrResult second = TestResult(6, 47301.5);
        QCOMPARE(fx.DataModule.AddResult(second), arAdded);
        WaitIdle();
        QStringList texts;
        QObject::connect(
            &fx.Form->ServerCalls(), &TServerCallRunner::WaitFormShown, fx.Form.get(),
            [&](TServerWaitForm *form) {
                auto *look = new QTimer(form);
                QObject::connect(look, &QTimer::timeout, form,
                                 [&texts, form] { texts << form->WhatLabel->text(); });
                look->start(200);
            },
            Qt::SingleShotConnection);
        Forwarder->Freeze();
        QElapsedTimer clock;
        clock.start();
        fx.Form->SaveProjectAction->trigger();
        const qint64 took = clock.elapsed();
        QVERIFY(!texts.isEmpty());
        texts.removeDuplicates();
        // On a busy machine the look may also catch the end the limit brings.
        texts.removeAll(QStringLiteral("Отключение от сервера…"));
        QCOMPARE(texts, QStringList{QStringLiteral("Ожидание ответа сервера…")});
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY2(fx.Dialogs.messages[0].text.contains(
                     QStringLiteral("Сервер 127.0.0.1/%1 не отвечает 2 с; соединение разорвано.")
                         .arg(Forwarder->Port())),
                 qPrintable(fx.Dialogs.messages[0].text));
        QVERIFY(fx.DataModule.IsModified());
        Forwarder->Resume();
        WaitIdle();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY(!fx.DataModule.IsModified());
        QCOMPARE(Server->Counted(name), qMakePair(qint64(3), qint64(3)));
    }

    // Closing the window while the server does not answer: the wait window comes, and
    // "Отключиться" lets the program end.
    void freezeAtClose()
    {
        const QString name = MakeServerProject(QStringLiteral("close.fdb"), 1);
        TAppFixture fx;
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        Forwarder->Freeze();
        QVERIFY(fx.Form->close());
        QVERIFY(clicked.isValid());
        QVERIFY2(clicked.elapsed() < 2000, qPrintable(QString::number(clicked.elapsed())));
        QVERIFY(!fx.DataModule.IsProjectOpen());
    }

    // A freeze while a project is created on the server: "Отключиться" ends it within
    // 2 s with a failed create, and when the network comes back the late connection
    // removes what it made, so the name is free for the next try.
    void freezeDuringCreate()
    {
        const QString name = QStringLiteral("created.fdb");
        const QString file = QStringLiteral("%1/projects/%2").arg(Server->Dir, name);
        TAppFixture fx;
        Server->LogIn(fx.DataModule);
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        Forwarder->Freeze();
        QVERIFY(!fx.DataModule.CreateProjectDatabase(ForwardedPath(name)));
        QVERIFY(clicked.isValid());
        QVERIFY2(clicked.elapsed() < 2000, qPrintable(QString::number(clicked.elapsed())));
        QVERIFY2(fx.DataModule.LastError().contains(QStringLiteral("Отключиться")),
                 qPrintable(fx.DataModule.LastError()));
        QVERIFY(!fx.DataModule.IsProjectOpen());
        Forwarder->Resume();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.DataModule.ServerWatch()->Busy(), 20000);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(fx.DataModule.CreateProjectDatabase(ForwardedPath(name)));
        QVERIFY(QFileInfo::exists(file));
    }

    // The server refuses the login when the window connects again (the password was
    // changed meanwhile; here SYSDBA's own, on this test's private server): the window
    // asks for a new one, with server and path fixed, and the save then stores every
    // row once. Cancelling the question leaves the refusal on screen and the rows in
    // memory.
    void newLoginAfterARefusal()
    {
        const QString name = MakeServerProject(QStringLiteral("login.fdb"), 2);
        const QString changed = QStringLiteral("second-Secret");
        TAppFixture fx;
        OpenForwarded(fx, name);
        QVERIFY(fx.DataModule.IsProjectOpen());
        for (int i = 0; i < 5; ++i) {
            TMsrResult r = TestResult(300 + i, 46000.0 + i, 50);
            fx.DataModule.AddResult(r);
        }
        QElapsedTimer clicked;
        DisconnectWhenShown(fx, 200, clicked);
        WaitIdle();
        QVERIFY(fx.DataModule.IsModified());
        Forwarder->Freeze();
        fx.Form->SaveProjectAction->trigger();
        QVERIFY2(clicked.isValid(), qPrintable(fx.Dialogs.messageTexts().join(QLatin1Char('|'))));
        QVERIFY(fx.DataModule.IsDisconnected());
        Forwarder->Resume();

        Server->Execute(name, QStringLiteral("ALTER USER SYSDBA PASSWORD '%1'").arg(changed));
        const auto restorePassword = [&] {
            qelfb::Attachment::Params p;
            p.User = "SYSDBA";
            p.Password = changed.toStdString();
            p.NoDbTriggers = true;
            auto att = qelfb::Attachment::Attach(Server->Path(name), p);
            {
                qelfb::Transaction tr(*att, TLabServer::kWriteTpb);
                qelfb::ExecuteImmediate(
                    tr, QStringLiteral("ALTER USER SYSDBA PASSWORD '%1'")
                            .arg(QString(Server->Password)
                                     .replace(QLatin1Char('\''), QStringLiteral("''"))));
                tr.Commit();
            }
            att->Detach();
        };
        auto restore = qScopeGuard(restorePassword);

        // Cancelled: the refusal is said, nothing is lost.
        fx.Dialogs.messages.clear();
        fx.Form->SaveProjectAction->trigger();
        QCOMPARE(fx.Dialogs.serverRequests.size(), 1);
        const ServerProjectRequest asked = fx.Dialogs.serverRequests.last();
        QCOMPARE(asked.kind, ServerProjectRequest::Login);
        QCOMPARE(asked.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(asked.port, QString::number(Forwarder->Port()));
        QCOMPARE(asked.path, QStringLiteral("%1/projects/%2").arg(Server->Dir, name));
        QVERIFY(fx.Dialogs.messageTexts()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("неверное имя пользователя или пароль")));
        QVERIFY(fx.DataModule.IsModified());
        QCOMPARE(fx.DataModule.GetResultCount(), 7);

        // A wrong answer is asked again; the right one saves.
        ServerProjectRequest answer = asked;
        answer.user = QStringLiteral("SYSDBA");
        answer.password = QStringLiteral("still-wrong");
        fx.Dialogs.serverAnswers.enqueue(answer);
        answer.password = changed;
        fx.Dialogs.serverAnswers.enqueue(answer);
        fx.Form->SaveProjectAction->trigger();
        QCOMPARE(fx.Dialogs.serverRequests.size(), 3);
        QVERIFY(!fx.DataModule.IsModified());
        QVERIFY(!fx.DataModule.IsDisconnected());
        restore.dismiss();
        restorePassword();
        QCOMPARE(Server->Counted(name), qMakePair(qint64(7), qint64(7)));
    }

    // A project whose ON CONNECT trigger loops: the open is abandoned through
    // "Отключиться" within 2 s.
    void loopingConnectTrigger()
    {
        const QString name = MakeServerProject(QStringLiteral("looping.fdb"), 1);
        Server->Execute(name,
                        QStringLiteral("CREATE TRIGGER QEL_LOOP ON CONNECT AS "
                                       "DECLARE I INTEGER = 0; BEGIN WHILE (1 = 1) DO I = I + 1; "
                                       "END"));
        {
            TAppFixture fx;
            QElapsedTimer clicked;
            DisconnectWhenShown(fx, 200, clicked);
            Server->LogIn(fx.DataModule);
            fx.Form->LifeCycle().OpenAndShow(Server->Path(name));
            QVERIFY(clicked.isValid());
            QVERIFY2(clicked.elapsed() < 2000, qPrintable(QString::number(clicked.elapsed())));
            QVERIFY(!fx.DataModule.IsProjectOpen());
        }
        // The looping attachment is ended by the server's SYSDBA.
        Server->Execute(name,
                        QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                                       "CURRENT_CONNECTION"));
        Server->Execute(name, QStringLiteral("DROP TRIGGER QEL_LOOP"));
    }
};

QTEST_MAIN(TestMainFormServerWait)
#include "tst_mainform_serverwait.moc"
