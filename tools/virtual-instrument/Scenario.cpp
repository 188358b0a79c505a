/*
 * Reads a scenario from JSON into TScenario, rejecting unknown keys and ill-typed or out-of-range
 * values with a single message. ParseScenario checks the top-level keys and reads the scalar
 * settings, then hands each item of results and faults to a TScenarioReader method through
 * ReadArray. Every reader returns false on failure and reports through Fail, which keeps only the
 * first message, so the error names the first problem met in reading order. Keys that are absent
 * keep the defaults of the structs.
 */
#include "tools/virtual-instrument/Scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Shares the caller's error string among all readers; each method returns true to go on and false
// once an error has been recorded.
struct TScenarioReader
{
    QString &Error;

    // Later messages never overwrite the first, so a caller may fail with a general message after
    // a helper has set a specific one without hiding it.
    bool Fail(const QString &message)
    {
        if (Error.isEmpty())
            Error = message;
        return false;
    }

    // Reports the first key not in known, in the object's own key order; where is appended to the
    // message to name the item it was found in.
    bool CheckKeys(const QJsonObject &o, const QSet<QString> &known, const QString &where)
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!known.contains(it.key()))
                return Fail(QStringLiteral("unknown key \"%1\"%2").arg(it.key(), where));
        return true;
    }

    // Accepts only a JSON number that is whole and within min..max: 3.0 or 1e3 pass, while 2.5, a
    // string or a missing value fail.
    bool Integer(const QJsonValue &v, const QString &name, double min, double max, double &out)
    {
        if (!v.isDouble())
            return Fail(QStringLiteral("\"%1\" must be a number").arg(name));
        const double d = v.toDouble();
        if (d != std::floor(d) || d < min || d > max)
            return Fail(QStringLiteral("\"%1\" must be an integer in %2..%3, not %4")
                            .arg(name)
                            .arg(min, 0, 'f', 0)
                            .arg(max, 0, 'f', 0)
                            .arg(d));
        out = d;
        return true;
    }

    // A missing key leaves out, and so the struct default, untouched; the value is range-checked
    // as a double before it is converted to T.
    template <typename T>
    bool IntField(const QJsonObject &o, const char *key, T &out, double min, double max)
    {
        if (!o.contains(QLatin1String(key)))
            return true;
        double d;
        if (!Integer(o.value(QLatin1String(key)), QLatin1String(key), min, max, d))
            return false;
        out = T(d);
        return true;
    }

    // Absent or null both leave out empty; any given value must be whole milliseconds in
    // 0..86400000, one day.
    bool OptionalMs(const QJsonObject &o, const char *key, std::optional<int> &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        double d;
        if (!Integer(v, QLatin1String(key), 0, 24 * 3600 * 1000, d))
            return false;
        out = int(d);
        return true;
    }

    bool Number(const QJsonValue &v, const QString &name, double &out)
    {
        if (!v.isDouble())
            return Fail(QStringLiteral("\"%1\" must be a number").arg(name));
        out = v.toDouble();
        return true;
    }

    // A fixed-size array of integers in min..max.
    template <typename T, std::size_t N>
    bool Integers(const QJsonObject &o, const char *key, const QString &what, double min,
                  double max, const QString &where, std::array<T, N> &out)
    {
        // Fails when the key is absent, is not an array or has a size other than N, e.g. a date of
        // 5 elements; each element is then range-checked.
        const QJsonArray a = o.value(QLatin1String(key)).toArray();
        if (!o.value(QLatin1String(key)).isArray() || a.size() != qsizetype(N))
            return Fail(QStringLiteral("\"%1\" must be an array of %2").arg(key, what) + where);
        for (std::size_t i = 0; i < N; ++i) {
            double d;
            if (!Integer(a.at(qsizetype(i)), QLatin1String(key), min, max, d))
                return false;
            out[i] = T(d);
        }
        return true;
    }

    // Called only when samples is present; samples comes before ramp in ResultKeys, so an item
    // holding both fails here with the exclusion message.
    bool Samples(const QJsonObject &o, const QString &where, TScenarioResult &r)
    {
        if (o.contains("ramp"))
            return Fail("\"samples\" and \"ramp\" exclude each other" + where);
        if (!o.value("samples").isArray())
            return Fail("\"samples\" must be an array" + where);
        for (const QJsonValue &v : o.value("samples").toArray()) {
            double d;
            if (!Integer(v, "samples", 0, 65535, d))
                return false;
            r.Samples.push_back(std::uint16_t(d));
        }
        return true;
    }

    // When ramp holds an unknown key, CheckKeys records that message first and Fail keeps it over
    // the general one below.
    bool Ramp(const QJsonObject &o, const QString &where, TScenarioResult &r)
    {
        const QJsonObject ramp = o.value("ramp").toObject();
        if (!o.value("ramp").isObject() || !CheckKeys(ramp, {"count", "first", "step"}, where))
            return Fail("\"ramp\" must be an object with count, first, step" + where);
        double count = 0, first = 0, step = 0;
        // All three keys are required: a missing one is not a number and fails; count is capped at
        // 2000000 samples.
        if (!Integer(ramp.value("count"), "ramp.count", 0, 2000000, count) ||
            !Number(ramp.value("first"), "ramp.first", first) ||
            !Number(ramp.value("step"), "ramp.step", step))
            return false;
        // Each sample is first + i*step, rounded and clamped to 0..65535: count 5, first 100, step
        // -30 gives 100, 70, 40, 10, 0, the last clamped from -20.
        r.Samples.resize(std::size_t(count));
        for (std::size_t i = 0; i < r.Samples.size(); ++i)
            r.Samples[i] =
                std::uint16_t(std::clamp(std::round(first + double(i) * step), 0.0, 65535.0));
        return true;
    }

    // The keys of a result, each read when present, in this order (the first error
    // found is the one reported).
    struct TResultKey
    {
        const char *Name;
        bool (*Read)(TScenarioReader &in, const QJsonObject &o, const QString &where,
                     TScenarioResult &r);
    };
    // The lambdas capture nothing, so they convert to the plain function pointers of TResultKey;
    // the limits are constexpr so they can be used without capture.
    static const std::vector<TResultKey> &ResultKeys()
    {
        constexpr double i32min = std::numeric_limits<std::int32_t>::min();
        constexpr double i32max = std::numeric_limits<std::int32_t>::max();
        constexpr double u32max = std::numeric_limits<std::uint32_t>::max();
        using I = TScenarioReader &;
        using O = const QJsonObject &;
        using W = const QString &;
        using R = TScenarioResult &;
        static const std::vector<TResultKey> keys = {
            {"date",
             [](I in, O o, W where, R r) {
                 // Each of the six date bytes must be 0..255.
                 return in.Integers(o, "date", QStringLiteral("6 bytes"), 0, 255, where, r.Date);
             }},
            {"number",
             [](I in, O o, W, R r) { return in.IntField(o, "number", r.Number, i32min, i32max); }},
            {"stuff",
             [](I in, O o, W, R r) { return in.IntField(o, "stuff", r.Stuff, i32min, i32max); }},
            {"object",
             [](I in, O o, W, R r) { return in.IntField(o, "object", r.Object, i32min, i32max); }},
            {"rate", [](I in, O o, W, R r) { return in.IntField(o, "rate", r.Rate, 0, u32max); }},
            {"atm_raw",
             [](I in, O o, W, R r) { return in.IntField(o, "atm_raw", r.AtmRaw, 0, u32max); }},
            {"resist_factor",
             [](I in, O o, W, R r) {
                 return in.IntField(o, "resist_factor", r.ResistFactor, 0, u32max);
             }},
            {"aux",
             [](I in, O o, W where, R r) {
                 return in.Integers(o, "aux", QStringLiteral("3 numbers"), 0, u32max, where, r.Aux);
             }},
            {"scale",
             [](I in, O o, W, R r) { return in.Number(o.value("scale"), "scale", r.Scale); }},
            {"coeffs",
             [](I in, O o, W where, R r) {
                 // Exactly two coefficients, each any JSON number.
                 const QJsonArray a = o.value("coeffs").toArray();
                 if (!o.value("coeffs").isArray() || a.size() != 2)
                     return in.Fail("\"coeffs\" must be an array of 2 numbers" + where);
                 for (int i = 0; i < 2; ++i)
                     if (!in.Number(a.at(i), "coeffs", r.Coeffs[i]))
                         return false;
                 return true;
             }},
            {"samples", [](I in, O o, W where, R r) { return in.Samples(o, where, r); }},
            {"ramp", [](I in, O o, W where, R r) { return in.Ramp(o, where, r); }},
        };
        return keys;
    }

    bool Result(const QJsonValue &value, int index, TScenarioResult &r)
    {
        // The item index goes into every message about this item, e.g. " in results[2]".
        const QString where = QStringLiteral(" in results[%1]").arg(index);
        if (!value.isObject())
            return Fail(QStringLiteral("results[%1] must be an object").arg(index));
        const QJsonObject o = value.toObject();
        QSet<QString> known;
        // The known-key set comes from the same table, so a new entry in ResultKeys is both
        // accepted and read with no other change.
        for (const TResultKey &key : ResultKeys())
            known.insert(QLatin1String(key.Name));
        if (!CheckKeys(o, known, where))
            return false;
        // Keys left out keep the TScenarioResult defaults; an item with neither samples nor ramp
        // has no samples at all.
        for (const TResultKey &key : ResultKeys())
            if (o.contains(QLatin1String(key.Name)) && !key.Read(*this, o, where, r))
                return false;
        return true;
    }

    // Command is required and must be 1..6 and occurrence defaults to 1; kind is required too,
    // since a missing or non-string kind reads as an empty string and matches no entry.
    bool Fault(const QJsonValue &value, int index, TScenarioFault &f)
    {
        const QString where = QStringLiteral(" in faults[%1]").arg(index);
        if (!value.isObject())
            return Fail(QStringLiteral("faults[%1] must be an object").arg(index));
        const QJsonObject o = value.toObject();
        if (!CheckKeys(o, {"command", "occurrence", "kind", "length"}, where))
            return false;
        double d;
        if (!Integer(o.value("command"), "command", 1, 6, d))
            return false;
        f.Command = std::uint32_t(d);
        if (!IntField(o, "occurrence", f.Occurrence, 1, 1e9))
            return false;
        static const std::pair<const char *, TFaultKind> kinds[] = {
            {"timeout", TFaultKind::Timeout},
            {"unplug", TFaultKind::Unplug},
            {"short", TFaultKind::Short},
            {"late", TFaultKind::Late},
        };
        const QString kind = o.value("kind").toString();
        const auto known = std::find_if(std::begin(kinds), std::end(kinds),
                                        [&kind](const auto &k) { return kind == k.first; });
        if (known == std::end(kinds))
            return Fail(QStringLiteral("unknown fault kind \"%1\"%2 (timeout, unplug, short, late)")
                            .arg(kind, where));
        f.Kind = known->second;
        // Length is set only when given, so length 0 differs from no length: OnCommand keeps zero
        // bytes instead of half.
        if (o.contains("length")) {
            std::uint32_t length = 0;
            if (!IntField(o, "length", length, 0, 1e9))
                return false;
            f.Length = length;
        }
        return true;
    }
};

