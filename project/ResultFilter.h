#pragma once

// The filter over the result list: which rows the list shows. A predicate over what
// the list holds in memory (date, number, comment) and the material and object of each
// result, which come from a small header index read once (never from the images while
// a filter is applied). The filter only decides what is shown: it changes neither the
// rows, nor the file, nor the unsaved state.

#include "measure/MsrResult.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class TCachedDataSet;
class TMainDataModule;

struct TResultFilter
{
    QDate From;                    // null: no lower bound; the whole day counts
    QDate To;                      // null: no upper bound; the whole day counts
    std::int32_t ObjectIndex = -1; // -1: any
    std::int32_t StuffIndex = -1;  // -1: any
    std::optional<std::int32_t> NumberFrom;
    std::optional<std::int32_t> NumberTo;
    QString CommentContains; // case-insensitive; empty: any

    bool IsEmpty() const;
    // The material or the object is asked for: the header index is needed.
    bool NeedsHeaders() const { return ObjectIndex >= 0 || StuffIndex >= 0; }
    bool operator==(const TResultFilter &) const = default;
};

// Material and object of one result (named apart from the instrument's whole result
// header, TResultHeader of device/DeviceProtocol.h: one program holds both).
struct TMaterialAndObject
{
    std::int32_t StuffIndex = -1;
    std::int32_t ObjectIndex = -1;
};

// The two header fields from the first bytes of a stored image; nullopt when the image
// is too short to hold them.
std::optional<TMaterialAndObject> ResultHeaderOfImage(const QByteArray &image);

// The one predicate: a row with `date` (TDateTime; null or NaN matches no date bound),
// `number` (null matches no number bound), `comment` and `header` (nullptr: unknown,
// matches no material or object) against `filter`.
bool MatchesResultFilter(const TResultFilter &filter, const QVariant &date, const QVariant &number,
                         const QString &comment, const TMaterialAndObject *header);
// Its three parts, cheapest first: the list's date and number, the material and
// object, the comment.
bool MatchesListColumns(const TResultFilter &filter, const QVariant &date, const QVariant &number);
bool MatchesHeader(const TResultFilter &filter, const TMaterialAndObject *header);
bool MatchesComment(const TResultFilter &filter, const QString &comment);

// A filter applied to the result list of a data module: every row, also one that came
// after it was applied (a download), is shown only when it matches, so that the list
// always shows what the filter says.
class TResultRowFilter
{
public:
    // Takes `filter` for the rows now in the list. Reads the header index of the stored
    // results when the filter needs it and the index lacks a row (first use, or rows
    // stored since); throws EDatabaseError when that read fails, the filter then stays
    // as it was.
    void Apply(const TResultFilter &filter, TMainDataModule &dataModule);
    // No filter: every row shown.
    void Clear();
    const TResultFilter &Filter() const { return Current; }
    bool Active() const { return !Current.IsEmpty(); }

    // True when list row `row` of `dataSet` is shown. A stored row that came after the
    // filter was applied and whose material and object the header index lacks (another
    // client's save read in) is not shown while the filter asks for either: applying
    // the filter again reads them.
    bool Accepts(const TCachedDataSet &dataSet, int row) const;

    // How many header reads of the file this filter has made (for the tests).
    int HeaderReads() const { return HeaderReadCount; }

private:
    std::optional<TMaterialAndObject> HeaderOf(const TCachedDataSet &dataSet, int row) const;

    TResultFilter Current;
    std::unordered_map<std::int64_t, TMaterialAndObject> StoredHeaders; // by key
    int HeaderReadCount = 0;
};

// Keys of results come from a generator that only grows: the rows whose key is above
// the highest key a list held before (LastResultKey, 0 for an empty or closed list)
// came into it afterwards, in list order.
std::int64_t LastResultKey(const TCachedDataSet &dataSet);
std::vector<int> RowsAddedAfter(const TCachedDataSet &dataSet, std::int64_t lastKey);
