#include "project/MainDataModuleUnit.h"

#include "project/FbApi.h"
#include "project/FbTimestamp.h"
#include "project/MainDataModuleParts.h"

#include <cstdint>
#include <limits>
#include <span>

namespace {

// A date-time exactly as the file will give it back, so that a duplicate is the same
// before and after the project is reopened. Null when it has no TIMESTAMP form.
QVariant StoredDateTime(TDateTime value)
{
    const auto ts = DateTimeToTimestamp(value);
    return ts ? QVariant(TimestampToDateTime(*ts)) : QVariant();
}

} // namespace

QList<TFieldDef> ResultFields()
{
    return {
        {.Name = "MEASURE_DATE",
         .Kind = TFieldKind::DateTime,
         .DisplayLabel = QStringLiteral("Дата"),
         .DisplayWidth = 10,
         .DisplayFormat = "dd.mm.yyyy",
         .ReadOnly = true,
         .Visible = true},
        {.Name = "MEASURE_TIME",
         .Kind = TFieldKind::DateTime,
         .DisplayLabel = QStringLiteral("Время"),
         .DisplayWidth = 10,
         .DisplayFormat = "hh:mm:ss",
         .ReadOnly = true,
         .Visible = true},
        {.Name = "MEASURE_NUMBER",
         .Kind = TFieldKind::Integer,
         .DisplayLabel = QStringLiteral("№"),
         .DisplayWidth = 8,
         .ReadOnly = true,
         .Visible = true},
        // The images stay in the file: the list keeps a row's key and reads its image
        // when it is needed.
        {.Name = "MEASURE_DATA", .Kind = TFieldKind::Blob, .OnDemand = true},
        {.Name = "MEASURE_COMMENT", .Kind = TFieldKind::TextBlob},
        {.Name = "MEASURE_RESULT_TABLE_PK", .Kind = TFieldKind::Integer},
    };
}

QList<TFieldDef> DescriptionFields()
{
    return {
        {.Name = "DEVICE_DATA_VERSION", .Kind = TFieldKind::Integer},
        {.Name = "PROJECT_DESCRIPTION", .Kind = TFieldKind::TextBlob},
        {.Name = "SYSTEM_TABLE_PK", .Kind = TFieldKind::Integer},
        {.Name = "DEVICE_NAME", .Kind = TFieldKind::String, .DisplayWidth = 32},
    };
}

TMainDataModule::TMainDataModule(QObject *parent)
    : QObject(parent),
      ResultDataSet(new TCachedDataSet(QStringLiteral("ResultDataSet"), ResultFields(),
                                       rfMeasureResultTablePk, this)),
      DescriptionDataSet(new TCachedDataSet(QStringLiteral("DescriptionDataSet"),
                                            DescriptionFields(), dfSystemTablePk, this)),
      Watch(std::make_shared<qelfb::ConnectionWatch>())
{
    ResultDataSet->SetLookupFields(rfMeasureDate, rfMeasureNumber);
    connect(ResultDataSet, &TCachedDataSet::AfterScroll, this,
            &TMainDataModule::ResultDataSetAfterScroll);
}

TMainDataModule::~TMainDataModule()
{
    try {
        CloseProjectDatabase();
    } catch (...) {
        // The final commit or detach can fail (EDatabaseError: a full disk, a server
        // gone; a runner's own error). A destructor cannot pass it on and nobody is
        // left to tell; every save was committed when it was made, so nothing the
        // user was told is saved is lost.
    }
}

// ---------------------------------------------------------------- queries

bool TMainDataModule::IsProjectOpen() const
{
    return ResultDataSet->Active() || DescriptionDataSet->Active();
}

bool TMainDataModule::IsResultTableEmpty() const
{
    return !ResultDataSet->Active() || ResultDataSet->IsEmpty();
}

int TMainDataModule::GetResultCount() const
{
    return ResultDataSet->Active() ? ResultDataSet->RecordCount() : 0;
}

