// The program's own run (RunQel) with a project opened and a comment typed but not
// saved; prints "ready" then, and waits like the program for what comes. Prints
// "ending" once its event loop has been told to end (a signal has been seen).
// Usage: qel-signal-probe PROJECT.fdb
#include "app/MainUnit.h"
#include "app/ProjectLifeCycle.h"
#include "app/QelMain.h"
#include "project/MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    const QString project = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    // The hook opens the project; the program's own command line stays empty.
    int programOnly = 1;
    return RunQel(programOnly, argv, [project](TMainForm &form) {
        form.LifeCycle().OpenAndShow(project);
        // Typed once the comment field takes it (it is enabled at idle time, which a
        // loaded machine may delay).
        auto *typing = new QTimer(&form);
        QObject::connect(typing, &QTimer::timeout, &form, [&form, typing] {
            if (!form.CommentDBMemo->isEnabled() || form.CommentDBMemo->isReadOnly())
                return;
            form.CommentDBMemo->setFocus();
            for (QChar c : QStringLiteral("не сохранять"))
                QTest::sendKeyEvent(QTest::Click, form.CommentDBMemo, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            if (!form.DataModule().IsModified())
                return;
            typing->stop();
            std::printf("ready 1\n");
            std::fflush(stdout);
        });
        typing->start(100);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            std::printf("ending\n");
            std::fflush(stdout);
        });
    });
}