// "name_reply": the bytes U+0000..U+00FF of a string.
bool ReadNameReply(TScenarioReader &in, const QJsonValue &v, QByteArray &out)
{
    // Each character becomes one byte equal to its code, so U+0000 gives a zero byte and any
    // character above U+00FF is refused.
    if (!v.isString())
        return in.Fail("\"name_reply\" must be a string");
    out.clear();
    for (const QChar c : v.toString()) {
        if (c.unicode() > 255)
            return in.Fail("\"name_reply\" may hold only characters U+0000..U+00FF");
        out.append(char(c.unicode()));
    }
    return true;
}

// "screen": 784 bytes as 1568 hexadecimal digits.
bool ReadScreen(TScenarioReader &in, const QJsonValue &v, std::array<std::uint8_t, 784> &out)
{
    // A non-string reads as empty, which leaves hexOnly false; length and digits are checked
    // before fromHex, so it yields exactly 784 bytes and the copy fills the whole array.
    const QByteArray hex = v.toString().toLatin1();
    bool hexOnly = !hex.isEmpty();
    for (char c : hex)
        hexOnly = hexOnly && std::isxdigit(static_cast<unsigned char>(c));
    if (!v.isString() || hex.size() != 2 * 784 || !hexOnly)
        return in.Fail("\"screen\" must be 1568 hexadecimal digits (784 bytes)");
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// An array of `key` whose items `readItem(value, index, item)` reads, appended to `out`.
template <typename T, typename F>
bool ReadArray(TScenarioReader &in, const QJsonObject &o, const char *key, std::vector<T> &out,
               F readItem)
{
    // An absent key leaves out unchanged; items are read in order and the first bad one stops the
    // read.
    if (!o.contains(key))
        return true;
    if (!o.value(key).isArray())
        return in.Fail(QStringLiteral("\"%1\" must be an array").arg(QLatin1String(key)));
    const QJsonArray items = o.value(key).toArray();
    for (int i = 0; i < items.size(); ++i) {
        // Each item starts from its struct's defaults before readItem fills in the keys it finds.
        T item;
        if (!readItem(items.at(i), i, item))
            return false;
        out.push_back(std::move(item));
    }
    return true;
}

} // namespace

