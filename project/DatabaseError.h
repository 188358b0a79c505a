#pragma once

#include <QString>

#include <algorithm>
#include <stdexcept>
#include <vector>

// An error of the database layer. The message is the database engine's own text,
// so that the user sees what Firebird said.
class EDatabaseError : public std::runtime_error
{
public:
    explicit EDatabaseError(const QString &message)
        : std::runtime_error(message.toStdString()), Message(message)
    {}

    // SQL error code of the engine (isc_sqlcode), 0 when not known.
    EDatabaseError(const QString &message, int sqlCode)
        : std::runtime_error(message.toStdString()), Message(message), SqlCode(sqlCode)
    {}

    // The engine's error codes (isc_...) in the order it gave them; empty when the
    // error did not come from the engine.
    bool HasEngineCode(long code) const
    {
        return std::find(EngineCodes.begin(), EngineCodes.end(), code) != EngineCodes.end();
    }

    QString Message;
    int SqlCode = 0;
    std::vector<long> EngineCodes;
};

// A project on a server whose connection is gone: what lies on the server only (an
// image read on demand, a row read again) is not read until the user connects again
// (a save or a refresh). What the program holds in memory stays usable.
class EDisconnected : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};
