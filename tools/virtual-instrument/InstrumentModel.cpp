/*
 * Turns 32-bit command codes into the instrument's reply bytes, then applies the scenario's faults
 * to them. NormalReply builds the fault-free answer from the scenario. It uses a cursor that
 * command 3 rewinds, command 4 reads without moving and command 5 advances, so results are listed
 * as 3 followed by pairs of 4 and 5. OnCommand counts each code's arrivals and lets the faults
 * matching that count shorten, drop or delay the reply, or turn it into an unplug.
 */
#include "tools/virtual-instrument/InstrumentModel.h"

#include <algorithm>
#include <cstring>

namespace {

// Stores v little-endian in b[at..at+3] whatever the host byte order; b must already hold those
// four bytes.
void PutU32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// Copies the double's bit pattern into an integer and stores it little-endian in 8 bytes, like
// PutU32.
void PutDouble(std::vector<std::uint8_t> &b, std::size_t at, double d)
{
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

} // namespace

TInstrumentModel::TInstrumentModel(TScenario scenario) : m_scenario(std::move(scenario))
{}

std::vector<std::uint8_t> TInstrumentModel::EncodeHeader(const TScenarioResult &r)
{
    // Bytes 6 and 7 stay zero between the date and the number; the sample count at 12 comes from
    // the result's own Samples, not from a stored field.
    std::vector<std::uint8_t> h(72, 0);
    std::copy(r.Date.begin(), r.Date.end(), h.begin());
    PutU32(h, 8, std::uint32_t(r.Number));
    PutU32(h, 12, std::uint32_t(r.Samples.size()));
    PutU32(h, 16, std::uint32_t(r.Stuff));
    PutU32(h, 20, std::uint32_t(r.Object));
    PutU32(h, 24, r.Rate);
    PutU32(h, 28, r.Aux[0]);
    PutU32(h, 32, r.Aux[1]);
    PutU32(h, 36, r.AtmRaw);
    PutU32(h, 40, r.ResistFactor);
    PutU32(h, 44, r.Aux[2]);
    PutDouble(h, 48, r.Scale);
    PutDouble(h, 56, r.Coeffs[0]);
    PutDouble(h, 64, r.Coeffs[1]);
    return h;
}

std::vector<std::uint8_t> TInstrumentModel::NormalReply(std::uint32_t code)
{
    switch (code) {
    case 1: {
        std::vector<std::uint8_t> b(20, 0);
        PutU32(b, 0, m_scenario.NameLength);
        PutU32(b, 8, m_scenario.DataVersion);
        PutU32(b, 12, std::uint32_t(m_scenario.Results.size()));
        return b;
    }
    case 2:
        return std::vector<std::uint8_t>(m_scenario.NameReply.begin(), m_scenario.NameReply.end());
    case 3:
        m_cursor = 0;
        return {};
    case 4:
        if (m_cursor >= m_scenario.Results.size())
            return {};
        return EncodeHeader(m_scenario.Results[m_cursor]);
    case 5: {
        if (m_cursor >= m_scenario.Results.size())
            return {};
        // The cursor advances here even when a fault in OnCommand later drops or shortens this
        // reply.
        const std::vector<std::uint16_t> &s = m_scenario.Results[m_cursor++].Samples;
        std::vector<std::uint8_t> b(2 * s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            b[2 * i] = std::uint8_t(s[i]);
            b[2 * i + 1] = std::uint8_t(s[i] >> 8);
        }
        return b;
    }
    case 6:
        return std::vector<std::uint8_t>(m_scenario.Screen.begin(), m_scenario.Screen.end());
    default:
        return {};
    }
}

TInstrumentReply TInstrumentModel::OnCommand(std::uint32_t code)
{
    // Counts start at 1 for each code and include unknown codes, so a fault with occurrence 2
    // fires on the second arrival of its code only.
    const std::uint32_t occurrence = ++m_occurrences[code];
    TInstrumentReply reply;
    reply.Bytes = NormalReply(code);
    reply.DelayMs = m_scenario.ReplyDelayMs;
    // Every matching fault applies in list order, so a Short and a Late on the same arrival
    // combine into a shortened, delayed reply.
    for (const TScenarioFault &f : m_scenario.Faults) {
        if (f.Command != code || f.Occurrence != occurrence)
            continue;
        switch (f.Kind) {
        case TFaultKind::Timeout:
            // Only a command whose normal reply is empty, such as 3, has its request refused;
            // otherwise the reply is just withheld.
            if (reply.Bytes.empty())
                reply.RefuseRequest = true;
            reply.Bytes.clear();
            break;
        case TFaultKind::Unplug:
            reply.Bytes.clear();
            reply.Unplug = true;
            break;
        case TFaultKind::Short:
            // With no Length half is kept, e.g. a 72-byte header becomes 36 bytes; a Length above
            // the size keeps everything and a Length of 0 keeps nothing.
            reply.Bytes.resize(std::min<std::size_t>(
                reply.Bytes.size(), f.Length ? *f.Length : reply.Bytes.size() / 2));
            break;
        case TFaultKind::Late:
            reply.DelayMs = 2500;
            break;
        }
    }
    return reply;
}
