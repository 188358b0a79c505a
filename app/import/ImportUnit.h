#pragma once

// The main window's "Считать из прибора": the download window, the import of its
// results (ImportResults, which needs no window) and the summary.

#include "device/DownloadUnit.h"
#include "project/ImportResults.h"

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TMainDataModule;
class TUsbLink;
class UserDialogs;

// What the import action did, for the caller's logs and for tests.
struct TReadFromDeviceOutcome
{
    enum Kind
    {
        NotAttached,  // "Прибор не подключен!" was shown
        Failed,       // the download failed or was cancelled; nothing was added
        Imported,     // the summary was shown
        ImportFailed, // the database refused a row; the rows before it stay, the error shown
    };
    Kind Outcome = NotAttached;
    std::uint32_t Status = 0; // of the download
    int InDevice = 0;
    int Added = 0;
};

// The main window's ReadFromDeviceAction: tests that an instrument is attached, runs
// the download window, imports the results, shows the summary, and gives the focus to
// `resultGrid` (when it can take it). Messages go through `dialogs`, captioned with
// the application's title. `afterImport` runs once the import has added what it could
// (all, or the rows before a failure), before the summary or the failure is shown, so
// that the window shows the new rows as they are meant to be seen meanwhile.
TReadFromDeviceOutcome ReadDeviceIntoProject(QWidget *owner, TMainDataModule &dataModule,
                                             TUsbLink &link, UserDialogs &dialogs,
                                             QWidget *resultGrid,
                                             const std::function<void()> &afterImport = {});
