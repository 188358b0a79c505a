/*
 * Implements the widget side of the dialog interface, plus the save-dialog helpers:
 * SuggestedFileName builds a name from the project path, and chooseSaveFile adjusts a request from
 * the remembered folder and suffix, calls the virtual chooseFile and stores what was chosen.
 * WidgetUserDialogs runs each request as a modal Qt dialog (message box, file dialog, a form for a
 * server project, multi-line text input) and returns only after it closes. Results come back as
 * return values or through the request passed by reference.
 */
#include "widgets/UserDialogs.h"

#include "widgets/NativeWindowTitle.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

QString SuggestedFileName(const QString &projectPath, const QString &detail, const QString &suffix)
{
    // completeBaseName drops the folder and the last suffix, so "/data/lab.fdb" gives "lab".
    QString base = QFileInfo(projectPath).completeBaseName();
    // A project on a server is named "host:path"; its base name is enough.
    base = base.mid(base.lastIndexOf(QLatin1Char(':')) + 1);
    // The parts are joined by one space only when both are non-empty: base "lab" and detail "№12"
    // give "lab №12".
    QString name = base.isEmpty() ? detail : detail.isEmpty() ? base : base + u' ' + detail;
    if (name.isEmpty())
        name = QStringLiteral("qel");
    // Characters Windows forbids in file names, and control characters below 0x20, each become
    // '_', so "01/03" becomes "01_03".
    for (QChar &c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
            c == u'<' || c == u'>' || c == u'|' || c.unicode() < 0x20)
            c = u'_';
    // An empty suffix leaves the name without a trailing dot.
    return suffix.isEmpty() ? name : name + u'.' + suffix;
}

namespace {

// Whether a save dialog for `request` offers files with `suffix` ("*.xlsx *.csv").
bool OffersSuffix(const FileDialogRequest &request, const QString &suffix)
{
    // Nothing was remembered, so there is nothing to offer.
    if (suffix.isEmpty())
        return false;
    // Patterns are split on spaces and compared whole, ignoring case: "*.xlsx *.csv" offers "csv"
    // and "CSV" but not "xls".
    const QStringList patterns = request.filterPattern.split(u' ', Qt::SkipEmptyParts);
    return patterns.contains(QStringLiteral("*.") + suffix, Qt::CaseInsensitive);
}

// The request with the format chosen last in place of its default one.
void SuggestSuffix(FileDialogRequest &request, const QString &suffix)
{
    const QString ending = u'.' + request.defaultSuffix;
    // Only a name ending in the old default suffix is rewritten: "lab.xlsx" with "csv" becomes
    // "lab.csv". A name with another ending keeps it. An empty default would make the ending just
    // ".", which the emptiness check keeps from matching.
    if (!request.defaultSuffix.isEmpty() && request.fileName.endsWith(ending, Qt::CaseInsensitive))
        request.fileName = request.fileName.chopped(ending.size()) + u'.' + suffix;
    // The default suffix changes even when the name was left alone, so a name typed without a
    // suffix gets the remembered format.
    request.defaultSuffix = suffix;
}

} // namespace

QString UserDialogs::chooseSaveFile(QWidget *owner, FileDialogRequest request)
{
    // Remembering needs both a store set by rememberFoldersIn and a non-empty kind. Without
    // either, the request reaches chooseFile unchanged and nothing is stored.
    const bool remembered = lastFolders && !request.folderKind.isEmpty();
    if (remembered) {
        const auto last = lastFolders->find(request.folderKind);
        if (last != lastFolders->end()) {
            // A folder that no longer exists leaves request.directory as the starting place.
            if (QFileInfo(last->second.Folder).isDir())
                request.directory = last->second.Folder;
            if (OffersSuffix(request, last->second.Suffix))
                SuggestSuffix(request, last->second.Suffix);
        }
    }
    // The call is virtual, so a scripted subclass answers here as well.
    const QString chosen = chooseFile(owner, request);
    // A cancelled dialog leaves the stored entry as it was.
    if (!chosen.isEmpty() && remembered) {
        const QFileInfo file(chosen);
        (*lastFolders)[request.folderKind] = {file.absolutePath(), file.suffix().toLower()};
    }
    return chosen;
}

QMessageBox::StandardButton
WidgetUserDialogs::showMessage(QWidget *owner, QMessageBox::Icon icon, const QString &caption,
                               const QString &text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    // NoButton leaves the default button to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (caption.isEmpty())
        ShowNoWindowTitle(&box);
    // exec returns the value of the standard button that closed the box.
    return QMessageBox::StandardButton(box.exec());
}

