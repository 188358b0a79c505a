// The program's own run (RunQel) with a project opened and a comment typed but not
// saved; prints "ready" then, and waits like the program for what comes. Prints
// "ending" once its event loop has been told to end (a signal has been seen).
// With "disconnected" (a project on a server; QEL_PROBE_PASSWORD is SYSDBA's password)
// the connection is ended and a save tried first: "ready" comes once the project is
// disconnected, while the message about the lost connection is on screen.
// Usage: qel-signal-probe PROJECT.fdb [disconnected]
#include "app/MainUnit.h"
#include "app/ProjectLifeCycle.h"
#include "app/QelMain.h"
#include "project/ConnectionWatch.h"
#include "project/MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const QString project = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    const bool disconnected = argc > 2 && std::strcmp(argv[2], "disconnected") == 0;
    // The hook opens the project; the program's own command line stays empty.
    int programOnly = 1;
    return RunQel(programOnly, argv, [project, disconnected](TMainForm &form) {
        if (qEnvironmentVariableIsSet("QEL_PROBE_PASSWORD"))
            form.DataModule().SetServerLogin(QStringLiteral("SYSDBA"),
                                             qEnvironmentVariable("QEL_PROBE_PASSWORD"));
        // Opened from the event loop, as the program opens a project named on its
        // command line.
        QTimer::singleShot(0, &form, [&form, project] { form.LifeCycle().OpenAndShow(project); });
        // Typed once the comment field takes it (it is enabled at idle time, which a
        // loaded machine may delay).
        auto *typing = new QTimer(&form);
        QObject::connect(typing, &QTimer::timeout, &form, [&form, typing, disconnected] {
            if (!form.CommentDBMemo->isEnabled() || form.CommentDBMemo->isReadOnly())
                return;
            form.CommentDBMemo->setFocus();
            for (QChar c : QStringLiteral("не сохранять"))
                QTest::sendKeyEvent(QTest::Click, form.CommentDBMemo, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            if (!form.DataModule().IsModified())
                return;
            typing->stop();
            if (!disconnected) {
                std::printf("ready 1\n");
                std::fflush(stdout);
                return;
            }
            // Ready once the loss has been said (inside the message box's own loop).
            auto *lost = new QTimer(&form);
            QObject::connect(lost, &QTimer::timeout, &form, [&form, lost] {
                if (!form.DataModule().IsDisconnected())
                    return;
                lost->stop();
                std::printf("ready 1\n");
                std::fflush(stdout);
            });
            lost->start(50);
            QTimer::singleShot(0, &form, [&form] {
                form.DataModule().ServerWatch()->Abort();
                form.LifeCycle().SaveProject();
            });
        });
        typing->start(100);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            std::printf("ending\n");
            std::fflush(stdout);
        });
    });
}
