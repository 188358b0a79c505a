#include "QelMain.h"

#include "AppConstants.h"
#include "EngineProcess.h"
#include "FormDefaults.h"
#include "MainDataModuleUnit.h"
#include "MainUnit.h"
#include "SingleInstanceGuard.h"
#include "TerminationSignals.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int RunQel(int &argc, char **argv, const std::function<void(TMainForm &)> &afterShow)
{
    // SIGINT, SIGTERM and SIGHUP end the program in its own order (TMainForm::EndBySignal),
    // from the first moment on; an end that does not come in time is forced.
    TTerminationSignals terminationSignals;
    terminationSignals.SetWatchdog(std::chrono::seconds(20));
    QApplication app(argc, argv);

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
            if (afterShow)
                afterShow(mainForm);
            status = QApplication::exec();
            // Ended by a signal or by the session rather than through the window.
            mainForm.FinishWithoutQuestions();
        }
    }
    guard.Release();
    if (const int signal = TTerminationSignals::Pending())
        status = TTerminationSignals::ExitStatus(signal);
    // The project is closed: the engine gets a bounded time to end.
    if (!qelfb::ShutdownEngine())
        qelfb::EndProcessNow(status);
    return status;
}
