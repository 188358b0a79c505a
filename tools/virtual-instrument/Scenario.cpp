#include "tools/virtual-instrument/Scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

struct Reader
{
    QString &error;

    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
        return false;
    }

    bool checkKeys(const QJsonObject &o, const QSet<QString> &known, const QString &where)
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!known.contains(it.key()))
                return fail(QStringLiteral("unknown key \"%1\"%2").arg(it.key(), where));
        return true;
    }

    bool integer(const QJsonValue &v, const QString &name, double min, double max, double &out)
    {
        if (!v.isDouble())
            return fail(QStringLiteral("\"%1\" must be a number").arg(name));
        const double d = v.toDouble();
        if (d != std::floor(d) || d < min || d > max)
            return fail(QStringLiteral("\"%1\" must be an integer in %2..%3, not %4")
                            .arg(name)
                            .arg(min, 0, 'f', 0)
                            .arg(max, 0, 'f', 0)
                            .arg(d));
        out = d;
        return true;
    }

    template <typename T>
    bool intField(const QJsonObject &o, const char *key, T &out, double min, double max)
    {
        if (!o.contains(QLatin1String(key)))
            return true;
        double d;
        if (!integer(o.value(QLatin1String(key)), QLatin1String(key), min, max, d))
            return false;
        out = T(d);
        return true;
    }

    bool optionalMs(const QJsonObject &o, const char *key, std::optional<int> &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        double d;
        if (!integer(v, QLatin1String(key), 0, 24 * 3600 * 1000, d))
            return false;
        out = int(d);
        return true;
    }

    bool number(const QJsonValue &v, const QString &name, double &out)
    {
        if (!v.isDouble())
            return fail(QStringLiteral("\"%1\" must be a number").arg(name));
        out = v.toDouble();
        return true;
    }

    bool result(const QJsonValue &value, int index, TScenarioResult &r)
    {
        const QString where = QStringLiteral(" in results[%1]").arg(index);
        if (!value.isObject())
            return fail(QStringLiteral("results[%1] must be an object").arg(index));
        const QJsonObject o = value.toObject();
        if (!checkKeys(o,
                       {"date", "number", "stuff", "object", "rate", "aux", "atm_raw",
                        "resist_factor", "scale", "coeffs", "samples", "ramp"},
                       where))
            return false;
        const double i32min = std::numeric_limits<std::int32_t>::min();
        const double i32max = std::numeric_limits<std::int32_t>::max();
        const double u32max = std::numeric_limits<std::uint32_t>::max();
        if (o.contains("date")) {
            const QJsonArray a = o.value("date").toArray();
            if (!o.value("date").isArray() || a.size() != 6)
                return fail("\"date\" must be an array of 6 bytes" + where);
            for (int i = 0; i < 6; ++i) {
                double d;
                if (!integer(a.at(i), "date", 0, 255, d))
                    return false;
                r.Date[i] = std::uint8_t(d);
            }
        }
        if (!intField(o, "number", r.Number, i32min, i32max) ||
            !intField(o, "stuff", r.Stuff, i32min, i32max) ||
            !intField(o, "object", r.Object, i32min, i32max) ||
            !intField(o, "rate", r.Rate, 0, u32max) ||
            !intField(o, "atm_raw", r.AtmRaw, 0, u32max) ||
            !intField(o, "resist_factor", r.ResistFactor, 0, u32max))
            return false;
        if (o.contains("aux")) {
            const QJsonArray a = o.value("aux").toArray();
            if (!o.value("aux").isArray() || a.size() != 3)
                return fail("\"aux\" must be an array of 3 numbers" + where);
            for (int i = 0; i < 3; ++i) {
                double d;
                if (!integer(a.at(i), "aux", 0, u32max, d))
                    return false;
                r.Aux[i] = std::uint32_t(d);
            }
        }
        if (o.contains("scale") && !number(o.value("scale"), "scale", r.Scale))
            return false;
        if (o.contains("coeffs")) {
            const QJsonArray a = o.value("coeffs").toArray();
            if (!o.value("coeffs").isArray() || a.size() != 2)
                return fail("\"coeffs\" must be an array of 2 numbers" + where);
            for (int i = 0; i < 2; ++i)
                if (!number(a.at(i), "coeffs", r.Coeffs[i]))
                    return false;
        }
        if (o.contains("samples") && o.contains("ramp"))
            return fail("\"samples\" and \"ramp\" exclude each other" + where);
        if (o.contains("samples")) {
            if (!o.value("samples").isArray())
                return fail("\"samples\" must be an array" + where);
            for (const QJsonValue &v : o.value("samples").toArray()) {
                double d;
                if (!integer(v, "samples", 0, 65535, d))
                    return false;
                r.Samples.push_back(std::uint16_t(d));
            }
        }
        if (o.contains("ramp")) {
            const QJsonObject ramp = o.value("ramp").toObject();
            if (!o.value("ramp").isObject() || !checkKeys(ramp, {"count", "first", "step"}, where))
                return fail("\"ramp\" must be an object with count, first, step" + where);
            double count = 0, first = 0, step = 0;
            if (!integer(ramp.value("count"), "ramp.count", 0, 2000000, count) ||
                !number(ramp.value("first"), "ramp.first", first) ||
                !number(ramp.value("step"), "ramp.step", step))
                return false;
            r.Samples.resize(std::size_t(count));
            for (std::size_t i = 0; i < r.Samples.size(); ++i)
                r.Samples[i] =
                    std::uint16_t(std::clamp(std::round(first + double(i) * step), 0.0, 65535.0));
        }
        return true;
    }

    bool fault(const QJsonValue &value, int index, TScenarioFault &f)
    {
        const QString where = QStringLiteral(" in faults[%1]").arg(index);
        if (!value.isObject())
            return fail(QStringLiteral("faults[%1] must be an object").arg(index));
        const QJsonObject o = value.toObject();
        if (!checkKeys(o, {"command", "occurrence", "kind", "length"}, where))
            return false;
        double d;
        if (!integer(o.value("command"), "command", 1, 6, d))
            return false;
        f.Command = std::uint32_t(d);
        if (!intField(o, "occurrence", f.Occurrence, 1, 1e9))
            return false;
        const QString kind = o.value("kind").toString();
        if (kind == "timeout")
            f.Kind = TFaultKind::Timeout;
        else if (kind == "unplug")
            f.Kind = TFaultKind::Unplug;
        else if (kind == "short")
            f.Kind = TFaultKind::Short;
        else if (kind == "late")
            f.Kind = TFaultKind::Late;
        else
            return fail(QStringLiteral("unknown fault kind \"%1\"%2 (timeout, unplug, short, late)")
                            .arg(kind, where));
        if (o.contains("length")) {
            std::uint32_t length = 0;
            if (!intField(o, "length", length, 0, 1e9))
                return false;
            f.Length = length;
        }
        return true;
    }
};

} // namespace

