// A stand-in for the program's start: takes the single-instance lock in DIR the way
// the program does and, when another copy holds it, reports through the same message
// path (printed here instead of shown).
//   hold DIR   take the lock, print "held", keep it until stdin closes
//   try DIR    print "held" and exit 0, or print the message and exit 3
//   crash DIR  take the lock and die without releasing it
#include "app/SingleInstanceGuard.h"
#include "widgets/UserDialogs.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

class TPrintingDialogs final : public UserDialogs
{
public:
    QMessageBox::StandardButton showMessage(QWidget *, QMessageBox::Icon icon,
                                            const QString &caption, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton) override
    {
        QTextStream out(stdout);
        out << "message|" << caption << "|" << int(icon) << "|" << int(buttons) << "|" << text
            << "\n";
        return QMessageBox::Ok;
    }
    QString chooseFile(QWidget *, const FileDialogRequest &) override { return {}; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString mode = args[1];
    TSingleInstanceGuard guard(args[2]);
    if (!guard.TryAcquire()) {
        TPrintingDialogs dialogs;
        ReportAlreadyRunning(dialogs);
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (mode == QLatin1String("crash"))
        std::_Exit(1);
    if (mode == QLatin1String("hold")) {
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
