/*
 * Runs the user's project commands against the data module and reports the outcome through dialogs
 * and signals. Each public command wraps its work in Guarded, which shows any database or standard
 * exception and then calls SyncWithDataModule so the window matches the module again. Opening goes
 * CloseCurrentProjectFirst → a dialog or a given path → OpenAndShow → OpenTail, which emits
 * ProjectOpening, makes sure a result change is raised, and then shows the pages. Server paths are
 * split into host, port and path; LoginServer and PlainServers decide when the login dialog is
 * shown again and whether an unencrypted connection is allowed. SaveUnconfirmed carries a commit
 * that went unanswered from ApplyChangesOrSayHowFar to the next ReportAlreadyStored.
 */
#include "app/ProjectLifeCycle.h"

#include "app/AppConstants.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <utility>

namespace {

// Fixed messages for a failed create or open; some callers append a reason after a newline.
const QString kCreateFailedText = QStringLiteral("Не удалось создать проект!");
const QString kOpenFailedText = QStringLiteral("Не удалось открыть проект!");

// Drops the directories, so "/srv/p.fdb" gives "p.fdb"; the server path part of a server project
// is handled the same way.
QString FileNamePart(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The save dialog adds the extension to a name typed without one; a dialog that
// did not (or a path typed elsewhere) gets it here, so the project file always
// carries it.
QString WithProjectExtension(const QString &path)
{
    // Any suffix counts, so "a/proj" becomes "a/proj.fdb" but "a/proj.bak" is kept unchanged.
    if (QFileInfo(path).suffix().isEmpty())
        return path + QStringLiteral(".fdb");
    return path;
}

struct TServerPathParts
{
    QString Host;
    QString Port; // empty: the standard one
    QString Path; // on the server
};

// The parts of "host[/port]:path" or "inet://host[:port]/path".
TServerPathParts SplitServerPath(const QString &path)
{
    TServerPathParts parts;
    QString server;
    QChar portMark;
    const qsizetype scheme = path.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        const QString rest = path.mid(scheme + 3);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        server = rest.left(slash);
        parts.Path = rest.mid(slash + 1);
        portMark = QLatin1Char(':');
    } else {
        const qsizetype colon = path.indexOf(QLatin1Char(':'));
        server = path.left(colon);
        parts.Path = path.mid(colon + 1);
        portMark = QLatin1Char('/');
    }
    // When there is no port mark, left(-1) returns the whole server text, so Host is all of it and
    // Port stays empty.
    const qsizetype mark = server.indexOf(portMark);
    parts.Host = server.left(mark);
    parts.Port = mark < 0 ? QString() : server.mid(mark + 1);
    return parts;
}

// The key is built from host and port only, so both path forms of one server give the same key for
// the login and plain-server checks.
QString ServerKeyOfPath(const QString &path)
{
    const TServerPathParts parts = SplitServerPath(path);
    return ServerProjectRequest::ServerKey(parts.Host, parts.Port);
}

// "127.0.0.1/3050:p.fdb" for "127.0.0.1/3050:/srv/p.fdb" or
// "inet://127.0.0.1:3050//srv/p.fdb".
QString ServerProjectLabel(const QString &path)
{
    const TServerPathParts parts = SplitServerPath(path);
    return parts.Host + (parts.Port.isEmpty() ? QString() : QLatin1Char('/') + parts.Port) +
           QLatin1Char(':') + FileNamePart(parts.Path);
}

} // namespace

// There are three cases: the bare title for no project, the server label for a server path, and
// the file name for a local project.
QString ProjectCaption(const QString &projectName)
{
    if (projectName.isEmpty())
        return ApplicationTitle();
    if (qelfb::IsServerPath(projectName))
        return ApplicationTitle() + QStringLiteral(" - [") + ServerProjectLabel(projectName) +
               QLatin1Char(']');
    return ApplicationTitle() + QStringLiteral(" - [") + FileNamePart(projectName) +
           QLatin1Char(']');
}

