#pragma once

// The user's project commands (new, open, save, cancel changes, delete all, close)
// and the question about unsaved changes, kept apart from the main window so that
// they run against a real data module without a window. The window follows the
// signals: caption, page visibility, clearing of the result views.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "widgets/UserDialogs.h"

class TMainDataModule;
class UserDialogs;

// The main window's caption for a project path (empty: no project); a project on a
// server shows the server before the file name.
QString ProjectCaption(const QString &projectName);

class TProjectLifeCycle : public QObject
{
    Q_OBJECT

public:
    TProjectLifeCycle(TMainDataModule &dataModule, UserDialogs &dialogs, QObject *parent = nullptr);

    // Owner of the message boxes and file dialogs.
    void SetDialogOwner(QWidget *owner) { DialogOwner = owner; }

    // Makes sure the projects directory exists (with any missing parents). False when
    // it neither exists nor can be made; ProjectsPath then stays empty and the file
    // dialogs start in their own default directory.
    bool CreateProjectsDirectory(const QString &directory);
    // The projects directory with a trailing separator, or empty.
    QString GetProjectsPath() const { return ProjectsPath; }

    QString GetProjectName() const { return ProjectName; }
    void SetProjectName(const QString &name);
    // Where the save dialogs of the exports and protocols start until the user has
    // chosen a folder for that kind of file: beside the open project when it is a
    // local file, else the projects directory.
    QString SaveDirectory() const;

    // Asks about unsaved changes. True when the caller may go on (the project has
    // then been saved or discarded, and closed, or there was nothing to ask about).
    // Throws EDatabaseError when saving fails.
    bool ProjectCloseQuery();

    // The commands. Errors of the database layer are shown to the user here.
    void CreateNewProject();
    void OpenProject();
    // Opens `path` without a dialog (a project named on the command line, a recent
    // project): the unsaved-changes question first, then the same messages as Open.
    // A project on a server whose login is not known in this session (none given yet,
    // or one given for another server) goes through the server dialog instead, with
    // its server, port and path filled in.
    void OpenProjectFile(const QString &path);
    void SaveProject();
    void CancelChanges();
    // Every row of the project; `hiddenByFilter` of them the list does not show, which
    // the question then says.
    void DeleteAllRecords(int hiddenByFilter = 0);
    // Why tests are deleted, asked where the project keeps a change journal ("Причина
    // удаления", required): false when the user cancelled or gave none (the tests stay).
    // A project without a journal asks nothing (true, empty reason).
    bool AskDeletionReason(QString &reason);
    void CloseProject();
    // A project on a Firebird server: the dialog asks for server, path and login.
    // `path` (a server path, e.g. from the recent-projects list) fills the dialog's
    // server, port and path; the password is always asked again.
    void OpenServerProject(const QString &path = QString());
    void CreateServerProject();
    // Reads the open project again to show other programs' saves; asks first about
    // unsaved changes (save, discard, or leave everything as it is).
    void RefreshProject();
    // The servers allowed a connection without encryption (the settings' list; the
    // server dialog's check box changes it and says so by PlainServersChanged).
    void SetPlainServers(const QStringList &servers) { PlainServers = servers; }
    QStringList GetPlainServers() const { return PlainServers; }
    // The main window's close query: true when the window may close.
    bool CanCloseWindow();
    // A memo lost the focus: its text becomes a cached change.
    void PostEdits();
    // The program is ending without asking (a signal, the end of the desktop session
    // without leave to ask): unsaved changes are dropped, as after "Нет", and the
    // project is closed. No dialog is shown; a failure is logged.
    void DiscardAndClose();

signals:
    void ProjectNameChanged(const QString &projectName);
    void PageControlVisibleChanged(bool visible);
    // A project has just been opened: select the first pages and clear the chart,
    // before the first result is shown.
    void ProjectOpening();
    // A project was opened or created and is shown now.
    void ProjectOpened(const QString &projectName);
    // Every result was deleted: clear the chart and the tables.
    void ResultsCleared();
    // The user allowed or forbade a server a connection without encryption.
    void PlainServersChanged(const QStringList &servers);

public:
    // Opens `path` and shows it, or tells the user it cannot be opened (no project
    // may be open).
    void OpenAndShow(const QString &path);

private:
    bool CloseCurrentProjectFirst();
    // A failed save is reported with how many of its rows reached the file, below the
    // engine's text.
    void ApplyChangesOrSayHowFar();
    // Runs a call that may connect to the project's server again; when the server
    // refuses the login it took before, asks for the user name and password and runs
    // the call once more, until the user cancels (then the refusal stands).
    template <typename F> void WithLoginAgain(F &&call);
    // Asks whether to save or discard the changes; false when the user cancelled.
    bool SaveOrDiscardQuery();
    // Runs the server dialog; the composed path, or empty when cancelled.
    QString AskServerProject(ServerProjectRequest::Kind kind, const QString &known = QString());
    // Tells the data module whether the server of `path` may be reached unencrypted.
    void UsePlainSettingFor(const QString &path);
    // Tells the user about results another program had stored meanwhile.
    void ReportAlreadyStored();
    void OpenTail(const QString &path);
    void ShowError(const QString &text);
    // Runs a command; a database error is shown and the window is brought back in
    // step with the data module.
    template <typename F> bool Guarded(F &&command);
    void SyncWithDataModule();

    TMainDataModule &DataModule;
    UserDialogs &Dialogs;
    QPointer<QWidget> DialogOwner;
    QString ProjectName;
    QString ProjectsPath;
    // The server dialog's last answers, password excepted.
    ServerProjectRequest LastServer;
    // The server (ServerKey) the data module's login was given for; empty: none yet.
    QString LoginServer;
    QStringList PlainServers;
    // The last save's commit went unanswered: results the next save finds stored may be
    // that save's own.
    bool SaveUnconfirmed = false;
};
