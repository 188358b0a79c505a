#pragma once

// The instrument's side of the command protocol: commands in, replies out, with the
// scenario's faults. No USB here; the emulated device feeds it.

#include "tools/virtual-instrument/Scenario.h"

#include <cstdint>
#include <map>
#include <vector>

struct TInstrumentReply
{
    std::vector<std::uint8_t> Bytes; // empty: nothing to send
    int DelayMs = 0;
    bool Unplug = false;        // remove the instrument now
    bool RefuseRequest = false; // never take the request itself (it times out)
};

class TInstrumentModel
{
public:
    explicit TInstrumentModel(TScenario scenario);

    TInstrumentReply OnCommand(std::uint32_t code);

    const TScenario &Scenario() const { return m_scenario; }

    // The 72-byte header the instrument sends for `result`.
    static std::vector<std::uint8_t> EncodeHeader(const TScenarioResult &result);

private:
    std::vector<std::uint8_t> NormalReply(std::uint32_t code);

    TScenario m_scenario;
    std::map<std::uint32_t, std::uint32_t> m_occurrences;
    std::size_t m_cursor = 0; // next result to hand out
};