TProjectLifeCycle::TProjectLifeCycle(TMainDataModule &dataModule, UserDialogs &dialogs,
                                     QObject *parent)
    : QObject(parent), DataModule(dataModule), Dialogs(dialogs)
{}

QString TProjectLifeCycle::SaveDirectory() const
{
    // A server path has no local folder to save beside, so it falls back to the projects directory
    // like no project does.
    if (ProjectName.isEmpty() || qelfb::IsServerPath(ProjectName))
        return ProjectsPath;
    return QFileInfo(ProjectName).absolutePath();
}

bool TProjectLifeCycle::CreateProjectsDirectory(const QString &directory)
{
    // Cleared first, so any early return leaves it empty.
    ProjectsPath.clear();
    if (directory.isEmpty())
        return false;
    // cleanPath strips a trailing separator, so the appended '/' gives exactly one: "C:/p/" →
    // "C:/p" → "C:/p/".
    const QString dir = QDir::cleanPath(directory);
    const QFileInfo info(dir);
    // mkpath also creates missing parents; it is called only when the path is not already a
    // directory.
    if (!info.isDir() && !QDir().mkpath(dir))
        return false;
    ProjectsPath = dir + QLatin1Char('/');
    return true;
}

void TProjectLifeCycle::SetProjectName(const QString &name)
{
    ProjectName = name;
    // Emits even when the name has not changed, so the caption is refreshed each time.
    emit ProjectNameChanged(ProjectName);
}

void TProjectLifeCycle::ShowError(const QString &text)
{
    Dialogs.showMessage(DialogOwner, QMessageBox::Critical, ApplicationTitle(), text,
                        QMessageBox::Ok, QMessageBox::Ok);
}

void TProjectLifeCycle::SyncWithDataModule()
{
    // Only acts when the two disagree: after a failed command the module may have closed the
    // project while the window still shows its name.
    if (!DataModule.IsProjectOpen() && !ProjectName.isEmpty()) {
        emit PageControlVisibleChanged(false);
        SetProjectName(QString());
    }
}