bool TMainDataModule::IsModified() const
{
    auto changed = [](const TCachedDataSet *d) {
        return d->UpdatesPending() || d->State() == TDataSetState::Edit ||
               d->State() == TDataSetState::Insert;
    };
    return changed(ResultDataSet) || changed(DescriptionDataSet);
}

// ---------------------------------------------------------------- cached changes

void TMainDataModule::PostEdits()
{
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet})
        if (d->State() == TDataSetState::Edit || d->State() == TDataSetState::Insert)
            d->Post();
}

void TMainDataModule::DeleteAllResults(const QString &reason)
{
    if (!ResultDataSet->Active())
        return;
    const TDataControlsBlocker blocker(*this);
    // From the end: each deletion then shifts no other row, so a large project is
    // emptied in linear time. The outcome is the same as walking from the first row.
    ResultDataSet->Last();
    while (!ResultDataSet->IsEmpty())
        ResultDataSet->Delete(reason);
}

void TMainDataModule::DeleteResult(const QString &reason)
{
    if (ResultDataSet->Active())
        ResultDataSet->Delete(reason);
}

// ---------------------------------------------------------------- suspension

void TMainDataModule::DisableDataControls()
{
    ++DisableCount;
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        d->DisableControls();
        d->DisableScrollEvents();
    }
}

void TMainDataModule::EnableDataControls()
{
    if (DisableCount > 0)
        --DisableCount;
    for (TCachedDataSet *d : {ResultDataSet, DescriptionDataSet}) {
        d->EnableScrollEvents();
        d->EnableControls();
    }
}

// ---------------------------------------------------------------- results

void TMainDataModule::SortResults()
{
    PostEdits();
    ResultDataSet->SortBy({rfMeasureDate, rfMeasureTime, rfMeasureNumber});
}

TFindResultStatus TMainDataModule::FindResult(const TMsrResult &result)
{
    const int row = ResultDataSet->Locate(StoredDateTime(result.MeasureDateTime),
                                          QVariant(int(result.MeasureNumber)));
    if (row < 0)
        return frNotFound;
    ResultDataSet->SetRecNo(row + 1);
    return frFound;
}

bool TMainDataModule::HoldsResult(const TMsrResult &result) const
{
    return ResultDataSet->Locate(StoredDateTime(result.MeasureDateTime),
                                 QVariant(int(result.MeasureNumber))) >= 0;
}

void TMainDataModule::ReserveResultKeys(int count)
{
    if (!ResultProvider || !IsServerProject() || count <= ResultProvider->KeysLeft)
        return;
    DrawResultKeys(std::max(count, kServerKeyBlock));
}

// Draws `count` keys in one statement (the generator gives every client a run of its
// own); the keys left of the run before are never used, as those of a rolled-back save.
// A local project draws one at a time, by the stored statement.
void TMainDataModule::DrawResultKeys(int count)
{
    TResultProvider &p = *ResultProvider;
    std::int64_t last = 0;
    WithConnection([&] {
        if (IsServerProject()) {
            auto &st = p.KeyRunSt;
            if (!st)
                st = std::make_unique<qelfb::Statement>(
                    *pFIBTransaction,
                    QStringLiteral("SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, CAST(? AS BIGINT)) "
                                   "FROM RDB$DATABASE"));
            st->Params().SetInt(0, count);
            st->Execute();
            last = st->Row().GetInt(0);
        } else {
            auto &st = p.KeySt;
            if (!st)
                st = std::make_unique<qelfb::Statement>(
                    *pFIBTransaction,
                    QStringLiteral("SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, 1) FROM RDB$DATABASE"));
            st->Execute();
            last = st->Row().GetInt(0);
        }
    });
    p.NextKey = last - (count - 1);
    p.KeysLeft = count;
}

