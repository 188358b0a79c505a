#include "project/CachedDataSet.h"

#include "project/DatabaseError.h"

#include <QDate>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

QString DecodeText(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
}

QByteArray EncodeText(const QString &text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
}

// Exact value of a lookup field as hash bits; false for null and NaN, which never
// match anything.
bool LookupBits(const QVariant &v, std::uint64_t &bits)
{
    if (!v.isValid() || v.isNull())
        return false;
    if (v.typeId() == QMetaType::Double) {
        double d = v.toDouble();
        if (std::isnan(d))
            return false;
        if (d == 0.0)
            d = 0.0; // -0.0 equals 0.0
        std::memcpy(&bits, &d, sizeof bits);
        return true;
    }
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        return false;
    bits = std::uint64_t(n);
    return true;
}

struct TLookupKey
{
    std::uint64_t First;
    std::uint64_t Second;
    bool operator==(const TLookupKey &) const = default;
};

struct TLookupHash
{
    std::size_t operator()(const TLookupKey &k) const noexcept
    {
        std::uint64_t h = k.First * 0x9E3779B97F4A7C15ull;
        h ^= (k.Second + 0x632BE59BD9B4E019ull) + (h << 6) + (h >> 2);
        return std::size_t(h ^ (h >> 29));
    }
};

// A TDateTime (days since 30 December 1899, the fraction the time of day) as whole
// days and milliseconds of the day, for display. No time zone is involved: a
// TDateTime is a wall-clock reading. False for a value no calendar can show.
struct TWallClock
{
    qint64 Days = 0; // since 30 December 1899
    int Ms = 0;      // 0 .. 86,399,999
};

bool ToWallClock(double dt, TWallClock &clock)
{
    const double whole = std::trunc(dt);
    if (!(std::fabs(whole) < 1e15))
        return false;
    long long ms = std::llround(std::fabs(dt - whole) * 86400000.0);
    clock.Days = qint64(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        clock.Days += dt < 0 ? -1 : 1;
    }
    clock.Ms = int(ms);
    return true;
}

// The proleptic Gregorian date of a day counted from 1 January 1970, by whole
// 400-year cycles (the calendar QDate uses): no table, no loop.
void CivilFromDays(qint64 z, qint64 &year, int &month, int &day)
{
    z += 719468; // from 1 March of year 0
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097; // 0..146096
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // 0..399
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Two decimal digits, or four, into `out`.
QChar *PutDigits(QChar *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = QChar(u'0' + value % 10);
    return out + digits;
}

// The default locale's time separator, worked out again only when the default locale
// changed: a whole project's list formats a time for every row.
QString CurrentTimeSeparator()
{
    thread_local QLocale known = QLocale::c();
    thread_local QString separator = LocaleTimeSeparator(known);
    const QLocale locale;
    if (!(locale == known)) {
        known = locale;
        separator = LocaleTimeSeparator(locale);
    }
    return separator;
}

QString FormatDateTime(double dt, const QString &format)
{
    TWallClock clock;
    if (!std::isfinite(dt) || !ToWallClock(dt, clock))
        return QString();
    // The list's own two formats, written directly: a whole project's list (qel-cli
    // list) formats them for every row.
    static const QString dayMonthYear = QStringLiteral("dd.mm.yyyy");
    static const QString hourMinuteSecond = QStringLiteral("hh:mm:ss");
    if (format == dayMonthYear) {
        qint64 year = 0;
        int month = 0, day = 0;
        CivilFromDays(clock.Days - 25569, year, month, day); // 25569: 1 January 1970
        if (year >= 1 && year <= 9999) {
            QString text(10, Qt::Uninitialized);
            QChar *p = PutDigits(text.data(), day, 2);
            *p++ = QLatin1Char('.');
            p = PutDigits(p, month, 2);
            *p++ = QLatin1Char('.');
            PutDigits(p, int(year), 4);
            return text;
        }
    }
    const bool hours = format == hourMinuteSecond || format.contains(QLatin1String("hh"));
    const QString separator = hours ? CurrentTimeSeparator() : QString();
    if (format == hourMinuteSecond && separator.size() == 1) {
        const int seconds = clock.Ms / 1000;
        QString text(8, Qt::Uninitialized);
        QChar *p = PutDigits(text.data(), seconds / 3600, 2);
        *p++ = separator[0];
        p = PutDigits(p, seconds / 60 % 60, 2);
        *p++ = separator[0];
        PutDigits(p, seconds % 60, 2);
        return text;
    }
    // The stored display formats are the original toolkit's ("dd.mm.yyyy", "hh:mm:ss"):
    // "mm" after "hh" is minutes there, before a day it is the month; ':' stands for
    // the locale's time separator.
    QString f = format;
    if (hours) {
        QString text = QTime::fromMSecsSinceStartOfDay(clock.Ms).toString(f);
        if (separator != QLatin1String(":"))
            text.replace(QLatin1Char(':'), separator);
        return text;
    }
    f.replace(QLatin1String("mm"), QLatin1String("MM"));
    return QDate(1899, 12, 30).addDays(clock.Days).toString(f);
}

} // namespace

