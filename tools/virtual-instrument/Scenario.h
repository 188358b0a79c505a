#pragma once

// What the virtual instrument holds and how it misbehaves, read from JSON.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct TScenarioResult
{
    std::array<std::uint8_t, 6> Date{0, 0, 0,
                                     1, 1, 24}; // second, minute, hour, day, month, year-2000
    std::int32_t Number = 1;
    std::int32_t Stuff = 0;
    std::int32_t Object = 0;
    std::uint32_t Rate = 10;
    std::array<std::uint32_t, 3> Aux{0, 0, 0};
    std::uint32_t AtmRaw = 10132;
    std::uint32_t ResistFactor = 50;
    double Scale = 0.01;
    std::array<double, 2> Coeffs{1.0, 0.0};
    std::vector<std::uint16_t> Samples;
};

enum class TFaultKind
{
    Timeout, // no reply (for a command without a reply: the request is never taken)
    Unplug,  // the instrument is removed when the command arrives
    Short,   // half the reply, or its first Length bytes
    Late,    // the reply comes 2500 ms after the command
};

struct TScenarioFault
{
    std::uint32_t Command = 0;
    std::uint32_t Occurrence = 1; // 1 = the first time this command arrives
    TFaultKind Kind = TFaultKind::Timeout;
    std::optional<std::uint32_t> Length = std::nullopt; // of a short reply; half when not given
};

struct TScenario
{
    bool Attached = true;
    std::optional<int> PlugAfterMs;
    std::optional<int> UnplugAfterMs;
    std::uint32_t NameLength = 8;
    QByteArray NameReply = QByteArray("\0QEL-1.0", 8);
    std::uint32_t DataVersion = 65537;
    int ReplyDelayMs = 0;
    std::vector<TScenarioResult> Results;
    std::array<std::uint8_t, 784> Screen{};
    std::vector<TScenarioFault> Faults;
};

// Parses a scenario; on error returns nothing and sets `error` to a message naming
// the offending key or value.
std::optional<TScenario> ParseScenario(const QByteArray &json, QString &error);
