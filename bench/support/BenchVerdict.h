#pragma once

// What every benchmark prints besides its figures: the one word after a figure and
// its target, so that scripts/run-benchmarks.sh finds each figure that missed its
// target and names it in its summary line; and nothing of the offscreen platform's.

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace bench {

inline const char *Verdict(bool met)
{
    return met ? "ok" : "OVER TARGET";
}

// Keeps the offscreen platform's notes on what it cannot do ("This plugin does not
// support propagateSizeHints()", when a window shows) out of the figures.
inline void QuietOffscreenNotes()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type == QtWarningMsg &&
                message.startsWith(QLatin1String("This plugin does not support")))
                return;
            if (previous)
                previous(type, context, message);
            else
                std::fprintf(stderr, "%s\n", qPrintable(message));
        });
}

} // namespace bench
