#pragma once

// The rows of a TCachedDataSet and its lookup index, shared by the data set's two files
// (CachedDataSet.cpp, CachedDataSetSave.cpp); nothing else includes it.

#include "project/CachedDataSet.h"

#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace cacheddataset {

// Exact value of a lookup field as hash bits; false for null and NaN, which never
// match anything.
inline bool LookupBits(const QVariant &v, std::uint64_t &bits)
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

} // namespace cacheddataset

struct TCachedDataSet::TRecord
{
    TRow Values;
    std::unique_ptr<TRow> Original; // as read from the file, kept once the row is modified
    QVariant OldKey;
    QByteArray Note; // why a deleted row goes (Windows-1251), for the journal
    TUpdateStatus Status = TUpdateStatus::Unmodified;
    int Position = -1; // in Visible, valid while positions are clean
};

// The lookup index over the cached rows.
struct TCachedDataSet::TLookup
{
    int First = -1;
    int Second = -1;
    std::unordered_map<cacheddataset::TLookupKey, std::vector<TRecord *>,
                       cacheddataset::TLookupHash>
        Map;
    bool PositionsDirty = true;

    bool KeyOf(const TRecord &r, cacheddataset::TLookupKey &key) const
    {
        return cacheddataset::LookupBits(r.Values[First], key.First) &&
               cacheddataset::LookupBits(r.Values[Second], key.Second);
    }
    void Add(TRecord *r)
    {
        cacheddataset::TLookupKey key;
        if (r->Status != TUpdateStatus::Deleted && KeyOf(*r, key))
            Map[key].push_back(r);
    }
    void Remove(TRecord *r)
    {
        cacheddataset::TLookupKey key;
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