QString LocaleTimeSeparator(const QLocale &locale)
{
    // The character that follows the hours in the locale's own short time format.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (i >= 0) {
        while (i < format.size() && format[i].toLower() == QLatin1Char('h'))
            ++i;
        if (i < format.size() && !format[i].isLetterOrNumber() && format[i] != QLatin1Char('\''))
            return QString(format[i]);
    }
    return QStringLiteral(":");
}

struct TCachedDataSet::TRecord
{
    TRow Values;
    std::unique_ptr<TRow> Original; // as read from the file, kept once the row is modified
    QVariant OldKey;
    TUpdateStatus Status = TUpdateStatus::Unmodified;
    int Position = -1; // in Visible, valid while positions are clean
};

// The lookup index over the cached rows.
struct TCachedDataSet::TLookup
{
    int First = -1;
    int Second = -1;
    std::unordered_map<TLookupKey, std::vector<TRecord *>, TLookupHash> Map;
    bool PositionsDirty = true;

    bool KeyOf(const TRecord &r, TLookupKey &key) const
    {
        return LookupBits(r.Values[First], key.First) && LookupBits(r.Values[Second], key.Second);
    }
    void Add(TRecord *r)
    {
        TLookupKey key;
        if (r->Status != TUpdateStatus::Deleted && KeyOf(*r, key))
            Map[key].push_back(r);
    }
    void Remove(TRecord *r)
    {
        TLookupKey key;
        if (!KeyOf(*r, key))
            return;
        auto it = Map.find(key);
        if (it == Map.end())
            return;
        auto &list = it->second;
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
        if (list.empty())
            Map.erase(it);
    }
};

TCachedDataSet::TCachedDataSet(const QString &name, QList<TFieldDef> fields, int keyField,
                               QObject *parent)
    : QObject(parent), DataSetName(name), FieldDefs(std::move(fields)), KeyFieldIndex(keyField)
{
    setObjectName(name);
}

TCachedDataSet::~TCachedDataSet() = default;

