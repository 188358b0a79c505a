#pragma once

// One run of a program of this project (qel-cli and the like) as a user runs it:
// exit status, standard output and standard error.

#include <QProcess>
#include <QString>
#include <QStringList>

struct TRun
{
    int Code = -1; // -1: did not end normally within the time
    QString Out;
    QString Err;
};

inline TRun RunProgram(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(timeoutMs))
        return r;
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
