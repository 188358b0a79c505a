#pragma once

// Message boxes and file dialogs go through this one interface, so that the windows
// stay testable: the program uses WidgetUserDialogs, tests answer with a script.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <map>

class QWidget;

struct FileDialogRequest
{
    enum Kind
    {
        Open,
        Save
    };
    Kind kind = Open;
    QString title;
    QString filterText;    // shown exactly as given, e.g. "Файлы проектов (.fdb)"
    QString filterPattern; // e.g. "*.fdb"
    QString defaultSuffix; // without the dot; added to a name typed without one (save only)
    QString directory;     // where the dialog starts
    bool confirmOverwrite = true; // save only: ask before choosing an existing file
    // Save only: the kind of file ("Report", "TextExport", "SeriesTable"), under which
    // chooseSaveFile remembers the folder last chosen (empty: not remembered), and the
    // name the dialog suggests (without a folder).
    QString folderKind;
    QString fileName;

    // A save dialog that asks before replacing a file.
    static FileDialogRequest ForSave(const QString &title, const QString &filterText,
                                     const QString &filterPattern, const QString &defaultSuffix,
                                     const QString &directory)
    {
        return {Save, title, filterText, filterPattern, defaultSuffix, directory, true, {}, {}};
    }
};

// Where the user last saved a kind of file: the folder, and the suffix of the file
// (its format, where the dialog offers more than one: ".xlsx" or ".csv").
struct TLastFolder
{
    QString Folder;
    QString Suffix; // empty: none remembered
    bool operator==(const TLastFolder &) const = default;
};
// By the kind of file saved.
using TLastFolders = std::map<QString, TLastFolder>;

// "<project> <detail>.<suffix>", the name a save dialog suggests: the project's file
// name without its folder and suffix, then `detail` ("№12", "серия 01.03.2024-05.03.2024"),
// with the characters a file name cannot hold replaced by "_". Without a project,
// `detail` alone; without either, "qel".
QString SuggestedFileName(const QString &projectPath, const QString &detail, const QString &suffix);

// Where a project on a Firebird server lies and who opens it.
struct ServerProjectRequest
{
    enum Kind
    {
        Open,
        Create,
        // The server of an open project refused its login: only the user name and
        // password can be changed.
        Login
    };
    Kind kind = Open;
    QString title;
    // Shown as the starting values, and the user's answers afterwards.
    QString host;
    QString port; // empty: the server's standard port
    QString path; // the file's path on the server
    QString user;
    QString password;
    // The check box "Разрешить соединение без шифрования": whether this server may be
    // reached by a connection that is not encrypted or logs in the legacy way. Shown
    // as the value for the server filled in; the user's answer afterwards.
    bool allowPlain = false;
    // The servers (ServerKey) allowed so already: the dialog shows the box checked
    // when the user types one of them.
    QStringList plainServers;

    QString serverKey() const { return ServerKey(host, port); }
    // One server under one name whatever way it was written: "host/port", the host in
    // lower case, the standard port spelt out.
    static QString ServerKey(const QString &host, const QString &port)
    {
        return host.trimmed().toLower() + QLatin1Char('/') +
               (port.trimmed().isEmpty() ? QStringLiteral("3050") : port.trimmed());
    }
};

class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    // Shows a modal message box and returns the button that closed it.
    virtual QMessageBox::StandardButton
    showMessage(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;

    // The same with `details` (the engine's own text, say) behind the box's
    // "Показать подробности..." button instead of in its text. Dialogs that cannot
    // show details show the text alone.
    virtual QMessageBox::StandardButton showDetailedMessage(QWidget *owner, QMessageBox::Icon icon,
                                                            const QString &caption,
                                                            const QString &text,
                                                            const QString &details)
    {
        (void)details;
        return showMessage(owner, icon, caption, text, QMessageBox::Ok, QMessageBox::Ok);
    }

    // Shows a modal file dialog; returns the chosen full path, or an empty string when
    // the user cancelled.
    virtual QString chooseFile(QWidget *owner, const FileDialogRequest &request) = 0;

    // A save dialog of `request.folderKind`: it starts in the folder last chosen for that
    // kind (when it still exists, else in `request.directory`) and suggests the format
    // chosen last (when the dialog offers it: the suggested name and the default
    // suffix take it); the folder and the suffix of the file chosen are remembered for
    // the next time.
    QString chooseSaveFile(QWidget *owner, FileDialogRequest request);
    // Where chooseSaveFile keeps the folders (the settings'); none: nothing is remembered.
    void rememberFoldersIn(TLastFolders *folders) { lastFolders = folders; }

    // Asks where a project on a server lies and for the login; false when the user
    // cancelled. Dialogs that cannot ask answer "cancelled".
    virtual bool askServerProject(QWidget *owner, ServerProjectRequest &request)
    {
        (void)owner;
        (void)request;
        return false;
    }

    // Asks for a text (several lines may be typed), starting with `text`; false when
    // the user cancelled. Dialogs that cannot ask answer "cancelled".
    virtual bool askText(QWidget *owner, const QString &caption, const QString &label,
                         QString &text)
    {
        (void)owner;
        (void)caption;
        (void)label;
        (void)text;
        return false;
    }

private:
    TLastFolders *lastFolders = nullptr;
};

// The real thing: QMessageBox and QFileDialog.
class WidgetUserDialogs final : public UserDialogs
{
public:
    QMessageBox::StandardButton showMessage(QWidget *owner, QMessageBox::Icon icon,
                                            const QString &caption, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton showDetailedMessage(QWidget *owner, QMessageBox::Icon icon,
                                                    const QString &caption, const QString &text,
                                                    const QString &details) override;
    QString chooseFile(QWidget *owner, const FileDialogRequest &request) override;
    bool askServerProject(QWidget *owner, ServerProjectRequest &request) override;
    bool askText(QWidget *owner, const QString &caption, const QString &label,
                 QString &text) override;
};
