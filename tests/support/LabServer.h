#pragma once

// A private Firebird server on 127.0.0.1 for one test: started by
// scripts/lab-server.sh in a folder of its own, with its own SYSDBA password, and
// stopped by its process id when the fixture goes (also when a test fails). Like a
// laboratory's server it requires wire encryption and SRP logins, unless a test asks
// for an older or laxer one (SetWireCrypt, SetAuthServer) before Start.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