QMessageBox::StandardButton WidgetUserDialogs::showDetailedMessage(QWidget *owner,
                                                                   QMessageBox::Icon icon,
                                                                   const QString &caption,
                                                                   const QString &text,
                                                                   const QString &details)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText(details);
    if (caption.isEmpty())
        ShowNoWindowTitle(&box);
    return QMessageBox::StandardButton(box.exec());
}

QString WidgetUserDialogs::chooseFile(QWidget *owner, const FileDialogRequest &request)
{
    QFileDialog dialog(owner, request.title, request.directory);
    // Qt takes the patterns from the last parentheses and, with HideNameFilterDetails,
    // shows the text before them exactly as given.
    dialog.setNameFilter(request.filterText + QStringLiteral(" (") + request.filterPattern +
                         QLatin1Char(')'));
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    // Hidden files are listed too.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setSizeGripEnabled(true);
    if (request.kind == FileDialogRequest::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt appends the default suffix to a name typed without one.
        dialog.setDefaultSuffix(request.defaultSuffix);
        // The option is the negation of confirmOverwrite.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
    }
    // An empty string is the interface's sign of a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) yields an empty string if nothing was selected.
    return dialog.selectedFiles().value(0);
}

bool WidgetUserDialogs::askServerProject(QWidget *owner, ServerProjectRequest &request)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(request.title);
    // The layout and every widget are parented to the stack dialog, so all of them are freed when
    // it goes out of scope.
    auto *form = new QFormLayout(&dialog);
    auto field = [&](const QString &label, const QString &value) {
        auto *edit = new QLineEdit(value, &dialog);
        form->addRow(label, edit);
        return edit;
    };
    QLineEdit *host = field(QStringLiteral("Сервер:"), request.host);
    QLineEdit *port = field(QStringLiteral("Порт:"), request.port);
    // The validator keeps the port in 1..65535. An empty port stays allowed, and ServerKey then
    // spells it 3050.
    port->setValidator(new QIntValidator(1, 65535, port));
    port->setPlaceholderText(QStringLiteral("3050"));
    QLineEdit *path = field(QStringLiteral("Путь на сервере:"), request.path);
    path->setPlaceholderText(QStringLiteral("/var/lib/firebird/3.0/data/проект.fdb"));
    QLineEdit *user = field(QStringLiteral("Пользователь:"), request.user);
    // The password is never prefilled.
    QLineEdit *password = field(QStringLiteral("Пароль:"), QString());
    password->setEchoMode(QLineEdit::Password);
    auto *plain = new QCheckBox(QStringLiteral("Разрешить соединение без шифрования"), &dialog);
    plain->setChecked(request.allowPlain);
    plain->setToolTip(QStringLiteral(
        "Только для старого сервера в сети, которой вы доверяете: пароль и данные проекта "
        "могут пройти по сети открыто, и их сможет прочесть или подменить любой в ней."));
    form->addRow(plain);
    // In Login mode only the user name and password are editable.
    if (request.kind == ServerProjectRequest::Login) {
        for (QLineEdit *e : {host, port, path})
            e->setReadOnly(true);
    } else {
        // Another server typed in: the box shows what was chosen for that one.
        auto follow = [&] {
            // Keys are normalised, so "Host" with a blank port matches the stored "host/3050".
            // textEdited fires only on typing, not on programmatic changes.
            plain->setChecked(request.plainServers.contains(
                ServerProjectRequest::ServerKey(host->text(), port->text())));
        };
        for (QLineEdit *e : {host, port})
            QObject::connect(e, &QLineEdit::textEdited, &dialog, follow);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Ok is enabled only while host, path and user are non-blank after trimming. Port and password
    // may stay empty.
    auto updateOk = [&] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!host->text().trimmed().isEmpty() && !path->text().trimmed().isEmpty() &&
                         !user->text().trimmed().isEmpty());
    };
    for (QLineEdit *e : {host, path, user})
        QObject::connect(e, &QLineEdit::textChanged, &dialog, updateOk);
    // Sets the initial state, since textChanged does not fire for the prefilled values.
    updateOk();
    (request.kind == ServerProjectRequest::Login ? password
     : request.host.isEmpty()                    ? host
     : request.user.isEmpty()                    ? user
                                                 : password)
        ->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The fields are written back trimmed, except the password, which is kept exactly as typed.
    request.host = host->text().trimmed();
    request.port = port->text().trimmed();
    request.path = path->text().trimmed();
    request.user = user->text().trimmed();
    request.password = password->text();
    request.allowPlain = plain->isChecked();
    return true;
}

bool WidgetUserDialogs::askText(QWidget *owner, const QString &caption, const QString &label,
                                QString &text)
{
    bool ok = false;
    const QString answer = QInputDialog::getMultiLineText(owner, caption, label, text, &ok);
    // On cancel, `text` keeps its starting value.
    if (ok)
        text = answer;
    return ok;
}
