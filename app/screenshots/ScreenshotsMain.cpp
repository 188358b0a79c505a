// qel-screenshots OUTPUT_DIR [NAME...]: writes a PNG of each window (all by default).
#include "app/screenshots/Screenshots.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/FormDefaults.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    UseDefaultFormFont(); // as the program

    QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: qel-screenshots OUTPUT_DIR [NAME...]\n");
        return 2;
    }
    const QDir out(args.takeFirst());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "qel-screenshots: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }

    int failures = 0;
    for (const TShot &shot : AllShots()) {
        if (!args.isEmpty() && !args.contains(shot.Name))
            continue;
        QTemporaryDir scratch;
        TMainDataModule dataModule;
        TScreenshotDialogs dialogs;
        TShotContext context{scratch.path(), &dataModule, &dialogs};
        std::unique_ptr<QWidget> window(shot.Build(context));
        window->show();
        // Let the event loop wait once, as it does between user actions, so that
        // everything done at idle time (the commands' enabling) is in the picture.
        QEventLoop idle;
        QTimer::singleShot(200, &idle, &QEventLoop::quit);
        idle.exec();
        const QString file = out.filePath(shot.Name + QStringLiteral(".png"));
        if (window->grab().save(file)) {
            std::printf("%s\n", qPrintable(file));
        } else {
            std::fprintf(stderr, "qel-screenshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
        window.reset();
        dataModule.CloseProjectDatabase();
    }
    return failures == 0 ? 0 : 1;
}
