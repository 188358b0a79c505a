#include "ProjectLifeCycle.h"

#include "AppConstants.h"
#include "MainDataModuleUnit.h"
#include "UserDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

const QString kCreateFailedText = QStringLiteral("Не удалось создать проект!");
const QString kOpenFailedText = QStringLiteral("Не удалось открыть проект!");

QString FileNamePart(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The save dialog adds the extension to a name typed without one; a dialog that
// did not (or a path typed elsewhere) gets it here, so the project file always
// carries it.
QString WithProjectExtension(const QString &path)
{
    if (QFileInfo(path).suffix().isEmpty())
        return path + QStringLiteral(".fdb");
    return path;
}

} // namespace

QString ProjectCaption(const QString &projectName)
{
    if (projectName.isEmpty())
        return ApplicationTitle();
    return ApplicationTitle() + QStringLiteral(" - [") + FileNamePart(projectName) +
           QLatin1Char(']');
}

TProjectLifeCycle::TProjectLifeCycle(TMainDataModule &dataModule, UserDialogs &dialogs,
                                     QObject *parent)
    : QObject(parent), DataModule(dataModule), Dialogs(dialogs)
{}

QString TProjectLifeCycle::ProjectsDirectoryOf(const QString &programDirectory)
{
    return QDir(programDirectory).filePath(QStringLiteral("projects"));
}

bool TProjectLifeCycle::CreateProjectsDirectory(const QString &programDirectory)
{
    ProjectsPath.clear();
    const QString dir = ProjectsDirectoryOf(programDirectory);
    const QFileInfo info(dir);
    if (!info.isDir() && !QDir().mkdir(dir))
        return false;
    ProjectsPath = dir + QLatin1Char('/');
    return true;
}

void TProjectLifeCycle::SetProjectName(const QString &name)
{
    ProjectName = name;
    emit ProjectNameChanged(ProjectName);
}

void TProjectLifeCycle::ShowError(const QString &text)
{
    Dialogs.showMessage(DialogOwner, QMessageBox::Critical, ApplicationTitle(), text,
                        QMessageBox::Ok, QMessageBox::Ok);
}

void TProjectLifeCycle::SyncWithDataModule()
{
    if (!DataModule.IsProjectOpen() && !ProjectName.isEmpty()) {
        emit PageControlVisibleChanged(false);
        SetProjectName(QString());
    }
}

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

void TProjectLifeCycle::ApplyChangesOrSayHowFar()
{
    try {
        DataModule.ApplyChanges();
    } catch (const EDatabaseError &e) {
        const TApplyCounts counts = DataModule.LastApplyCounts();
        throw EDatabaseError(e.Message + QStringLiteral("\nДо ошибки сохранено записей: %1 из %2")
                                             .arg(counts.Saved)
                                             .arg(counts.Total),
                             e.SqlCode);
    }
}

bool TProjectLifeCycle::ProjectCloseQuery()
{
    if (!DataModule.IsModified())
        return true;
    const QString text = QStringLiteral("Сохранить изменеия в проекте\n") +
                         FileNamePart(ProjectName) + QStringLiteral(" ?");
    const auto answer = Dialogs.showMessage(
        DialogOwner, QMessageBox::Warning, ApplicationTitle(), text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    switch (answer) {
    case QMessageBox::Yes:
        ApplyChangesOrSayHowFar();
        DataModule.CloseProjectDatabase();
        return true;
    case QMessageBox::No:
        DataModule.CancelChanges();
        DataModule.CloseProjectDatabase();
        return true;
    default:
        return false;
    }
}

bool TProjectLifeCycle::CloseCurrentProjectFirst()
{
    if (!DataModule.IsProjectOpen())
        return true;
    DataModule.PostEdits();
    if (!ProjectCloseQuery())
        return false;
    emit PageControlVisibleChanged(false);
    SetProjectName(QString());
    DataModule.CloseProjectDatabase();
    return true;
}

void TProjectLifeCycle::OpenAndShow(const QString &path)
{
    if (!DataModule.OpenProjectDatabase(path)) {
        SetProjectName(QString());
        // The reason below the fixed line: a locked, read-only or foreign file each
        // needs something else of the user.
        const QString reason = DataModule.LastError();
        ShowError(reason.isEmpty() ? kOpenFailedText
                                   : kOpenFailedText + QLatin1Char('\n') + reason);
        return;
    }
    OpenTail(path);
}

void TProjectLifeCycle::OpenTail(const QString &path)
{
    SetProjectName(path);
    emit ProjectOpening();
    // Opening leaves the cursor on the first row already; the first result must be
    // shown all the same (also for an empty list).
    bool shown = false;
    const auto probe =
        connect(&DataModule, &TMainDataModule::OnResultChanged, this, [&shown] { shown = true; });
    DataModule.ResultDataSet->First();
    disconnect(probe);
    if (!shown)
        DataModule.RaiseResultChanged();
    emit PageControlVisibleChanged(true);
}

void TProjectLifeCycle::CreateNewProject()
{
    Guarded([this] {
        if (!CloseCurrentProjectFirst())
            return;
        const FileDialogRequest request = FileDialogRequest::ForSave(
            QStringLiteral("Новый проект"), QStringLiteral("Файлы проектов (*.fdb)"),
            QStringLiteral("*.fdb"), QStringLiteral("fdb"), ProjectsPath);
        const QString chosen = Dialogs.chooseFile(DialogOwner, request);
        if (chosen.isEmpty())
            return;
        const QString path = WithProjectExtension(chosen);
        // The dialog has asked before replacing the file. A file that cannot be
        // removed is reported like any other failed creation, not passed over.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            SetProjectName(QString());
            ShowError(kCreateFailedText);
            return;
        }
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
        const QString path = Dialogs.chooseFile(DialogOwner, request);
        if (path.isEmpty())
            return;
        OpenAndShow(path);
    });
}

void TProjectLifeCycle::SaveProject()
{
    Guarded([this] {
        DataModule.PostEdits();
        ApplyChangesOrSayHowFar();
    });
}

void TProjectLifeCycle::CancelChanges()
{
    Guarded([this] {
        DataModule.CancelChanges();
        DataModule.RaiseResultChanged();
    });
}

void TProjectLifeCycle::DeleteAllRecords()
{
    const auto answer = Dialogs.showMessage(DialogOwner, QMessageBox::Warning, ApplicationTitle(),
                                            QStringLiteral("Удалить все записи из проекта?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    Guarded([this] {
        DataModule.PostEdits();
        DataModule.DeleteAllResults();
        emit ResultsCleared();
    });
}

void TProjectLifeCycle::CloseProject()
{
    Guarded([this] {
        DataModule.PostEdits();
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
    Guarded([this] { DataModule.PostEdits(); });
}
