// The main window with projects on a Firebird server (a private one on 127.0.0.1
// that the test starts): open and create through the server dialog, the caption,
// the login kept off the screen and the settings file, and refresh.
#include "app/ProjectLifeCycle.h"
#include "tests/app/AppTestFixture.h"
#include "tests/support/LabServer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

class TestMainFormServer : public QObject
{
    Q_OBJECT

    QTemporaryDir Scratch;
    std::unique_ptr<TLabServer> Server;

    ServerProjectRequest Answer(const QString &name, const QString &password) const
    {
        ServerProjectRequest a;
        a.host = QStringLiteral("127.0.0.1");
        a.port = QString::number(Server->GetPort());
        a.path = Server->ProjectsDir() + QLatin1Char('/') + name;
        a.user = QStringLiteral("SYSDBA");
        a.password = password;
        return a;
    }

    // A project on the server with `results` results, made by a data module of its own.
    QString MakeServerProject(const QString &name, int results)
    {
        return MakeProjectWith(*Server->Module(), Server->Path(name), results);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Scratch.isValid());
        Server = std::make_unique<TLabServer>(Scratch.filePath(QStringLiteral("server")));
        QVERIFY2(Server->Start(), qPrintable(Server->Error()));
    }
    void cleanupTestCase() { Server.reset(); }

    void openThroughTheServerDialog()
    {
        MakeServerProject(QStringLiteral("shared.fdb"), 2);
        TAppFixture fx;
        fx.Dialogs.serverAnswers.enqueue(Answer(QStringLiteral("shared.fdb"), Server->Password));
        WaitIdle();
        QVERIFY(fx.Form->OpenServerProjectAction->isEnabled());
        fx.Form->OpenServerProjectAction->trigger();
        QVERIFY2(fx.Dialogs.messages.isEmpty(), qPrintable(fx.Dialogs.messageTexts().join('\n')));
        QVERIFY(fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.DataModule.GetResultCount(), 2);
        QVERIFY(fx.Form->PageControl->isVisible() || !fx.Form->isVisible());
        QVERIFY2(fx.Form->windowTitle().endsWith(
                     QStringLiteral(" - [127.0.0.1/%1:shared.fdb]").arg(Server->GetPort())),
                 qPrintable(fx.Form->windowTitle()));
        QCOMPARE(fx.Dialogs.serverRequests.size(), 1);
        QCOMPARE(fx.Dialogs.serverRequests[0].title, QStringLiteral("Открыть проект на сервере"));

        // The dialog offers the last server and user again, never the password.
        fx.Form->CloseProjectActionExecute();
        fx.Form->OpenServerProjectAction->trigger(); // cancelled: no answer queued
        QCOMPARE(fx.Dialogs.serverRequests.size(), 2);
        QCOMPARE(fx.Dialogs.serverRequests[1].host, QStringLiteral("127.0.0.1"));
        QCOMPARE(fx.Dialogs.serverRequests[1].user, QStringLiteral("SYSDBA"));
        QVERIFY(!fx.DataModule.IsProjectOpen());

        // A known server path (as the recent-projects list holds it) fills the dialog.
        fx.Form->LifeCycle().OpenServerProject(
            QStringLiteral("inet://127.0.0.1:%1/%2/projects/shared.fdb")
                .arg(Server->GetPort())
                .arg(Server->Dir));
        QCOMPARE(fx.Dialogs.serverRequests.size(), 3);
        QCOMPARE(fx.Dialogs.serverRequests[2].port, QString::number(Server->GetPort()));
        QCOMPARE(fx.Dialogs.serverRequests[2].path,
                 Server->ProjectsDir() + QStringLiteral("/shared.fdb"));

        QVERIFY(fx.Form->SaveSettings());
        QFile ini(fx.SettingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains(Server->Password.toUtf8()));
    }

    void wrongPasswordIsSaidInWords()
    {
        MakeServerProject(QStringLiteral("locked.fdb"), 1);
        TAppFixture fx;
        const QString wrong = QStringLiteral("Wrong-Secret");
        fx.Dialogs.serverAnswers.enqueue(Answer(QStringLiteral("locked.fdb"), wrong));
        fx.Form->OpenServerProjectAction->trigger();
        QVERIFY(!fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        const QString text = fx.Dialogs.messages[0].text;
        QCOMPARE(text, QStringLiteral("Не удалось открыть проект!\nНеверное имя "
                                      "пользователя или пароль"));
        QVERIFY(!fx.Dialogs.messages[0].details.contains(wrong));
    }

    void createOnTheServerAndRefresh()
    {
        TAppFixture fx;
        fx.Dialogs.serverAnswers.enqueue(Answer(QStringLiteral("made-here"), Server->Password));
        fx.Form->CreateServerProjectAction->trigger();
        QVERIFY2(fx.Dialogs.messages.isEmpty(), qPrintable(fx.Dialogs.messageTexts().join('\n')));
        QVERIFY(fx.DataModule.IsProjectOpen());
        QVERIFY(QFile::exists(Server->ProjectsDir() + QStringLiteral("/made-here.fdb")));
        QVERIFY(fx.Form->windowTitle().endsWith(QStringLiteral(":made-here.fdb]")));

        // Another workstation saves a result; F5 shows it. With an unsaved change the
        // question comes first, and Cancel leaves everything as it is.
        {
            TMainDataModule other;
            Server->LogIn(other);
            QVERIFY(other.OpenProjectDatabase(Server->Path(QStringLiteral("made-here.fdb"))));
            TMsrResult r = TestResult(5, 46100.5);
            QCOMPARE(other.AddResult(r), arAdded);
            other.ApplyChanges();
            other.CloseProjectDatabase();
        }
        TMsrResult mine = TestResult(6, 46101.5);
        QCOMPARE(fx.DataModule.AddResult(mine), arAdded);
        QCOMPARE(fx.Form->RefreshProjectAction->shortcut(), QKeySequence(Qt::Key_F5));
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Cancel);
        WaitIdle(); // the commands are enabled at idle time
        QVERIFY(fx.Form->RefreshProjectAction->isEnabled());
        fx.Form->RefreshProjectAction->trigger();
        QCOMPARE(fx.Dialogs.messages.size(), 1);
        QVERIFY(fx.Dialogs.messages[0].text.startsWith(QStringLiteral("Сохранить изменеия")));
        QCOMPARE(fx.DataModule.GetResultCount(), 1);
        QVERIFY(fx.DataModule.IsModified());

        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        fx.Form->RefreshProjectAction->trigger();
        QCOMPARE(fx.DataModule.GetResultCount(), 2);
        QVERIFY(!fx.DataModule.IsModified());
        QCOMPARE(fx.Dialogs.messages.size(), 2);
    }

    // The real dialog: the box shows the value for the server filled in, follows the
    // server as it is typed (another name for the same server included), and its
    // state is the answer.
    void serverDialogCheckBoxFollowsTheServer()
    {
        WidgetUserDialogs real;
        ServerProjectRequest request;
        request.host = QStringLiteral("other");
        request.path = QStringLiteral("/srv/p.fdb");
        request.user = QStringLiteral("ivanova");
        request.plainServers = {QStringLiteral("lab/3050")};
        QList<bool> seen;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !seen.isEmpty())
                return;
            auto *box = dialog->findChild<QCheckBox *>();
            const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
            if (!box || edits.size() < 5)
                return;
            QCOMPARE(box->text(), QStringLiteral("Разрешить соединение без шифрования"));
            seen << box->isChecked();
            edits[0]->clear();
            QTest::keyClicks(edits[0], QStringLiteral("LAB"));
            seen << box->isChecked();
            QTest::keyClicks(edits[1], QStringLiteral("3051"));
            seen << box->isChecked();
            edits[1]->clear();
            QTest::keyClicks(edits[1], QStringLiteral("3050"));
            seen << box->isChecked();
            edits[4]->setText(QStringLiteral("secret"));
            dialog->accept();
        });
        poll.start(20);
        const bool accepted = real.askServerProject(nullptr, request);
        poll.stop();
        QVERIFY(accepted);
        QCOMPARE(seen, QList<bool>({false, true, false, true}));
        QCOMPARE(request.host, QStringLiteral("LAB"));
        QVERIFY(request.allowPlain);
    }

    // A server path from the command line or the recent list: the server dialog asks
    // for the login, filled in with server, port and path; the built-in login is never
    // tried. With a login given for that server, further projects there open at once;
    // another server asks again (a password goes only where it was typed for).
    void serverPathWithoutLoginAsksForIt()
    {
        const QString path = MakeServerProject(QStringLiteral("named.fdb"), 3);
        MakeServerProject(QStringLiteral("second.fdb"), 1);
        TAppFixture fx;
        fx.Dialogs.serverAnswers.enqueue(Answer(QStringLiteral("named.fdb"), Server->Password));
        fx.Form->OpenProjectFile(path);
        QVERIFY2(fx.Dialogs.messages.isEmpty(), qPrintable(fx.Dialogs.messageTexts().join('\n')));
        QCOMPARE(fx.Dialogs.serverRequests.size(), 1);
        const ServerProjectRequest asked = fx.Dialogs.serverRequests[0];
        QCOMPARE(asked.title, QStringLiteral("Открыть проект на сервере"));
        QCOMPARE(asked.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(asked.port, QString::number(Server->GetPort()));
        QCOMPARE(asked.path, Server->ProjectsDir() + QStringLiteral("/named.fdb"));
        QVERIFY(fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.DataModule.GetResultCount(), 3);

        fx.Form->OpenProjectFile(Server->InetPath(QStringLiteral("second.fdb")));
        QCOMPARE(fx.Dialogs.serverRequests.size(), 1);
        QVERIFY(fx.DataModule.IsProjectOpen());
        QCOMPARE(fx.DataModule.GetResultCount(), 1);

        // Another server (nothing listens there): asked, and cancelled.
        fx.Form->OpenProjectFile(QStringLiteral("127.0.0.1/1:/srv/other.fdb"));
        QCOMPARE(fx.Dialogs.serverRequests.size(), 2);
        QCOMPARE(fx.Dialogs.serverRequests[1].port, QStringLiteral("1"));
        QVERIFY(fx.Dialogs.messages.isEmpty());
    }

    // A server that cannot encrypt is refused with the reason; the check box lets it in
    // and is remembered for that server in the settings file, also for the next
    // program; unchecking it forbids that server again.
    void unencryptedServerNeedsTheCheckBox()
    {
        TLabServer plain(Scratch.filePath(QStringLiteral("plain-server")));
        plain.SetWireCrypt(QStringLiteral("Disabled"));
        QVERIFY2(plain.Start(), qPrintable(plain.Error()));
        {
            TMainDataModule maker;
            plain.LogIn(maker);
            maker.SetPlainConnectionAllowed(true);
            MakeProjectWith(maker, plain.Path(QStringLiteral("old.fdb")), 2);
        }
        ServerProjectRequest answer = Answer(QStringLiteral("old.fdb"), plain.Password);
        answer.port = QString::number(plain.GetPort());
        answer.path = plain.ProjectsDir() + QStringLiteral("/old.fdb");
        const QString key = QStringLiteral("127.0.0.1/%1").arg(plain.GetPort());

        QByteArray settings;
        {
            TAppFixture fx;
            fx.Dialogs.serverAnswers.enqueue(answer);
            fx.Form->OpenServerProjectAction->trigger();
            QVERIFY(!fx.DataModule.IsProjectOpen());
            QCOMPARE(fx.Dialogs.messages.size(), 1);
            QVERIFY2(fx.Dialogs.messages[0].text.startsWith(QStringLiteral(
                         "Не удалось открыть проект!\nСервер не шифрует соединение")),
                     qPrintable(fx.Dialogs.messages[0].text));
            QVERIFY(fx.Dialogs.messages[0].text.contains(
                QStringLiteral("«Разрешить соединение без шифрования»")));

            answer.allowPlain = true;
            fx.Dialogs.serverAnswers.enqueue(answer);
            fx.Form->OpenServerProjectAction->trigger();
            QCOMPARE(fx.Dialogs.messages.size(), 1);
            QVERIFY(fx.DataModule.IsProjectOpen());
            QCOMPARE(fx.DataModule.GetResultCount(), 2);
            QVERIFY(fx.Form->SaveSettings());
            QFile ini(fx.SettingsPath());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            settings = ini.readAll();
            QVERIFY2(settings.contains("[PlainConnections]\nServer1=" + key.toUtf8()),
                     settings.constData());

            // The dialog offers the last server with its box checked; the strict server
            // typed in instead (box unchecked) stays off the list.
            fx.Form->CloseProjectActionExecute();
            fx.Dialogs.serverAnswers.enqueue(Answer(QStringLiteral("named.fdb"), Server->Password));
            fx.Form->OpenServerProjectAction->trigger();
            QCOMPARE(fx.Dialogs.serverRequests.last().allowPlain, true);
            QCOMPARE(fx.Dialogs.serverRequests.last().plainServers, QStringList{key});
            QCOMPARE(fx.Form->LifeCycle().GetPlainServers(), QStringList{key});
        }
        {
            // The next program: the dialog shows the box checked for that server; a
            // recent-list open with the login typed there gets in.
            TAppFixture fx(false);
            QFile ini(fx.SettingsPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(settings);
            ini.close();
            fx.CreateForm();
            answer.allowPlain = true;
            fx.Dialogs.serverAnswers.enqueue(answer);
            fx.Form->OpenProjectFile(plain.Path(QStringLiteral("old.fdb")));
            QCOMPARE(fx.Dialogs.serverRequests.size(), 1);
            QCOMPARE(fx.Dialogs.serverRequests[0].allowPlain, true);
            QVERIFY2(fx.Dialogs.messages.isEmpty(),
                     qPrintable(fx.Dialogs.messageTexts().join('\n')));
            QVERIFY(fx.DataModule.IsProjectOpen());

            // Unchecked: forbidden again, now and in the settings.
            fx.Form->CloseProjectActionExecute();
            answer.allowPlain = false;
            fx.Dialogs.serverAnswers.enqueue(answer);
            fx.Form->OpenServerProjectAction->trigger();
            QVERIFY(!fx.DataModule.IsProjectOpen());
            QVERIFY(fx.Form->SaveSettings());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QVERIFY(!ini.readAll().contains("PlainConnections"));
        }
    }
};

QTEST_MAIN(TestMainFormServer)
#include "tst_mainform_server.moc"
