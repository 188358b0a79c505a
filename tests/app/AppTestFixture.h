#pragma once

// A main window on a real data module in a scratch program directory, answered by a
// script, and the few project files the window tests need.

#include "app/MainUnit.h"
#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/ScriptedUserDialogs.h"
#include "tests/support/SyntheticResults.h"
#include "widgets/FormDefaults.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <memory>

inline TMsrResult TestResult(int number, double when, unsigned samples = 50)
{
    return TSyntheticResult(when, number)
        .Rate(10)
        .Atmosphere(10130)
        .Scale(0.01)
        .Samples(samples,
                 [](std::uint32_t i) { return 101.3 - 80.0 * std::exp(-double(i) / 30.0); });
}

// Creates the project `path` through `maker` (which may carry a server login) with
// `results` results (numbers 1..n, an hour apart), and closes it again.
inline QString MakeProjectWith(TMainDataModule &maker, const QString &path, int results)
{
    if (!maker.CreateProjectDatabase(path) || !maker.OpenProjectDatabase(path))
        qFatal("cannot make %s: %s", qPrintable(path), qPrintable(maker.LastError()));
    for (int i = 0; i < results; ++i) {
        TMsrResult r = TestResult(i + 1, 46000.25 + i / 24.0);
        maker.AddResult(r);
    }
    maker.ApplyChanges();
    maker.CloseProjectDatabase();
    return path;
}

// The numbers ("№") of the rows the main window's result list shows, in its order.
inline QList<int> ShownNumbers(TMainForm &form)
{
    QList<int> numbers;
    QAbstractItemModel *m = form.MainDBGrid->model();
    for (int row = 0; row < m->rowCount(); ++row)
        numbers << m->data(m->index(row, 2)).toInt();
    return numbers;
}

// The number of the data set's current row.
inline int CurrentNumber(TMainForm &form)
{
    const TCachedDataSet *d = form.DataModule().ResultDataSet;
    return d->Value(d->CurrentRow(), rfMeasureNumber).toInt();
}

// Lets the event loop run until it waits for input, as between two user actions:
// whatever the program does at idle time has then been done.
inline void WaitIdle()
{
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TAppFixture
{
    QTemporaryDir Dir;
    ScriptedUserDialogs Dialogs;
    TMainDataModule DataModule; // outlives the window, as in the program
    std::unique_ptr<TMainForm> Form;

    explicit TAppFixture(bool createForm = true)
    {
        if (createForm)
            CreateForm();
    }
    ~TAppFixture()
    {
        Form.reset();
        DataModule.CloseProjectDatabase();
    }

    QString SettingsPath() const { return Dir.filePath(QStringLiteral("qel.ini")); }
    QString PathOf(const QString &name) const { return Dir.filePath(name); }

    TMainForm &CreateForm()
    {
        UseDefaultFormFont(); // as the program does at start
        // A program "qel" in the scratch directory, whose folder is its own.
        Form = std::make_unique<TMainForm>(DataModule, Dialogs,
                                           PlacesBesideProgram(PathOf(QStringLiteral("qel"))));
        return *Form;
    }

    // A project file with `results` results (numbers 1..n, an hour apart).
    QString MakeProject(const QString &name, int results)
    {
        TMainDataModule maker;
        return MakeProjectWith(maker, PathOf(name), results);
    }

    // Opens `path` through the Open command.
    void OpenThroughForm(const QString &path)
    {
        Dialogs.fileAnswers.enqueue(path);
        Form->OpenProjectActionExecute();
    }
};

// What a project file holds: the number of results and their comments, read by a
// data module of its own.
struct TProjectContents
{
    int Results = -1;
    QStringList Comments;
    QString Description;
};

inline TProjectContents ReadProject(const QString &path)
{
    TProjectContents c;
    TMainDataModule reader;
    if (!reader.OpenProjectDatabase(path))
        return c;
    c.Results = reader.GetResultCount();
    for (int row = 0; row < c.Results; ++row)
        c.Comments << reader.ResultDataSet->Value(row, rfMeasureComment).toString();
    c.Description = reader.DescriptionDataSet->Value(0, dfProjectDescription).toString();
    reader.CloseProjectDatabase();
    return c;
}
