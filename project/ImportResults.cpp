#include "project/ImportResults.h"

#include "project/MainDataModuleUnit.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The row AddResult was making when the database refused it: it goes, so that no
// half-made row stays behind. An edit the user had under way is never touched.
void DropHalfMadeRow(TMainDataModule &dataModule) noexcept
{
    try {
        TCachedDataSet &rows = *dataModule.ResultDataSet;
        if (rows.State() == TDataSetState::Insert)
            rows.Cancel();
    } catch (...) {
        // Cancelling drops a row held in memory only; should it fail all the same (a
        // slot of the views it notifies), the import's own error is already on its way
        // and is the one that says what happened.
    }
}

} // namespace

int ImportResults(TMainDataModule &dataModule, TArrayOfMsrResult &results)
{
    if (results.empty())
        return 0;

    const int formerRecNo = dataModule.ResultDataSet->RecNo();
    int addedCount = 0;
    std::exception_ptr failure;
    {
        const TDataControlsBlocker blocker(dataModule);
        try {
            // The new results' keys in one statement (a server project's).
            dataModule.ReserveResultKeys(
                int(std::count_if(results.begin(), results.end(), [&](const TMsrResult &r) {
                    return !dataModule.HoldsResult(r);
                })));
            for (TMsrResult &result : results)
                if (dataModule.AddResult(result) == arAdded)
                    ++addedCount;
        } catch (...) {
            failure = std::current_exception();
            DropHalfMadeRow(dataModule);
        }
        try {
            if (addedCount > 0 || !failure) {
                // The rows added (all of them, or those before a failure) take their
                // place in the list, and the newest is current.
                dataModule.SortResults();
                dataModule.ResultDataSet->Last();
            } else if (failure && formerRecNo > 0) {
                dataModule.ResultDataSet->SetRecNo(formerRecNo);
            }
        } catch (...) {
            // Sorting posts a pending edit and moving the cursor notifies the views,
            // either of which may fail (EDatabaseError); after a failed import its
            // error is the one to report, so this one goes.
            if (!failure)
                throw;
        }
    }
    if (addedCount > 0 || !failure) {
        try {
            dataModule.RaiseResultChanged();
        } catch (...) {
            // The window shows the new current result, reading its image, which may
            // fail (EDatabaseError); after a failed import its error is the one to
            // report, so this one goes.
            if (!failure)
                throw;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return addedCount;
}
