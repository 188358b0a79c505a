/*
 * Filters result-list rows by date, number, material, object and comment, and finds rows that
 * arrived after a given key. The Matches functions form one predicate, checked cheapest part
 * first. TResultRowFilter::Apply stores the filter and, when material or object is asked for,
 * refreshes a key-to-header index of the stored rows. Accepts then checks each row against it:
 * stored rows use the index, unsaved rows decode the header from their in-memory image.
 * LastResultKey and RowsAddedAfter together find the rows a list gained since an earlier moment.
 */
#include "project/ResultFilter.h"

#include "measure/DateTime.h"
#include "project/CachedDataSet.h"
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte offsets of the two header fields inside a full result image; ResultHeaderOfImage therefore
// needs at least kObjectOffset + 4 = 28 bytes.
constexpr int kStuffOffset = 20;  // StuffIndex in the image
constexpr int kObjectOffset = 24; // ObjectIndex

// Reads four bytes as a little-endian signed value, the last byte highest: bytes 01 00 00 80 give
// 0x80000001, a negative number. The caller must ensure four bytes are readable.
std::int32_t Int32At(const char *bytes)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int32_t>(v);
}

} // namespace

bool TResultFilter::IsEmpty() const
{
    // True only when every field is at its "any" value; Accepts then lets each row through without
    // reading it.
    return From.isNull() && To.isNull() && ObjectIndex < 0 && StuffIndex < 0 && !NumberFrom &&
           !NumberTo && CommentContains.isEmpty();
}

std::optional<TMaterialAndObject> ResultHeaderOfImage(const QByteArray &image)
{
    if (image.size() < kObjectOffset + 4)
        return std::nullopt;
    return TMaterialAndObject{Int32At(image.constData() + kStuffOffset),
                              Int32At(image.constData() + kObjectOffset)};
}

bool MatchesListColumns(const TResultFilter &filter, const QVariant &date, const QVariant &number)
{
    // Dates compare as whole days through clock->Days, so a row at any time on the From or To day
    // passes. A missing or unsplittable date fails as soon as either bound is set.
    if (!filter.From.isNull() || !filter.To.isNull()) {
        if (!date.isValid())
            return false;
        // The calendar day of the test, the one the list shows.
        const auto clock = SplitDateTime(date.toDouble());
        if (!clock)
            return false;
        if (!filter.From.isNull() && clock->Days < DayCountOfDate(filter.From))
            return false;
        if (!filter.To.isNull() && clock->Days > DayCountOfDate(filter.To))
            return false;
    }
    // A row with no number fails any set number bound; both bounds are inclusive.
    if (filter.NumberFrom || filter.NumberTo) {
        if (!number.isValid())
            return false;
        const qint64 n = number.toLongLong();
        if (filter.NumberFrom && n < *filter.NumberFrom)
            return false;
        if (filter.NumberTo && n > *filter.NumberTo)
            return false;
    }
    return true;
}

bool MatchesHeader(const TResultFilter &filter, const TMaterialAndObject *header)
{
    // A null header, meaning material and object are unknown, fails any set index but passes when
    // neither is asked for.
    if (filter.StuffIndex >= 0 && (!header || header->StuffIndex != filter.StuffIndex))
        return false;
    if (filter.ObjectIndex >= 0 && (!header || header->ObjectIndex != filter.ObjectIndex))
        return false;
    return true;
}

bool MatchesComment(const TResultFilter &filter, const QString &comment)
{
    return filter.CommentContains.isEmpty() ||
           comment.contains(filter.CommentContains, Qt::CaseInsensitive);
}

bool MatchesResultFilter(const TResultFilter &filter, const QVariant &date, const QVariant &number,
                         const QString &comment, const TMaterialAndObject *header)
{
    // && stops at the first failing part, so the comment search runs only for rows that passed the
    // rest.
    return MatchesListColumns(filter, date, number) && MatchesHeader(filter, header) &&
           MatchesComment(filter, comment);
}

