#pragma once

// One run of a program of this project (qel-cli and the like) as a user runs it:
// exit status, standard output and standard error.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct TRun
{
    int Code = -1; // -1: did not end normally within the time
    QString Out;
    QString Err;
};

// The end of a started program; one that has not ended within `timeoutMs` is killed
// (Code -1, and Err says so).
inline TRun FinishProgram(QProcess &p, int timeoutMs)
{
    TRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.Err = QStringLiteral("did not end within %1 ms").arg(timeoutMs);
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline TRun RunProgram(const QString &program, const QStringList &args, int timeoutMs = 120000,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return FinishProgram(p, timeoutMs);
}

// A program of this build made runnable by another user (a test as root running it as
// `nobody`): the build may sit in a folder only its owner enters (a clone under /root),
// so the program is copied into `folder`, which that user can enter, and so are the
// leak checker's suppressions that LSAN_OPTIONS names in `env`. Returns the copy's
// path, empty when it could not be made.
inline QString CopyForOtherUser(const QString &program, const QString &folder,
                                QProcessEnvironment &env)
{
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto runnable =
        readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    QFile::remove(copy);
    if (!QFile::copy(program, copy) || !QFile::setPermissions(copy, runnable))
        return QString();
    QStringList options = env.value(QStringLiteral("LSAN_OPTIONS")).split(QLatin1Char(':'));
    for (QString &option : options) {
        if (!option.startsWith(QLatin1String("suppressions=")))
            continue;
        const QString supp = QDir(folder).filePath(QStringLiteral("lsan.supp"));
        QFile::remove(supp);
        if (!QFile::copy(option.mid(13), supp) || !QFile::setPermissions(supp, readable))
            return QString();
        option = QStringLiteral("suppressions=") + supp;
    }
    if (env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"), options.join(QLatin1Char(':')));
    return copy;
}
