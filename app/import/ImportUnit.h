#pragma once

// Reading the instrument's results into the open project: the main window's
// "Считать из прибора", and the part of it that needs no window.

#include "MsrResult.h"

#include <QString>

#include <cstdint>

class QWidget;
class TMainDataModule;
class TUsbLink;
class UserDialogs;

// Offers every result to AddResult in the order the instrument delivered them (the
// samples of each added result are released), sorts the rows, makes the last one
// current and raises OnResultChanged. Returns how many were added. The data-aware
// controls are suspended meanwhile and live again afterwards, also on an error.
//
// When AddResult fails part-way (a database error), the rows added before the failure
// stay as unsaved rows of the project (sorted in, the newest current, as after a
// whole import), the row being made goes, and the error propagates. With no row added
// the former current row stays current.
int ImportResults(TMainDataModule &dataModule, TArrayOfMsrResult &results);

// "Ошибка связи " and the status as 8 upper-case hexadecimal digits.
QString DownloadErrorText(std::uint32_t status);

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
// the application's title.
TReadFromDeviceOutcome ReadFromDeviceActionExecute(QWidget *owner, TMainDataModule &dataModule,
                                                   TUsbLink &link, UserDialogs &dialogs,
                                                   QWidget *resultGrid);
