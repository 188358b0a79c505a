#include "UserDialogs.h"

#include <QDir>
#include <QFileDialog>

QMessageBox::StandardButton
WidgetUserDialogs::showMessage(QWidget *owner, QMessageBox::Icon icon, const QString &caption,
                               const QString &text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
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
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setSizeGripEnabled(true);
    if (request.kind == FileDialogRequest::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}
