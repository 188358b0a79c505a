#pragma once

// The Report action of the main window.

#include "output/ReportUnit.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

class QWidget;
class TMainDataModule;
class TSelectReportTypeForm;
class UserDialogs;

// The modal steps of the action; empty members take the real windows. Tests answer
// them here.
struct TReportActionHooks
{
    std::function<int(TSelectReportTypeForm &)> ExecTypeDialog;
    std::function<void(TMainReport &, const TReportPages &)> ShowPreview;
    // When the results list shows only some rows (a filter): those rows, which the
    // dialog's third choice covers (the all-results protocol covers every row).
    std::function<std::vector<int>()> ShownRows;
    // False when the list hides the current row: no protocol of the current result.
    bool CurrentRowShown = true;
    // The name the preview's save suggests, for the report of all records or of the
    // current one.
    std::function<QString(bool allRecords)> FileName;
};

// Asks for the report type (the dialog opens on the current result, or on all results
// when the list hides the current one; `reportAllRecords` remembers whether the choice
// covers more than the current result), prepares the pages behind a progress
// window, shows them in the preview, and then gives the results list its cursor, its
// life and, when `resultsList` is given, the keyboard focus back. A database error
// while preparing is shown and no preview opens. Returns the number of pages shown.
int PrintProjectReport(TMainReport &report, TMainDataModule &dataModule, UserDialogs &dialogs,
                       QWidget *parent, bool &reportAllRecords, const QColor &seriesColor,
                       QWidget *resultsList = nullptr, const QString &saveDirectory = QString(),
                       const TReportActionHooks &hooks = {});