int TMainDataModule::NextResultKey()
{
    if (!ResultProvider)
        throw EDatabaseError(QStringLiteral("No project is open"));
    TResultProvider &p = *ResultProvider;
    if (p.KeysLeft == 0)
        DrawResultKeys(IsServerProject() ? kServerKeyBlock : 1);
    const std::int64_t key = p.NextKey++;
    --p.KeysLeft;
    // The key column is a 32-bit INTEGER: a larger value would be cut to another key.
    if (key < std::numeric_limits<std::int32_t>::min() ||
        key > std::numeric_limits<std::int32_t>::max())
        throw EDatabaseError(
            QStringLiteral("The result key generator gave %1, which does not fit the key column")
                .arg(key));
    return int(key);
}

TAddResultStatus TMainDataModule::AddResult(TMsrResult &result)
{
    if (FindResult(result) == frFound)
        return arAlreadyInProject;
    // The key first: when the generator fails, nothing is added and the caller's
    // record still has its samples.
    const int key = NextResultKey();
    const std::vector<std::uint8_t> image = EncodeMsrImage(result);
    std::vector<float>().swap(result.Samples);
    const QVariant when = StoredDateTime(result.MeasureDateTime);
    TCachedDataSet::TRow row(ResultDataSet->FieldCount());
    row[rfMeasureDate] = when;
    row[rfMeasureTime] = when;
    row[rfMeasureNumber] = int(result.MeasureNumber);
    row[rfMeasureData] =
        QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
    row[rfMeasureResultTablePk] = key;
    ResultDataSet->AppendRow(row);
    return arAdded;
}

void TMainDataModule::SaveResultPosition()
{
    SavedRecNo = ResultDataSet->RecNo();
}

void TMainDataModule::RestoreResultPosition()
{
    ResultDataSet->MoveBy(SavedRecNo - ResultDataSet->RecNo());
}

QByteArray TMainDataModule::ResultImage(int row)
{
    // Disconnected: only what is in memory (an image read a moment ago included); the
    // rest throws EDisconnected until the user connects again with a save or a refresh.
    if (!IsServerProject() || IsDisconnected() || !ResultDataSet->IsStoredOnly(row, rfMeasureData))
        return ResultDataSet->Value(row, rfMeasureData).toByteArray();
    // Read from the server: a lost connection is said as such.
    QByteArray image;
    WithConnection([&] { image = ResultDataSet->Value(row, rfMeasureData).toByteArray(); });
    return image;
}

void TMainDataModule::ReadResultImagesAhead(const std::vector<int> &rows)
{
    if (!IsServerProject() || !ResultDataSet->Active())
        return;
    try {
        WithConnection([&] { ResultDataSet->ReadAhead(rows, rfMeasureData); });
    } catch (const EConnectionLost &) {
        throw;
    } catch (const ELoginRefused &) {
        throw;
    } catch (const EDatabaseError &) {
        // A row that cannot be read says why when it is asked for.
    }
}

int TMainDataModule::ResultImageBlock() const
{
    return ResultProvider && IsServerProject() ? ResultProvider->OnDemandBlockSize() : 1;
}

TCurrentResultStatus TMainDataModule::GetCurrentResult(TMsrResult &result)
{
    // Cleared, not released: a caller that reads result after result reuses the buffer.
    result.Samples.clear();
    if (!ResultDataSet->Active())
        return crNoResult;
    if (ResultDataSet->State() == TDataSetState::Edit ||
        ResultDataSet->State() == TDataSetState::Insert)
        ResultDataSet->Post();
    if (ResultDataSet->IsEmpty())
        return crNoResult;
    const QByteArray image = ResultImage(ResultDataSet->CurrentRow());
    if (image.isEmpty())
        return crNoResult;
    // A damaged image (shorter than its header says) counts as no result rather than
    // a result with invented samples.
    const auto status = DecodeMsrImage(
        std::span(reinterpret_cast<const std::uint8_t *>(image.constData()), image.size()), result);
    return status == TMsrImageStatus::Ok ? crRead : crNoResult;
}

void TMainDataModule::ResultDataSetAfterScroll(TCachedDataSet *dataSet)
{
    if (dataSet->State() == TDataSetState::Browse)
        emit OnResultChanged(dataSet);
}
