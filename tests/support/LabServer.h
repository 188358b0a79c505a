#pragma once

// A private Firebird server on 127.0.0.1 for one test: started by
// scripts/lab-server.sh in a folder of its own, with its own SYSDBA password, and
// stopped by its process id when the fixture goes (also when a test fails). Like a
// laboratory's server it requires wire encryption and SRP logins, unless a test asks
// for an older or laxer one (SetWireCrypt, SetAuthServer) before Start.
//
// What the server tests share around it: data modules and qel-cli logged in as its
// SYSDBA, projects made on it, paths through a forwarder in front of it, and an action
// taken once a call to it has been waiting (TWhenCallWaits).

#include "measure/MsrResult.h"
#include "project/ConnectionWatch.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/DirectStatements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TLabServer
{
public:
    // `dir` holds the server's configuration, security database, lock folder and
    // the projects (dir/projects).
    explicit TLabServer(const QString &dir, const QString &password = QStringLiteral("lab-Pass'1"))
        : Dir(QDir(dir).absolutePath()), Password(password)
    {}
    ~TLabServer() { Stop(); }
    TLabServer(const TLabServer &) = delete;
    TLabServer &operator=(const TLabServer &) = delete;

    // The server's WireCrypt: "Required" (the default), "Enabled" or "Disabled".
    void SetWireCrypt(const QString &value) { WireCrypt = value; }
    // The server's AuthServer list: "Srp256, Srp" by default; "Legacy_Auth" for a
    // server of the old kind (only the first 8 characters of the password count
    // then, and it cannot encrypt: combine with SetWireCrypt("Enabled")).
    void SetAuthServer(const QString &value) { AuthServer = value; }

    // Starts the server on a free port, or on the port it had before (a restart).
    // False with Error() when it does not answer.
    bool Start()
    {
        QStringList args{QStringLiteral(QEL_LAB_SERVER_SCRIPT), QStringLiteral("start"), Dir,
                         Password};
        if (Port > 0)
            args << QString::number(Port);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!WireCrypt.isEmpty())
            env.insert(QStringLiteral("LAB_SERVER_WIRE_CRYPT"), WireCrypt);
        if (!AuthServer.isEmpty())
            env.insert(QStringLiteral("LAB_SERVER_AUTH"), AuthServer);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            LastError = QStringLiteral("lab-server.sh did not finish");
            return false;
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        LastError = QString::fromUtf8(p.readAllStandardError());
        if (p.exitCode() != 0)
            return false;
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("port=")))
                Port = line.mid(5).toInt();
            else if (line.startsWith(QLatin1String("pid=")))
                Pid = line.mid(4).toLongLong();
            else if (line.startsWith(QLatin1String("log=")))
                LogDir = line.mid(4);
        }
        return Port > 0 && Pid > 0;
    }

    void Stop()
    {
        if (Pid <= 0)
            return;
        QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral(QEL_LAB_SERVER_SCRIPT), QStringLiteral("stop"), Dir});
        Pid = 0;
    }

    // "127.0.0.1/PORT:DIR/projects/NAME"
    QString Path(const QString &name) const
    {
        return QStringLiteral("127.0.0.1/%1:%2/projects/%3").arg(Port).arg(Dir, name);
    }
    QString InetPath(const QString &name) const
    {
        return QStringLiteral("inet://127.0.0.1:%1/%2/projects/%3").arg(Port).arg(Dir, name);
    }
    QString ProjectsDir() const { return Dir + QStringLiteral("/projects"); }
    // `name` reached through `port` on 127.0.0.1 instead: a forwarder in front of the
    // server.
    QString PathThrough(int port, const QString &name) const
    {
        return QStringLiteral("127.0.0.1/%1:%2/projects/%3").arg(port).arg(Dir, name);
    }

    // The environment that logs qel-cli in as `user` (ISC_USER, ISC_PASSWORD); by
    // default this server's SYSDBA.
    QProcessEnvironment CliLogin(const QString &user = QStringLiteral("SYSDBA"),
                                 const QString &password = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ISC_USER"), user);
        env.insert(QStringLiteral("ISC_PASSWORD"), password.isNull() ? Password : password);
        return env;
    }
    // A data module logged in as this server's SYSDBA.
    void LogIn(TMainDataModule &dm) const { dm.SetServerLogin(QStringLiteral("SYSDBA"), Password); }
    std::unique_ptr<TMainDataModule> Module() const
    {
        auto dm = std::make_unique<TMainDataModule>();
        LogIn(*dm);
        return dm;
    }
    // Project `name` made on the server with `count` results, result(i) for i from 0,
    // saved and closed; the test ends here when it cannot be made.
    void MakeProject(const QString &name, int count,
                     const std::function<TMsrResult(int)> &result) const
    {
        const QString path = Path(name);
        const auto dm = Module();
        if (!dm->CreateProjectDatabase(path) || !dm->OpenProjectDatabase(path))
            qFatal("cannot make %s: %s", qPrintable(path), qPrintable(dm->LastError()));
        for (int i = 0; i < count; ++i) {
            TMsrResult r = result(i);
            dm->AddResult(r);
        }
        dm->ApplyChanges();
        dm->CloseProjectDatabase();
    }

    // --- statements on a project of the server as its SYSDBA, behind the program's
    // back: what a test sets up in the file or counts in it.
    static inline const std::vector<std::uint8_t> &kWriteTpb = kDirectTpb;
    // A direct connection without the file's database triggers.
    std::unique_ptr<qelfb::Attachment> Direct(const QString &name) const
    {
        return AttachDirectly(Path(name), Password.toStdString());
    }
    // Runs `sql` and commits it.
    void Execute(const QString &name, const QString &sql) const
    {
        ExecuteDirectly(Path(name), Password.toStdString(), {sql});
    }
    // The first column of the first row of `sql`; -1 when there is no row.
    qint64 Scalar(const QString &name, const QString &sql) const
    {
        return QueryIntegerDirectly(Path(name), Password.toStdString(), sql);
    }
    // Rows in the file, and distinct (date-time, number) among them.
    QPair<qint64, qint64> Counted(const QString &name) const
    {
        return {Scalar(name, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE")),
                Scalar(name, QStringLiteral("SELECT COUNT(*) FROM (SELECT DISTINCT MEASURE_DATE, "
                                            "MEASURE_NUMBER FROM MEASURE_RESULT_TABLE)"))};
    }

    const QString Dir;
    const QString Password;
    QString Error() const { return LastError; }
    int GetPort() const { return Port; }
    // Where the server writes its log, as the script says: DIR/log, or the system's
    // folder where no mount namespace can be made (the script says so).
    QString GetLogDir() const { return LogDir; }

private:
    QString WireCrypt;
    QString AuthServer;
    int Port = 0;
    qint64 Pid = 0;
    QString LogDir;
    QString LastError;
};

// Runs `action` on a thread of its own once a call on `watch` has been waiting for an
// answer `after` (a call held up at the server or by the network, not one in transit);
// the watch is looked at every 20 ms. The destructor waits for the thread.
class TWhenCallWaits
{
public:
    TWhenCallWaits(std::shared_ptr<qelfb::ConnectionWatch> watch, std::chrono::milliseconds after,
                   std::function<void()> action)
        : Thread([watch, after, action = std::move(action), this] {
              while (!Done.load()) {
                  if (watch->Waiting() >= after) {
                      Clock.start();
                      action();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
    ~TWhenCallWaits()
    {
        Done = true;
        Thread.join();
    }
    TWhenCallWaits(const TWhenCallWaits &) = delete;
    TWhenCallWaits &operator=(const TWhenCallWaits &) = delete;

    // Milliseconds from the action to now; -1 when it has not been taken.
    qint64 SinceAction() const { return Clock.isValid() ? Clock.elapsed() : -1; }

private:
    std::atomic<bool> Done{false};
    QElapsedTimer Clock;
    std::thread Thread;
};