std::optional<TScenario> ParseScenario(const QByteArray &json, QString &error)
{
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
    Reader in{error};
    TScenario s;
    if (!in.checkKeys(o,
                      {"attached", "plug_after_ms", "unplug_after_ms", "name_length", "name_reply",
                       "data_version", "reply_delay_ms", "results", "screen", "faults"},
                      QString()))
        return std::nullopt;
    if (o.contains("attached")) {
        if (!o.value("attached").isBool()) {
            in.fail("\"attached\" must be true or false");
            return std::nullopt;
        }
        s.Attached = o.value("attached").toBool();
    }
    if (!in.optionalMs(o, "plug_after_ms", s.PlugAfterMs) ||
        !in.optionalMs(o, "unplug_after_ms", s.UnplugAfterMs))
        return std::nullopt;
    if (s.PlugAfterMs && s.Attached) {
        in.fail("\"plug_after_ms\" needs \"attached\": false");
        return std::nullopt;
    }
    if (o.contains("name_reply")) {
        if (!o.value("name_reply").isString()) {
            in.fail("\"name_reply\" must be a string");
            return std::nullopt;
        }
        const QString name = o.value("name_reply").toString();
        s.NameReply.clear();
        for (const QChar c : name) {
            if (c.unicode() > 255) {
                in.fail("\"name_reply\" may hold only characters U+0000..U+00FF");
                return std::nullopt;
            }
            s.NameReply.append(char(c.unicode()));
        }
    }
    s.NameLength = std::uint32_t(s.NameReply.size());
    if (!in.intField(o, "name_length", s.NameLength, 0,
                     std::numeric_limits<std::uint32_t>::max()) ||
        !in.intField(o, "data_version", s.DataVersion, 0,
                     std::numeric_limits<std::uint32_t>::max()) ||
        !in.intField(o, "reply_delay_ms", s.ReplyDelayMs, 0, 60000))
        return std::nullopt;
    if (o.contains("results")) {
        if (!o.value("results").isArray()) {
            in.fail("\"results\" must be an array");
            return std::nullopt;
        }
        const QJsonArray results = o.value("results").toArray();
        for (int i = 0; i < results.size(); ++i) {
            TScenarioResult r;
            if (!in.result(results.at(i), i, r))
                return std::nullopt;
            s.Results.push_back(std::move(r));
        }
    }
    if (o.contains("screen")) {
        const QByteArray hex = o.value("screen").toString().toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        bool hexOnly = !hex.isEmpty();
        for (char c : hex)
            hexOnly = hexOnly && std::isxdigit(static_cast<unsigned char>(c));
        if (!o.value("screen").isString() || hex.size() != 2 * 784 || !hexOnly) {
            in.fail("\"screen\" must be 1568 hexadecimal digits (784 bytes)");
            return std::nullopt;
        }
        std::copy(bytes.begin(), bytes.end(), s.Screen.begin());
    }
    if (o.contains("faults")) {
        if (!o.value("faults").isArray()) {
            in.fail("\"faults\" must be an array");
            return std::nullopt;
        }
        const QJsonArray faults = o.value("faults").toArray();
        for (int i = 0; i < faults.size(); ++i) {
            TScenarioFault f;
            if (!in.fault(faults.at(i), i, f))
                return std::nullopt;
            s.Faults.push_back(f);
        }
    }
    return s;
}
