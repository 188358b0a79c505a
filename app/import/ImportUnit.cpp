#include "ImportUnit.h"

#include "MainDataModuleUnit.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Keeps the controls suspended for the life of the object, whatever way it ends.
class TDataControlsSuspension
{
public:
    explicit TDataControlsSuspension(TMainDataModule &dataModule) : m_dataModule(dataModule)
    {
        m_dataModule.DisableDataControls();
    }
    ~TDataControlsSuspension() { m_dataModule.EnableDataControls(); }
    TDataControlsSuspension(const TDataControlsSuspension &) = delete;
    TDataControlsSuspension &operator=(const TDataControlsSuspension &) = delete;

private:
    TMainDataModule &m_dataModule;
};

using TResultKey = std::pair<TDateTime, std::int32_t>;

// Takes the rows of `added` out again (they are cached insertions, so they vanish
// without a trace), and the row of `inFlight` when the list had grown beyond
// `countBefore` for it, then puts the cursor back on row `formerRecNo`. Best effort:
// it runs while another error is on its way to the user.
void TakeBackAddedRows(TMainDataModule &dataModule, std::vector<TResultKey> added,
                       const std::optional<TResultKey> &inFlight, int countBefore,
                       int formerRecNo) noexcept
{
    try {
        TCachedDataSet &rows = *dataModule.ResultDataSet;
        if (rows.State() == TDataSetState::Insert || rows.State() == TDataSetState::Edit)
            rows.Cancel();
        if (inFlight && rows.RecordCount() > countBefore)
            added.push_back(*inFlight);
        for (const auto &[dateTime, number] : added) {
            TMsrResult key;
            key.MeasureDateTime = dateTime;
            key.MeasureNumber = number;
            if (dataModule.FindResult(key) == 0 &&
                rows.UpdateStatus(rows.CurrentRow()) == TUpdateStatus::Inserted)
                rows.Delete();
        }
        if (formerRecNo > 0 && formerRecNo <= rows.RecordCount())
            rows.SetRecNo(formerRecNo);
    } catch (...) {
    }
}

} // namespace

int ImportResults(TMainDataModule &dataModule, TArrayOfMsrResult &results)
{
    if (results.empty())
        return 0;

    const int formerRecNo = dataModule.ResultDataSet->RecNo();
    std::vector<TResultKey> added;
    added.reserve(results.size());
    int addedCount = 0;
    // The result being offered when an error struck: its row may be half made.
    std::optional<TResultKey> inFlight;
    int countBefore = 0;
    {
        TDataControlsSuspension suspension(dataModule);
        try {
            for (TMsrResult &result : results) {
                inFlight = {result.MeasureDateTime, result.MeasureNumber};
                countBefore = dataModule.ResultDataSet->RecordCount();
                if (dataModule.AddResult(result) == -1) {
                    ++addedCount;
                    added.push_back(*inFlight);
                }
                inFlight.reset();
            }
            dataModule.SortResults();
            dataModule.ResultDataSet->Last();
        } catch (...) {
            TakeBackAddedRows(dataModule, added, inFlight, countBefore, formerRecNo);
            throw;
        }
    }
    dataModule.RaiseResultChanged();
    return addedCount;
}

QString DownloadErrorText(std::uint32_t status)
{
    return QStringLiteral("Ошибка связи ") +
           QStringLiteral("%1").arg(status, 8, 16, QLatin1Char('0')).toUpper();
}
