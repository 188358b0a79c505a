#pragma once

// Adding the results downloaded from the instrument to the open project: the part of
// "Считать из прибора" that needs no window, shared by the main window and qel-cli.

#include "measure/MsrResult.h"

class TMainDataModule;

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
