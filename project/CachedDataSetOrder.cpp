// The order of a TCachedDataSet's rows and its exact lookup on two fields.

#include "project/CachedDataSetRows.h"

#include <algorithm>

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
    cacheddataset::TLookupKey key;
    if (!cacheddataset::LookupBits(first, key.First) ||
        !cacheddataset::LookupBits(second, key.Second))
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
