#pragma once

// The picture book of the program's windows. Each shot builds a real window in a
// scratch program directory (its own settings file, projects directory and project
// files) and returns the widget to photograph; the driver shows it offscreen, grabs
// it and writes <name>.png. To add a window, add a function and one line to
// AllShots() in Screenshots.cpp.

#include "widgets/UserDialogs.h"

#include <QQueue>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TMainDataModule;
struct TMsrResult;

// Answers whatever a window asks while it is being set up for a picture.
class TScreenshotDialogs final : public UserDialogs
{
public:
    QQueue<QString> FileAnswers;
    QMessageBox::StandardButton showMessage(QWidget *, QMessageBox::Icon, const QString &,
                                            const QString &, QMessageBox::StandardButtons,
                                            QMessageBox::StandardButton defaultButton) override
    {
        return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
    }
    QString chooseFile(QWidget *, const FileDialogRequest &) override
    {
        return FileAnswers.isEmpty() ? QString() : FileAnswers.dequeue();
    }
};

struct TShotContext
{
    QString ProgramDirectory; // scratch, one per shot
    TMainDataModule *DataModule = nullptr;
    TScreenshotDialogs *Dialogs = nullptr;
};

struct TShot
{
    QString Name;
    // Builds the window; the driver owns and deletes it after the picture.
    std::function<QWidget *(TShotContext &)> Build;
};

std::vector<TShot> AllShots();

// A plausible result: a chamber that recovers from 20 kPa towards the atmosphere.
TMsrResult DemoResult(int number, double measureDateTime, unsigned sampleCount);
// Makes a project file holding `count` demo results; returns its path.
QString MakeDemoProject(TMainDataModule &dataModule, const QString &directory, int count);