void TResultRowFilter::Apply(const TResultFilter &filter, TMainDataModule &dataModule)
{
    const TCachedDataSet &d = *dataModule.ResultDataSet;
    const int rows = d.Active() ? d.RecordCount() : 0;
    if (filter.NeedsHeaders()) {
        // The index counts as complete only after a first read, and only when every row held just
        // in the file has its key in it. Rows still in memory need no entry, since HeaderOf
        // decodes their images.
        bool complete = HeaderReadCount > 0;
        for (int r = 0; complete && r < rows; ++r)
            if (d.IsStoredOnly(r, rfMeasureData) &&
                !StoredHeaders.contains(d.StoredKey(r).toLongLong()))
                complete = false;
        if (!complete) {
            // The index is built apart and moved in only after the read returns, so a throwing
            // read leaves StoredHeaders, HeaderReadCount and Current unchanged. Heads shorter than
            // 8 bytes get no entry, and their rows then fail any material or object bound. Here
            // the material is at byte 0 and the object at 4, not at 20 and 24 as in a full image.
            std::unordered_map<std::int64_t, TMaterialAndObject> headers;
            headers.reserve(std::size_t(rows));
            dataModule.ReadStoredHeaders([&](std::int64_t key, const QByteArray &head) {
                if (head.size() >= 8)
                    headers[key] = {Int32At(head.constData()), Int32At(head.constData() + 4)};
            });
            StoredHeaders = std::move(headers);
            ++HeaderReadCount;
        }
    }
    Current = filter;
}

void TResultRowFilter::Clear()
{
    Current = TResultFilter();
}

std::optional<TMaterialAndObject> TResultRowFilter::HeaderOf(const TCachedDataSet &d, int row) const
{
    if (d.IsStoredOnly(row, rfMeasureData)) {
        const auto it = StoredHeaders.find(d.StoredKey(row).toLongLong());
        if (it == StoredHeaders.end())
            return std::nullopt;
        return it->second;
    }
    // Not saved yet: the image is in memory.
    return ResultHeaderOfImage(d.Value(row, rfMeasureData).toByteArray());
}

bool TResultRowFilter::Accepts(const TCachedDataSet &d, int row) const
{
    if (Current.IsEmpty())
        return true;
    if (!MatchesListColumns(Current, d.Value(row, rfMeasureDate), d.Value(row, rfMeasureNumber)))
        return false;
    // The header is looked up only when material or object is asked for, and the comment is read
    // only when a comment bound is set.
    if (Current.NeedsHeaders()) {
        const std::optional<TMaterialAndObject> header = HeaderOf(d, row);
        if (!MatchesHeader(Current, header ? &*header : nullptr))
            return false;
    }
    return Current.CommentContains.isEmpty() ||
           MatchesComment(Current, d.Value(row, rfMeasureComment).toString());
}

std::int64_t LastResultKey(const TCachedDataSet &d)
{
    // Starts at 0, so invalid, zero or negative keys, and an empty or inactive set, all give 0.
    std::int64_t last = 0;
    const int rows = d.Active() ? d.RecordCount() : 0;
    for (int r = 0; r < rows; ++r) {
        const QVariant key = d.Value(r, d.KeyField());
        if (key.isValid())
            last = std::max<std::int64_t>(last, key.toLongLong());
    }
    return last;
}

std::vector<int> RowsAddedAfter(const TCachedDataSet &d, std::int64_t lastKey)
{
    std::vector<int> added;
    const int rows = d.Active() ? d.RecordCount() : 0;
    for (int r = 0; r < rows; ++r) {
        const QVariant key = d.Value(r, d.KeyField());
        // Only keys strictly above lastKey count; the rows come back in list order.
        if (key.isValid() && key.toLongLong() > lastKey)
            added.push_back(r);
    }
    return added;
}
