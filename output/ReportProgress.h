#pragma once

// The modal progress window of a long preparation (a protocol's pages, the tests of a
// series): shown after half a second, with "Отмена".

#include "output/OutputTexts.h"

#include <QProgressDialog>

#include <algorithm>

// Sets up `progress` the way every such window of the program looks and behaves.
inline void SetUpReportProgress(QProgressDialog &progress)
{
    progress.setWindowTitle(OutputMessageCaption());
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
}

// Moves `progress` to `done` of `total`; false once the user has cancelled.
inline bool StepReportProgress(QProgressDialog &progress, int done, int total)
{
    if (progress.maximum() != total)
        progress.setMaximum(std::max(total, 1));
    progress.setValue(done);
    return !progress.wasCanceled();
}
