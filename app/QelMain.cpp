#include "app/QelMain.h"

#include "app/AppConstants.h"
#include "app/MainUnit.h"
#include "app/QelCommandLine.h"
#include "app/ServerWaitUnit.h"
#include "app/SingleInstanceGuard.h"
#include "project/EngineProcess.h"
#include "project/MainDataModuleUnit.h"
#include "project/TerminationSignals.h"
#include "widgets/FormDefaults.h"
#include "widgets/UserDialogs.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

int RunQel(int &argc, char **argv, const std::function<void(TMainForm &)> &afterShow)
{
    // SIGINT, SIGTERM and SIGHUP end the program in its own order (TMainForm::EndBySignal),
    // from the first moment on; an end that does not come in time is forced.
    TTerminationSignals terminationSignals;
    terminationSignals.SetWatchdog(std::chrono::seconds(8));
    QTextStream out(stdout);
    QTextStream err(stderr);
    {
        QStringList given;
        for (int i = 1; i < argc; ++i)
            given << QString::fromLocal8Bit(argv[i]);
        if (IsTextOnlyRequest(given))
            return ParseQelCommandLine(given, out, err).ExitStatus;
    }
    QApplication app(argc, argv);
    const TQelCommandLine commandLine =
        ParseQelCommandLine(QApplication::arguments().mid(1), out, err);
    if (commandLine.ExitStatus >= 0)
        return commandLine.ExitStatus;
    // The desktop entry's name: the window finds its icon and menu entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.lab.qel"));

    // The interface is Russian whatever the user's locale: Qt's own buttons and
    // dialogs follow it.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    // One default font for every window, menu and dialog.
    UseDefaultFormFont();

    WidgetUserDialogs dialogs;
    TSingleInstanceGuard guard;
    if (!guard.TryAcquire()) {
        ReportAlreadyRunning(dialogs);
        return 0;
    }

    QApplication::setApplicationName(ApplicationTitle());

    int status = 0;
    bool callLeftBehind = false;
    {
        // The data module outlives the window: it closes the project, committing
        // its transaction, after the window has gone.
        TMainDataModule dataModule;
        {
            TMainForm mainForm(dataModule, dialogs);
            QObject::connect(&terminationSignals, &TTerminationSignals::Received, &mainForm,
                             &TMainForm::EndBySignal);
            QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainForm,
                             &TMainForm::CommitDataRequest, Qt::DirectConnection);
            mainForm.show();
            // A project named on the command line opens once the window is up.
            if (!commandLine.Project.isEmpty())
                QTimer::singleShot(0, &mainForm,
                                   [&] { mainForm.OpenProjectFile(commandLine.Project); });
            if (afterShow)
                afterShow(mainForm);
            status = QApplication::exec();
            // Ended by a signal or by the session rather than through the window.
            mainForm.FinishWithoutQuestions();
            callLeftBehind = mainForm.ServerCalls().LeftACallBehind();
        }
    }
    guard.Release();
    if (const int signal = TTerminationSignals::Pending())
        status = TTerminationSignals::ExitStatus(signal);
    // The project is closed: the engine gets a bounded time to end. A connection still
    // being made to a server that never answered would hold that up to the end of the
    // bound: nothing of the user's is on it, and the process ends at once.
    if (callLeftBehind || !qelfb::ShutdownEngine())
        qelfb::EndProcessNow(status);
    return status;
}
