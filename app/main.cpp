// The program: one copy per user session, the data module, the main window.
#include "AppConstants.h"
#include "MainDataModuleUnit.h"
#include "MainUnit.h"
#include "SingleInstanceGuard.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    // The interface is Russian whatever the user's locale: Qt's own buttons and
    // dialogs follow it.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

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
            mainForm.show();
            status = QApplication::exec();
        }
    }
    guard.Release();
    return status;
}