// True only when the command returns without throwing; a command that stops early (the user
// cancelled) also counts as true. Exception types other than the two caught pass through without
// the sync.
template <typename F> bool TProjectLifeCycle::Guarded(F &&command)
{
    try {
        command();
        return true;
    } catch (const EDatabaseError &e) {
        ShowError(e.Message);
    } catch (const std::exception &e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    SyncWithDataModule();
    return false;
}

template <typename F> void TProjectLifeCycle::WithLoginAgain(F &&call)
{
    // Each refusal shows the login dialog for the current project. AskServerProject hands the new
    // user and password to the data module before the next try. An empty answer (cancel or invalid
    // input) rethrows the original refusal.
    for (;;) {
        try {
            call();
            return;
        } catch (const ELoginRefused &) {
            if (AskServerProject(ServerProjectRequest::Login, ProjectName).isEmpty())
                throw;
        }
    }
}

void TProjectLifeCycle::ApplyChangesOrSayHowFar()
{
    // The handlers are tried in order, so an unconfirmed commit is handled by its own clause
    // before the general database error.
    try {
        WithLoginAgain([this] { DataModule.ApplyChanges(); });
    } catch (const ECommitUnconfirmed &e) {
        // How far it got is not known: its own message says so.
        SaveUnconfirmed = true;
        throw EDatabaseError(e.Message, e.SqlCode);
    } catch (const EDatabaseError &e) {
        // The counts are read right after the failure, e.g. Saved 3 and Total 10 put 3 and 10 into
        // the appended line.
        const TApplyCounts counts = DataModule.LastApplyCounts();
        throw EDatabaseError(e.Message + QStringLiteral("\nДо ошибки сохранено записей: %1 из %2")
                                             .arg(counts.Saved)
                                             .arg(counts.Total),
                             e.SqlCode);
    }
}

bool TProjectLifeCycle::ProjectCloseQuery()
{
    // Nothing modified means nothing to ask: it returns true without closing, so callers close the
    // project themselves.
    if (!DataModule.IsModified())
        return true;
    if (!SaveOrDiscardQuery())
        return false;
    DataModule.CloseProjectDatabase();
    return true;
}

bool TProjectLifeCycle::SaveOrDiscardQuery()
{
    const QString text = QStringLiteral("Сохранить изменеия в проекте\n") +
                         FileNamePart(ProjectName) + QStringLiteral(" ?");
    const auto answer = Dialogs.showMessage(
        DialogOwner, QMessageBox::Warning, ApplicationTitle(), text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // The default case covers Cancel and a dismissed box. Yes is the default button and may throw
    // from the save.
    switch (answer) {
    case QMessageBox::Yes:
        ApplyChangesOrSayHowFar();
        return true;
    case QMessageBox::No:
        DataModule.CancelChanges();
        return true;
    default:
        return false;
    }
}

bool TProjectLifeCycle::CloseCurrentProjectFirst()
{
    if (!DataModule.IsProjectOpen())
        return true;
    // Posted first so that text still in an editor counts as a modification in the query below.
    DataModule.PostEdits();
    if (!ProjectCloseQuery())
        return false;
    // The pages are hidden and the name cleared before the database is closed.
    emit PageControlVisibleChanged(false);
    SetProjectName(QString());
    DataModule.CloseProjectDatabase();
    return true;
}

void TProjectLifeCycle::UsePlainSettingFor(const QString &path)
{
    // Local files are always refused a plain connection; a server path gets one only when its key
    // is in PlainServers.
    DataModule.SetPlainConnectionAllowed(qelfb::IsServerPath(path) &&
                                         PlainServers.contains(ServerKeyOfPath(path)));
}

void TProjectLifeCycle::OpenAndShow(const QString &path)
{
    // Starts clear for each project, so a flag left by the previous project's save is not carried
    // over.
    SaveUnconfirmed = false;
    // Set before OpenProjectDatabase, which makes the connection.
    UsePlainSettingFor(path);
    if (!DataModule.OpenProjectDatabase(path)) {
        SetProjectName(QString());
        // The reason in one line below the fixed one: a locked, read-only or foreign
        // file each needs something else of the user. The engine's words are there for
        // whoever asks for them.
        const QString reason = DataModule.LastOpenReason();
        Dialogs.showDetailedMessage(DialogOwner, QMessageBox::Critical, ApplicationTitle(),
                                    reason.isEmpty() ? kOpenFailedText
                                                     : kOpenFailedText + QLatin1Char('\n') + reason,
                                    DataModule.LastError());
        return;
    }
    OpenTail(path);
}

// OpenTail emits the open signals in order: name, ProjectOpening, result, pages visible,
// ProjectOpened.
void TProjectLifeCycle::OpenTail(const QString &path)
{
    SetProjectName(path);
    emit ProjectOpening();
    // Opening leaves the cursor on the first row already; the first result must be
    // shown all the same (also for an empty list).
    bool shown = false;
    // The probe lambda captures a local by reference and is disconnected right after First(), so
    // it never outlives `shown`. It only sees a result change emitted during First().
    const auto probe =
        connect(&DataModule, &TMainDataModule::OnResultChanged, this, [&shown] { shown = true; });
    DataModule.ResultDataSet->First();
    disconnect(probe);
    if (!shown)
        DataModule.RaiseResultChanged();
    emit PageControlVisibleChanged(true);
    emit ProjectOpened(path);
}

void TProjectLifeCycle::CreateNewProject()
{
    Guarded([this] {
        if (!CloseCurrentProjectFirst())
            return;
        // Starts in ProjectsPath; an empty path leaves the dialog's own default.
        const FileDialogRequest request = FileDialogRequest::ForSave(
            QStringLiteral("Новый проект"), QStringLiteral("Файлы проектов (*.fdb)"),
            QStringLiteral("*.fdb"), QStringLiteral("fdb"), ProjectsPath);
        const QString chosen = Dialogs.chooseFile(DialogOwner, request);
        if (chosen.isEmpty())
            return;
        const QString path = WithProjectExtension(chosen);
        // The dialog has asked before replacing the file; a project's change journal
        // goes with it, which the user is told first.
        if (QFileInfo::exists(path) && DataModule.FileKeepsJournal(path) &&
            Dialogs.showMessage(
                DialogOwner, QMessageBox::Warning, ApplicationTitle(),
                QStringLiteral("Проект «%1» ведёт журнал изменений. Новый проект заменит файл, "
                               "и журнал изменений будет удалён вместе с ним.\nЗаменить файл?")
                    .arg(QFileInfo(path).fileName()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // A file that cannot be
        // removed is reported like any other failed creation, not passed over.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            SetProjectName(QString());
            ShowError(kCreateFailedText);
            return;
        }
        // A failed create clears the name and shows only the fixed text, without the engine's
        // error.
        if (!DataModule.CreateProjectDatabase(path)) {
            SetProjectName(QString());
            ShowError(kCreateFailedText);
            return;
        }
        OpenAndShow(path);
    });
}

void TProjectLifeCycle::OpenProject()
{
    Guarded([this] {
        if (!CloseCurrentProjectFirst())
            return;
        FileDialogRequest request;
        request.kind = FileDialogRequest::Open;
        request.title = QStringLiteral("Открыть проект");
        request.filterText = QStringLiteral("Файлы проектов (.fdb)");
        request.filterPattern = QStringLiteral("*.fdb");
        request.directory = ProjectsPath;
        // An empty path means the dialog was cancelled, and nothing more happens.
        const QString path = Dialogs.chooseFile(DialogOwner, request);
        if (path.isEmpty())
            return;
        OpenAndShow(path);
    });
}

void TProjectLifeCycle::OpenProjectFile(const QString &path)
{
    // The program's own login is never tried on a server, and a password is never
    // sent to a server other than the one it was typed for.
    if (qelfb::IsServerPath(path) && ServerKeyOfPath(path) != LoginServer) {
        OpenServerProject(path);
        return;
    }
    Guarded([this, &path] {
        if (!CloseCurrentProjectFirst())
            return;
        OpenAndShow(path);
    });
}

void TProjectLifeCycle::SaveProject()
{
    Guarded([this] {
        // Posting first puts unposted editor text into the save.
        DataModule.PostEdits();
        ApplyChangesOrSayHowFar();
        // This is reached only when the save did not throw, so a failed save reports nothing here.
        ReportAlreadyStored();
    });
}

void TProjectLifeCycle::ReportAlreadyStored()
{
    const TApplyCounts counts = DataModule.LastApplyCounts();
    // The flag is read and cleared on every call, even when nothing is reported, so it lasts for
    // one save only.
    const bool afterUnconfirmed = std::exchange(SaveUnconfirmed, false);
    if (counts.AlreadyStored == 0)
        return;
    const QString who = afterUnconfirmed
                            ? QStringLiteral("их записало прошлое сохранение, которое сервер не "
                                             "подтвердил, или другой пользователь")
                            : QStringLiteral("их сохранил другой пользователь");
    Dialogs.showMessage(DialogOwner, QMessageBox::Information, ApplicationTitle(),
                        QStringLiteral("Сохранено записей: %1.\nУже были в проекте (%2): %3.")
                            .arg(counts.Saved)
                            .arg(who)
                            .arg(counts.AlreadyStored),
                        QMessageBox::Ok, QMessageBox::Ok);
}

QString TProjectLifeCycle::AskServerProject(ServerProjectRequest::Kind kind, const QString &known)
{
    // It starts from the last answers, and `known` overrides host, port and path.
    ServerProjectRequest request = LastServer;
    if (!known.isEmpty()) {
        const TServerPathParts parts = SplitServerPath(known);
        request.host = parts.Host;
        request.port = parts.Port;
        request.path = parts.Path;
    }
    request.kind = kind;
    request.plainServers = PlainServers;
    // The check box starts from whether the prefilled server is already in the plain list.
    request.allowPlain = PlainServers.contains(request.serverKey());
    request.title = kind == ServerProjectRequest::Open ? QStringLiteral("Открыть проект на сервере")
                    : kind == ServerProjectRequest::Create
                        ? QStringLiteral("Новый проект на сервере")
                        : QStringLiteral("Подключение к серверу");
    request.password.clear();
    if (!Dialogs.askServerProject(DialogOwner, request))
        return QString();
    QString path = request.path.trimmed();
    if (kind == ServerProjectRequest::Create)
        path = WithProjectExtension(path);
    request.path = path;
    const QString host = request.host.trimmed();
    bool portOk = true;
    // An empty port becomes 0 and is left out of the path, and so is "0". Text that is not a
    // number fails portOk.
    const int port = request.port.isEmpty() ? 0 : request.port.toInt(&portOk);
    // A ':' or '/' in the host would clash with the separators of the composed path.
    if (host.isEmpty() || host.contains(QLatin1Char(':')) || host.contains(QLatin1Char('/')) ||
        path.isEmpty() || !portOk || port < 0 || port > 65535) {
        ShowError(QStringLiteral("Укажите сервер, порт (или ничего) и путь к проекту на сервере."));
        return QString();
    }
    // For example, host "h", port "3050" and path "/srv/p" with Create give "h/3050:/srv/p.fdb".
    const QString composed =
        host + (port > 0 ? QStringLiteral("/%1").arg(port) : QString()) + QLatin1Char(':') + path;
    // The password is handed over and then wiped from the request, so LastServer never keeps it.
    DataModule.SetServerLogin(request.user, request.password);
    request.password.clear();
    // Set before any connection is tried, so OpenProjectFile treats this server as logged in from
    // now on.
    LoginServer = ServerKeyOfPath(composed);
    // The list and its signal change only when the check box differs from the stored setting.
    if (request.allowPlain != PlainServers.contains(LoginServer)) {
        if (request.allowPlain)
            PlainServers.append(LoginServer);
        else
            PlainServers.removeAll(LoginServer);
        emit PlainServersChanged(PlainServers);
    }
    // A reconnection after a loss (Login) goes through the data module's own path.
    DataModule.SetPlainConnectionAllowed(request.allowPlain);
    LastServer = request;
    return composed;
}

void TProjectLifeCycle::OpenServerProject(const QString &known)
{
    // `known` is captured by reference; Guarded runs the lambda before returning.
    Guarded([this, &known] {
        if (!CloseCurrentProjectFirst())
            return;
        const QString path = AskServerProject(ServerProjectRequest::Open, known);
        if (!path.isEmpty())
            OpenAndShow(path);
    });
}

void TProjectLifeCycle::CreateServerProject()
{
    Guarded([this] {
        if (!CloseCurrentProjectFirst())
            return;
        const QString path = AskServerProject(ServerProjectRequest::Create);
        if (path.isEmpty())
            return;
        // An existing file on the server is never replaced: the engine refuses. One
        // that is only what an earlier, interrupted create left is replaced when the
        // user says so.
        UsePlainSettingFor(path);
        bool created = DataModule.CreateProjectDatabase(path);
        // Replacement is offered only when the create failed on a half-built file, and only after
        // an explicit Yes (default No).
        if (!created && DataModule.LastCreateFoundHalfBuilt() &&
            Dialogs.showMessage(
                DialogOwner, QMessageBox::Question, ApplicationTitle(),
                QStringLiteral("На сервере уже есть файл %1: проект, создание которого было "
                               "прервано (в нём нет ни одного результата).\nЗаменить его "
                               "новым пустым проектом?")
                    .arg(FileNamePart(path)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
            created = DataModule.ReplaceHalfBuiltProject(path);
        if (!created) {
            SetProjectName(QString());
            // Unlike the local create, this message also shows the data module's last error.
            ShowError(kCreateFailedText + QLatin1Char('\n') + DataModule.LastError());
            return;
        }
        OpenAndShow(path);
    });
}

void TProjectLifeCycle::RefreshProject()
{
    Guarded([this] {
        if (!DataModule.IsProjectOpen())
            return;
        DataModule.PostEdits();
        // Cancel in the query leaves both the changes and the shown data as they are.
        if (DataModule.IsModified()) {
            if (!SaveOrDiscardQuery())
                return;
            ReportAlreadyStored();
        }
        // The reread may need a new login; RaiseResultChanged then makes the views show the reread
        // data.
        WithLoginAgain([this] { DataModule.RefreshProject(); });
        DataModule.RaiseResultChanged();
    });
}

void TProjectLifeCycle::CancelChanges()
{
    Guarded([this] {
        DataModule.CancelChanges();
        DataModule.RaiseResultChanged();
    });
}

void TProjectLifeCycle::DeleteAllRecords(int hiddenByFilter)
{
    // The question and the reason are asked outside Guarded; only the deletion itself is guarded.
    QString question = QStringLiteral("Удалить все записи из проекта?");
    if (hiddenByFilter > 0)
        question +=
            QStringLiteral("\nЗаписей, скрытых фильтром, среди них: %1.").arg(hiddenByFilter);
    const auto answer =
        Dialogs.showMessage(DialogOwner, QMessageBox::Warning, ApplicationTitle(), question,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    QString reason;
    if (!AskDeletionReason(reason))
        return;
    // The reason is captured by reference and is empty for a project without a journal.
    Guarded([this, &reason] {
        DataModule.PostEdits();
        DataModule.DeleteAllResults(reason);
        emit ResultsCleared();
    });
}

bool TProjectLifeCycle::AskDeletionReason(QString &reason)
{
    reason.clear();
    if (!DataModule.HasJournal())
        return true;
    const QString title = QStringLiteral("Причина удаления");
    QString text;
    if (!Dialogs.askText(DialogOwner, title, title + QLatin1Char(':'), text))
        return false;
    // Only whitespace counts as no reason: the user is told and nothing is deleted.
    reason = text.trimmed();
    if (!reason.isEmpty())
        return true;
    Dialogs.showMessage(DialogOwner, QMessageBox::Warning, ApplicationTitle(),
                        QStringLiteral("Причина удаления не указана: записи не удалены."),
                        QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

void TProjectLifeCycle::CloseProject()
{
    Guarded([this] {
        DataModule.PostEdits();
        // ProjectCloseQuery closes only a modified project, so this path closes the database
        // itself as well.
        if (!ProjectCloseQuery())
            return;
        emit PageControlVisibleChanged(false);
        SetProjectName(QString());
        DataModule.CloseProjectDatabase();
    });
}

bool TProjectLifeCycle::CanCloseWindow()
{
    if (!DataModule.IsProjectOpen())
        return true;
    // Stays false when Guarded caught an error, so a failing save keeps the window open.
    bool mayClose = false;
    Guarded([this, &mayClose] {
        DataModule.PostEdits();
        mayClose = ProjectCloseQuery();
    });
    return mayClose;
}

void TProjectLifeCycle::DiscardAndClose()
{
    if (!DataModule.IsProjectOpen())
        return;
    // Each step catches its own database error, so a failed discard still lets the project close.
    // Other exception types are not caught here.
    try {
        DataModule.CancelChanges();
    } catch (const EDatabaseError &e) {
        qWarning("qel: discarding the changes: %s", qUtf8Printable(e.Message));
    }
    emit PageControlVisibleChanged(false);
    SetProjectName(QString());
    try {
        DataModule.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        qWarning("qel: closing the project: %s", qUtf8Printable(e.Message));
    }
}

void TProjectLifeCycle::PostEdits()
{
    // Guarded shows any posting error instead of letting it escape the focus handler.
    Guarded([this] { DataModule.PostEdits(); });
}