int TCachedDataSet::FieldIndex(const QString &name) const
{
    for (int i = 0; i < FieldDefs.size(); ++i)
        if (FieldDefs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// ---------------------------------------------------------------- notifications

bool TCachedDataSet::NotifyStructural()
{
    if (ControlsDisableCount == 0)
        return true;
    if (!ResetPending) {
        ResetPending = true;
        emit RowsAboutToBeReset();
    }
    return false;
}

void TCachedDataSet::NotifyReset()
{
    if (ControlsDisableCount > 0) {
        NotifyStructural();
        return;
    }
    emit RowsAboutToBeReset();
    emit RowsReset();
    emit CurrentRowChanged(Cursor);
}

void TCachedDataSet::Scrolled()
{
    if (ControlsDisableCount == 0)
        emit CurrentRowChanged(Cursor);
    if (ScrollDisableCount == 0)
        emit AfterScroll(this);
}

void TCachedDataSet::SetState(TDataSetState state)
{
    if (CurrentState == state)
        return;
    CurrentState = state;
    emit StateChanged(this, state);
}

// ---------------------------------------------------------------- open, close

void TCachedDataSet::Open(TDataSetProvider *provider)
{
    Close();
    std::vector<TRow> rows = provider->FetchAll();
    const bool fine = NotifyStructural();
    if (fine)
        emit RowsAboutToBeReset();
    Provider = provider;
    Records.reserve(rows.size());
    for (TRow &row : rows) {
        auto r = std::make_unique<TRecord>();
        row.resize(FieldDefs.size());
        r->Values = std::move(row);
        if (KeyFieldIndex >= 0)
            r->OldKey = r->Values[KeyFieldIndex];
        Records.push_back(std::move(r));
    }
    RebuildVisible();
    Cursor = Visible.empty() ? -1 : 0;
    AtBof = true;
    AtEof = Visible.empty();
    Pending = false;
    CurrentState = TDataSetState::Browse;
    emit StateChanged(this, CurrentState);
    if (fine) {
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::Close()
{
    if (CurrentState == TDataSetState::Inactive && Records.empty())
        return;
    const bool fine = NotifyStructural();
    if (fine)
        emit RowsAboutToBeReset();
    Records.clear();
    Visible.clear();
    if (Lookup)
        Lookup->Map.clear();
    EditBuffer.clear();
    DropStoredCache();
    Provider = nullptr;
    Cursor = -1;
    AtBof = AtEof = true;
    Pending = false;
    SetState(TDataSetState::Inactive);
    if (fine) {
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::RebuildVisible()
{
    Visible.clear();
    Visible.reserve(Records.size());
    for (auto &r : Records)
        if (r->Status != TUpdateStatus::Deleted)
            Visible.push_back(r.get());
    if (Lookup) {
        Lookup->Map.clear();
        Lookup->Map.reserve(Visible.size());
        for (TRecord *r : Visible)
            Lookup->Add(r);
        Lookup->PositionsDirty = true;
    }
}

// ---------------------------------------------------------------- reading

int TCachedDataSet::RecordCount() const
{
    return int(Visible.size());
}

const TCachedDataSet::TRow &TCachedDataSet::RowValues(int row) const
{
    return Visible.at(row)->Values;
}

const QVariant &TCachedDataSet::Stored(int row, int field) const
{
    const bool editing = row == Cursor && (CurrentState == TDataSetState::Edit ||
                                           CurrentState == TDataSetState::Insert);
    return editing ? EditBuffer[field] : Visible[row]->Values[field];
}

QVariant TCachedDataSet::Value(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return QVariant();
    const QVariant &v = Stored(row, field);
    if (v.typeId() == qMetaTypeId<TStoredValue>())
        return ReadStored(*Visible[row], field);
    return ValueOf(field, v);
}

QVariant TCachedDataSet::ValueOf(int field, const QVariant &stored) const
{
    if (field >= 0 && field < FieldDefs.size() && FieldDefs[field].Kind == TFieldKind::TextBlob &&
        stored.isValid())
        return DecodeText(stored.toByteArray());
    return stored;
}

bool TCachedDataSet::IsStoredOnly(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return false;
    return Stored(row, field).typeId() == qMetaTypeId<TStoredValue>();
}

QVariant TCachedDataSet::StoredKey(int row) const
{
    if (row < 0 || row >= int(Visible.size()) || Visible[row]->Status == TUpdateStatus::Inserted)
        return QVariant();
    return Visible[row]->OldKey;
}

QVariant TCachedDataSet::ReadStored(const TRecord &r, int field) const
{
    for (auto it = StoredCache.begin(); it != StoredCache.end(); ++it) {
        if (it->Field == field && it->Key == r.OldKey) {
            if (it != StoredCache.begin())
                std::rotate(StoredCache.begin(), it, it + 1);
            return StoredCache.front().Value;
        }
    }
    if (!Provider)
        return QVariant();
    QVariant value = Provider->ReadOnDemand(r.OldKey, field, r.Values);
    if (StoredCache.size() >= std::size_t(StoredValueCacheSize))
        StoredCache.pop_back();
    StoredCache.insert(StoredCache.begin(), TStoredCacheEntry{r.OldKey, field, value});
    return value;
}

TCachedDataSet::TRow TCachedDataSet::WithStoredValues(const TRecord &r) const
{
    TRow values = r.Values;
    for (int f = 0; f < int(values.size()); ++f)
        if (values[f].typeId() == qMetaTypeId<TStoredValue>())
            values[f] = ReadStored(r, f);
    return values;
}

void TCachedDataSet::DropStoredCache() const
{
    StoredCache.clear();
}

QVariant TCachedDataSet::FieldValue(int field) const
{
    return Value(Cursor, field);
}

QVariant TCachedDataSet::FieldValue(const QString &name) const
{
    return Value(Cursor, FieldIndex(name));
}

QString TCachedDataSet::DisplayText(int row, int field) const
{
    if (row < 0 || row >= int(Visible.size()) || field < 0 || field >= FieldDefs.size())
        return QString();
    return DisplayTextOf(field, Stored(row, field));
}

QString TCachedDataSet::DisplayTextOf(int field, const QVariant &stored) const
{
    // A binary value has no text: an on-demand one is never read for it.
    if (field < 0 || field >= FieldDefs.size() || !stored.isValid())
        return QString();
    const TFieldDef &f = FieldDefs[field];
    switch (f.Kind) {
    case TFieldKind::DateTime:
        return FormatDateTime(stored.toDouble(), f.DisplayFormat);
    case TFieldKind::Integer:
        return QString::number(stored.toLongLong());
    case TFieldKind::Blob:
        return QString();
    case TFieldKind::TextBlob:
        return DecodeText(stored.toByteArray());
    default:
        return stored.toString();
    }
}

TUpdateStatus TCachedDataSet::UpdateStatus(int row) const
{
    if (row < 0 || row >= int(Visible.size()))
        return TUpdateStatus::Unmodified;
    return Visible[row]->Status;
}

// ---------------------------------------------------------------- cursor

void TCachedDataSet::PostPendingEdit()
{
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert)
        Post();
}

void TCachedDataSet::MoveTo(int row, bool fireScroll)
{
    Cursor = Visible.empty() ? -1 : std::clamp(row, 0, int(Visible.size()) - 1);
    if (fireScroll)
        Scrolled();
}

void TCachedDataSet::First()
{
    if (!Active())
        return;
    PostPendingEdit();
    AtBof = true;
    AtEof = Visible.empty();
    MoveTo(0);
}

void TCachedDataSet::Last()
{
    if (!Active())
        return;
    PostPendingEdit();
    AtEof = true;
    AtBof = Visible.empty();
    MoveTo(int(Visible.size()) - 1);
}

int TCachedDataSet::MoveBy(int distance)
{
    if (!Active())
        return 0;
    PostPendingEdit();
    if (Visible.empty()) {
        AtBof = AtEof = true;
        return 0;
    }
    const int target = Cursor + distance;
    const int last = int(Visible.size()) - 1;
    const int reached = std::clamp(target, 0, last);
    AtEof = distance > 0 && target > last;
    AtBof = distance < 0 && target < 0;
    if (distance > 0 && !AtEof)
        AtBof = false;
    if (distance < 0 && !AtBof)
        AtEof = false;
    const int moved = reached - Cursor;
    if (moved != 0)
        MoveTo(reached);
    return moved;
}

void TCachedDataSet::Next()
{
    MoveBy(1);
}

void TCachedDataSet::Prior()
{
    MoveBy(-1);
}

void TCachedDataSet::SetRecNo(int recNo)
{
    if (!Active() || Visible.empty())
        return;
    MoveBy(std::clamp(recNo, 1, int(Visible.size())) - RecNo());
}

// ---------------------------------------------------------------- editing

void TCachedDataSet::Edit()
{
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert)
        return;
    if (CurrentState != TDataSetState::Browse || Cursor < 0)
        throw EDatabaseError(QStringLiteral("%1: cannot edit, no current row").arg(DataSetName));
    EditBuffer = Visible[Cursor]->Values;
    SetState(TDataSetState::Edit);
}

void TCachedDataSet::SetFieldValue(int field, const QVariant &value)
{
    if (CurrentState != TDataSetState::Edit && CurrentState != TDataSetState::Insert)
        throw EDatabaseError(QStringLiteral("%1 is not in edit mode").arg(DataSetName));
    if (field < 0 || field >= FieldDefs.size())
        throw EDatabaseError(QStringLiteral("%1: no field %2").arg(DataSetName).arg(field));
    QVariant stored = value;
    if (FieldDefs[field].Kind == TFieldKind::TextBlob && value.isValid()) {
        const QByteArray bytes = value.typeId() == QMetaType::QByteArray
                                     ? value.toByteArray()
                                     : EncodeText(value.toString());
        // An emptied memo leaves no text at all, as a row that never had one.
        stored = bytes.isEmpty() ? QVariant() : QVariant(bytes);
    }
    EditBuffer[field] = stored;
}

void TCachedDataSet::Post()
{
    if (CurrentState != TDataSetState::Edit && CurrentState != TDataSetState::Insert)
        return;
    emit UpdateRecord(this);
    TRecord *r = Visible[Cursor];
    if (CurrentState == TDataSetState::Edit) {
        if (EditBuffer != r->Values) {
            if (Lookup)
                Lookup->Remove(r);
            if (r->Status == TUpdateStatus::Unmodified) {
                r->Original = std::make_unique<TRow>(std::move(r->Values));
                r->Status = TUpdateStatus::Modified;
            }
            r->Values = std::move(EditBuffer);
            // A changed row keeps its on-demand values in memory until it is saved:
            // should another client delete it from the file meanwhile, saving stores
            // it again whole. One that cannot be read now is read when it is written.
            for (int f = 0; f < int(r->Values.size()); ++f) {
                if (r->Values[f].typeId() != qMetaTypeId<TStoredValue>())
                    continue;
                try {
                    r->Values[f] = ReadStored(*r, f);
                } catch (const EDatabaseError &) {
                }
            }
            if (Lookup)
                Lookup->Add(r);
            Pending = true;
        }
    } else {
        // Insert: the row was appended with its values; they may have been changed.
        if (Lookup)
            Lookup->Remove(r);
        r->Values = std::move(EditBuffer);
        if (Lookup)
            Lookup->Add(r);
        Pending = true;
    }
    EditBuffer.clear();
    SetState(TDataSetState::Browse);
    RowValuesChanged(Cursor);
}

void TCachedDataSet::RowValuesChanged(int row)
{
    // While the controls are suspended the views learn of it with the one reset at
    // the outermost resume.
    if (NotifyStructural()) {
        emit RowChanged(row);
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::Cancel()
{
    if (CurrentState == TDataSetState::Edit) {
        EditBuffer.clear();
        SetState(TDataSetState::Browse);
        if (ControlsDisableCount == 0)
            emit CurrentRowChanged(Cursor);
    } else if (CurrentState == TDataSetState::Insert) {
        // The appended row was never posted: it goes away.
        EditBuffer.clear();
        TRecord *r = Visible[Cursor];
        const int row = Cursor;
        const bool fine = NotifyStructural();
        if (fine)
            emit RowAboutToBeRemoved(row);
        if (Lookup)
            Lookup->Remove(r);
        Visible.erase(Visible.begin() + row);
        Records.erase(std::find_if(Records.begin(), Records.end(),
                                   [r](const auto &p) { return p.get() == r; }));
        if (Lookup)
            Lookup->PositionsDirty = true;
        SetState(TDataSetState::Browse);
        if (fine)
            emit RowRemoved(row);
        MoveTo(row);
    }
}

void TCachedDataSet::Delete()
{
    if (!Active() || Cursor < 0)
        return;
    if (CurrentState == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (CurrentState == TDataSetState::Edit)
        Cancel();
    const int row = Cursor;
    TRecord *r = Visible[row];
    const bool fine = NotifyStructural();
    if (fine)
        emit RowAboutToBeRemoved(row);
    if (Lookup) {
        Lookup->Remove(r);
        Lookup->PositionsDirty = true;
    }
    Visible.erase(Visible.begin() + row);
    if (r->Status == TUpdateStatus::Inserted) {
        // Never written: it vanishes without trace, and with it the need to save
        // when it was the only change.
        Records.erase(std::find_if(Records.begin(), Records.end(),
                                   [r](const auto &p) { return p.get() == r; }));
        Pending = std::any_of(Records.begin(), Records.end(),
                              [](const auto &p) { return p->Status != TUpdateStatus::Unmodified; });
    } else {
        r->Status = TUpdateStatus::Deleted;
        Pending = true;
    }
    if (fine)
        emit RowRemoved(row);
    AtEof = Visible.empty();
    AtBof = Visible.empty();
    MoveTo(row);
}

void TCachedDataSet::AppendRow(const TRow &values)
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1 is not open").arg(DataSetName));
    PostPendingEdit();
    auto rec = std::make_unique<TRecord>();
    rec->Values = values;
    rec->Values.resize(FieldDefs.size());
    rec->Status = TUpdateStatus::Inserted;
    TRecord *r = rec.get();
    const int row = int(Visible.size());
    const bool fine = NotifyStructural();
    if (fine)
        emit RowAboutToBeInserted(row);
    Records.push_back(std::move(rec));
    Visible.push_back(r);
    r->Position = row; // appending never shifts the others
    if (fine)
        emit RowInserted(row);
    EditBuffer = r->Values;
    Cursor = row;
    AtBof = false;
    AtEof = false;
    SetState(TDataSetState::Insert);
    Scrolled();
    Post();
}

// ---------------------------------------------------------------- cached changes

int TCachedDataSet::PendingUpdateCount() const
{
    if (!Active() || !Pending)
        return 0;
    int n = 0;
    for (const auto &rec : Records)
        if (rec->Status != TUpdateStatus::Unmodified)
            ++n;
    return n;
}

void TCachedDataSet::WriteUpdates(TUpdateBatch &batch)
{
    batch.Rows.clear();
    batch.Written = 0;
    batch.AlreadyStored = 0;
    batch.Conflicts.clear();
    if (!Active() || !Pending)
        return;
    PostPendingEdit();
    using TState = TDataSetProvider::TStoredState;
    for (auto &rec : Records) {
        TRecord *r = rec.get();
        if (r->Status == TUpdateStatus::Unmodified)
            continue;
        TUpdateBatch::TWritten w;
        w.Record = r;
        w.Deleted = r->Status == TUpdateStatus::Deleted;
        if (w.Deleted) {
            TRow &original = r->Original ? *r->Original : r->Values;
            const TState state = Provider->CheckStored(r->OldKey, original);
            if (state == TState::Changed) {
                batch.Conflicts.push_back({r->Values, false, true});
                continue;
            }
            // Deleted there as well: nothing left to do.
            if (state == TState::Same)
                Provider->Delete(r->OldKey);
        } else if (r->Status == TUpdateStatus::Inserted) {
            TRow existing;
            bool already = Provider->FindStored(r->Values, existing);
            if (!already) {
                try {
                    Provider->Insert(r->Values);
                } catch (const EDatabaseError &) {
                    // Stored by someone else between the look and the insert (a unique
                    // index refused it): the same as found before.
                    if (!Provider->FindStored(r->Values, existing))
                        throw;
                    already = true;
                }
            }
            if (already) {
                existing.resize(FieldDefs.size());
                w.Key = KeyFieldIndex >= 0 ? existing[KeyFieldIndex] : QVariant();
                // Text typed into the new row (a comment) goes on the stored row unless
                // that has text of its own, which is then a conflict like any other.
                TRow merged = existing;
                bool typed = false, clash = false;
                for (int f = 0; f < FieldCount(); ++f) {
                    if (FieldDefs[f].Kind != TFieldKind::TextBlob)
                        continue;
                    const QByteArray mine = r->Values[f].toByteArray();
                    const QByteArray theirs = existing[f].toByteArray();
                    if (mine.isEmpty() || mine == theirs)
                        continue;
                    clash = clash || !theirs.isEmpty();
                    merged[f] = r->Values[f];
                    typed = true;
                }
                if (typed && !clash) {
                    Provider->Update(w.Key, merged);
                    w.Refetched = Provider->Refetch(w.Key, w.Stored);
                } else if (clash) {
                    batch.Conflicts.push_back({r->Values, false, false});
                    w.Stored = std::move(merged);
                    w.Theirs = std::move(existing);
                    w.Refetched = w.KeepText = true;
                } else {
                    w.Stored = std::move(existing);
                    w.Refetched = true;
                }
                ++batch.AlreadyStored;
                batch.Rows.push_back(std::move(w));
                continue;
            }
            w.Key = KeyFieldIndex >= 0 ? r->Values[KeyFieldIndex] : QVariant();
            w.Refetched = Provider->Refetch(w.Key, w.Stored);
        } else {
            const TState state = Provider->CheckStored(r->OldKey, *r->Original);
            if (state == TState::Changed) {
                batch.Conflicts.push_back({r->Values, false, false});
                continue;
            }
            if (state == TState::Gone) {
                // Stored anew at the next save, whole: an on-demand value never read
                // here went with the row, and then the row cannot come back.
                try {
                    w.Stored = WithStoredValues(*r);
                    w.Revived =
                        std::none_of(w.Stored.begin(), w.Stored.end(), [](const QVariant &v) {
                            return v.typeId() == qMetaTypeId<TStoredValue>();
                        });
                } catch (const EDatabaseError &) {
                    w.Revived = false;
                }
                w.Lost = !w.Revived;
                batch.Conflicts.push_back({r->Values, true, false, w.Lost});
                batch.Rows.push_back(std::move(w));
                continue;
            }
            // An on-demand value is read back from the file to be written again.
            Provider->Update(r->OldKey, WithStoredValues(*r));
            // Read back what the file now holds (triggers may have filled columns).
            w.Key = KeyFieldIndex >= 0 ? r->Values[KeyFieldIndex] : QVariant();
            w.Refetched = Provider->Refetch(w.Key, w.Stored);
        }
        batch.Rows.push_back(std::move(w));
        ++batch.Written;
    }
}

void TCachedDataSet::ConfirmUpdates(TUpdateBatch &batch)
{
    if (batch.Rows.empty())
        return;
    std::vector<TRecord *> gone;
    bool lost = false; // a visible row leaves the list
    for (TUpdateBatch::TWritten &w : batch.Rows) {
        TRecord *r = w.Record;
        if (w.Deleted) {
            gone.push_back(r);
            continue;
        }
        if (w.Revived) {
            // Its changes stay; saving again stores the row anew.
            r->Values = std::move(w.Stored);
            r->Status = TUpdateStatus::Inserted;
            r->Original.reset();
            continue;
        }
        if (w.Lost) {
            gone.push_back(r);
            lost = true;
            continue;
        }
        if (w.Refetched) {
            w.Stored.resize(FieldDefs.size());
            if (Lookup)
                Lookup->Remove(r);
            r->Values = std::move(w.Stored);
            if (Lookup)
                Lookup->Add(r);
        }
        r->Status = TUpdateStatus::Unmodified;
        r->Original.reset();
        r->OldKey = w.Key;
        if (w.KeepText) {
            r->Status = TUpdateStatus::Modified;
            r->Original = std::make_unique<TRow>(std::move(w.Theirs));
        }
    }
    batch.Rows.clear();
    if (!gone.empty()) {
        std::sort(gone.begin(), gone.end());
        std::erase_if(Records, [&gone](const auto &p) {
            return std::binary_search(gone.begin(), gone.end(), p.get());
        });
    }
    if (lost) {
        RebuildVisible();
        MoveTo(Cursor, false);
    }
    Pending = std::any_of(Records.begin(), Records.end(),
                          [](const auto &p) { return p->Status != TUpdateStatus::Unmodified; });
    if (Pending) {
        NotifyReset();
        return;
    }
    RefreshCurrentRow();
    if (ControlsDisableCount == 0) {
        emit RowsAboutToBeReset();
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    } else {
        NotifyStructural();
    }
}

void TCachedDataSet::ApplyUpdates(int *written)
{
    TUpdateBatch batch;
    try {
        WriteUpdates(batch);
    } catch (...) {
        if (written)
            *written += batch.Count();
        ConfirmUpdates(batch);
        throw;
    }
    if (written)
        *written += batch.Count();
    ConfirmUpdates(batch);
}

void TCachedDataSet::CancelUpdates()
{
    if (!Active() || !Pending)
        return;
    if (CurrentState == TDataSetState::Edit || CurrentState == TDataSetState::Insert) {
        EditBuffer.clear();
        if (CurrentState == TDataSetState::Insert)
            Cancel();
        SetState(TDataSetState::Browse);
    }
    TRecord *current = Cursor >= 0 ? Visible[Cursor] : nullptr;
    std::erase_if(Records, [&current](const auto &p) {
        if (p->Status != TUpdateStatus::Inserted)
            return false;
        if (p.get() == current)
            current = nullptr;
        return true;
    });
    for (auto &r : Records) {
        if (r->Original) // modified, or modified and then deleted
            r->Values = std::move(*r->Original);
        r->Original.reset();
        r->Status = TUpdateStatus::Unmodified;
    }
    Pending = false;
    RebuildVisible();
    int row = 0;
    if (current) {
        auto it = std::find(Visible.begin(), Visible.end(), current);
        row = it == Visible.end() ? 0 : int(it - Visible.begin());
    }
    Cursor = Visible.empty() ? -1 : std::min(row, int(Visible.size()) - 1);
    AtBof = AtEof = Visible.empty();
    RefreshCurrentRow();
    NotifyReset();
}

void TCachedDataSet::RefreshCurrentRow()
{
    if (!Active() || Cursor < 0 || !Provider || KeyFieldIndex < 0)
        return;
    // What was read on demand is read again as well when it is next asked for.
    DropStoredCache();
    TRecord *r = Visible[Cursor];
    if (r->Status != TUpdateStatus::Unmodified)
        return; // its values live only in the cache
    TRow stored;
    if (!Provider->Refetch(r->OldKey, stored))
        return;
    stored.resize(FieldDefs.size());
    if (stored == r->Values)
        return;
    if (Lookup)
        Lookup->Remove(r);
    r->Values = std::move(stored);
    if (Lookup)
        Lookup->Add(r);
    RowValuesChanged(Cursor);
}

// ---------------------------------------------------------------- sorting, lookup

void TCachedDataSet::SortBy(const QList<int> &fields)
{
    if (!Active())
        return;
    PostPendingEdit();
    TRecord *current = Cursor >= 0 ? Visible[Cursor] : nullptr;
    // Sort keys extracted once: a comparison then touches no QVariant.
    struct TKeyed
    {
        double Key[4];
        bool Null[4];
        TRecord *Rec;
    };
    const int n = std::min<int>(int(fields.size()), 4);
    std::vector<TKeyed> keyed;
    keyed.reserve(Records.size());
    for (auto &r : Records) {
        TKeyed k{};
        k.Rec = r.get();
        for (int i = 0; i < n; ++i) {
            const QVariant &v = r->Values[fields[i]];
            k.Null[i] = !v.isValid() || v.isNull();
            k.Key[i] = k.Null[i] ? 0.0 : v.toDouble();
        }
        keyed.push_back(k);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [n](const TKeyed &a, const TKeyed &b) {
        for (int i = 0; i < n; ++i) {
            if (a.Null[i] != b.Null[i])
                return a.Null[i];
            if (a.Key[i] < b.Key[i])
                return true;
            if (b.Key[i] < a.Key[i])
                return false;
        }
        return false;
    });
    std::vector<std::unique_ptr<TRecord>> sorted;
    sorted.reserve(Records.size());
    {
        std::unordered_map<TRecord *, std::unique_ptr<TRecord> *> owner;
        owner.reserve(Records.size());
        for (auto &r : Records)
            owner.emplace(r.get(), &r);
        for (const TKeyed &k : keyed)
            sorted.push_back(std::move(*owner[k.Rec]));
    }
    const bool fine = NotifyStructural();
    if (fine)
        emit RowsAboutToBeReset();
    Records = std::move(sorted);
    Visible.clear();
    for (auto &r : Records)
        if (r->Status != TUpdateStatus::Deleted)
            Visible.push_back(r.get());
    if (Lookup)
        Lookup->PositionsDirty = true;
    if (current)
        Cursor = int(std::find(Visible.begin(), Visible.end(), current) - Visible.begin());
    if (fine) {
        emit RowsReset();
        emit CurrentRowChanged(Cursor);
    }
}

void TCachedDataSet::SetLookupFields(int first, int second)
{
    Lookup = std::make_unique<TLookup>();
    Lookup->First = first;
    Lookup->Second = second;
    for (TRecord *r : Visible)
        Lookup->Add(r);
}

int TCachedDataSet::Locate(const QVariant &first, const QVariant &second) const
{
    if (!Lookup)
        return -1;
    TLookupKey key;
    if (!LookupBits(first, key.First) || !LookupBits(second, key.Second))
        return -1;
    auto it = Lookup->Map.find(key);
    if (it == Lookup->Map.end() || it->second.empty())
        return -1;
    if (Lookup->PositionsDirty) {
        for (int i = 0; i < int(Visible.size()); ++i)
            Visible[i]->Position = i;
        Lookup->PositionsDirty = false;
    }
    int best = -1;
    for (const TRecord *r : it->second)
        if (best < 0 || r->Position < best)
            best = r->Position;
    return best;
}

// ---------------------------------------------------------------- suspension

void TCachedDataSet::DisableControls()
{
    ++ControlsDisableCount;
}

void TCachedDataSet::EnableControls()
{
    if (ControlsDisableCount == 0)
        return;
    if (--ControlsDisableCount > 0)
        return;
    if (ResetPending) {
        ResetPending = false;
        emit RowsReset();
    }
    emit CurrentRowChanged(Cursor);
}

void TCachedDataSet::DisableScrollEvents()
{
    ++ScrollDisableCount;
}

void TCachedDataSet::EnableScrollEvents()
{
    if (ScrollDisableCount > 0)
        --ScrollDisableCount;
}