std::optional<TScenario> ParseScenario(const QByteArray &json, QString &error)
{
    // Cleared first, so a successful parse leaves no stale message behind.
    error.clear();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not valid JSON at offset %1: %2")
                    .arg(parseError.offset)
                    .arg(parseError.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("the scenario must be a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    TScenarioReader in{error};
    TScenario s;
    // Unknown top-level keys are rejected before any value is read, so a misspelt key is reported
    // even when later values are also bad.
    if (!in.CheckKeys(o,
                      {"attached", "plug_after_ms", "unplug_after_ms", "name_length", "name_reply",
                       "data_version", "reply_delay_ms", "results", "screen", "faults"},
                      QString()))
        return std::nullopt;
    if (o.contains("attached")) {
        if (!o.value("attached").isBool()) {
            in.Fail("\"attached\" must be true or false");
            return std::nullopt;
        }
        s.Attached = o.value("attached").toBool();
    }
    if (!in.OptionalMs(o, "plug_after_ms", s.PlugAfterMs) ||
        !in.OptionalMs(o, "unplug_after_ms", s.UnplugAfterMs))
        return std::nullopt;
    // plug_after_ms is refused whenever Attached is true, whether attached was given as true or
    // left at its default.
    if (s.PlugAfterMs && s.Attached) {
        in.Fail("\"plug_after_ms\" needs \"attached\": false");
        return std::nullopt;
    }
    if (o.contains("name_reply") && !ReadNameReply(in, o.value("name_reply"), s.NameReply))
        return std::nullopt;
    // name_reply is read first so that name_length defaults to its size, 8 for the default reply;
    // an explicit name_length may differ from the bytes actually sent.
    s.NameLength = std::uint32_t(s.NameReply.size());
    // reply_delay_ms is limited to 0..60000 ms.
    if (!in.IntField(o, "name_length", s.NameLength, 0,
                     std::numeric_limits<std::uint32_t>::max()) ||
        !in.IntField(o, "data_version", s.DataVersion, 0,
                     std::numeric_limits<std::uint32_t>::max()) ||
        !in.IntField(o, "reply_delay_ms", s.ReplyDelayMs, 0, 60000))
        return std::nullopt;
    // These lambdas adapt the reader's member functions to the readItem call ReadArray makes.
    const auto result = [&in](const QJsonValue &v, int i, TScenarioResult &r) {
        return in.Result(v, i, r);
    };
    const auto fault = [&in](const QJsonValue &v, int i, TScenarioFault &f) {
        return in.Fault(v, i, f);
    };
    // Read in this order, so an error in results is reported before one in screen or faults.
    if (!ReadArray(in, o, "results", s.Results, result) ||
        (o.contains("screen") && !ReadScreen(in, o.value("screen"), s.Screen)) ||
        !ReadArray(in, o, "faults", s.Faults, fault))
        return std::nullopt;
    return s;
}
