#pragma once

// Answers message boxes and file dialogs from a script and records what was asked,
// so that window tests run without anybody at the screen.

#include "widgets/UserDialogs.h"

#include <QList>
#include <QQueue>
#include <QTest>

class ScriptedUserDialogs final : public UserDialogs
{
public:
    struct Message
    {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QString details; // behind "Показать подробности..."
    };

    // Answers given in order; a message box with no scripted answer takes its default
    // button (or OK), a file dialog with none is cancelled.
    QQueue<QMessageBox::StandardButton> messageAnswers;
    QQueue<QString> fileAnswers;

    // Answers of the server-project dialog: each fills the request's host, port,
    // path, user and password; none left means "cancelled".
    QQueue<ServerProjectRequest> serverAnswers;

    // Answers of the text question (askText); none left means "cancelled".
    QQueue<QString> textAnswers;
    QStringList textQuestions; // the labels asked

    QList<Message> messages;
    QList<FileDialogRequest> fileRequests;
    QList<ServerProjectRequest> serverRequests; // as shown (password not recorded)

    QMessageBox::StandardButton showMessage(QWidget *, QMessageBox::Icon icon,
                                            const QString &caption, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) override
    {
        messages.append({icon, caption, text, buttons, defaultButton, QString()});
        if (!messageAnswers.isEmpty())
            return messageAnswers.dequeue();
        return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
    }

    QMessageBox::StandardButton showDetailedMessage(QWidget *owner, QMessageBox::Icon icon,
                                                    const QString &caption, const QString &text,
                                                    const QString &details) override
    {
        const QMessageBox::StandardButton answer =
            showMessage(owner, icon, caption, text, QMessageBox::Ok, QMessageBox::Ok);
        messages.last().details = details;
        return answer;
    }

    QString chooseFile(QWidget *, const FileDialogRequest &request) override
    {
        fileRequests.append(request);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
    }

    bool askServerProject(QWidget *, ServerProjectRequest &request) override
    {
        ServerProjectRequest shown = request;
        shown.password.clear();
        serverRequests.append(shown);
        if (serverAnswers.isEmpty())
            return false;
        const ServerProjectRequest answer = serverAnswers.dequeue();
        request.host = answer.host;
        request.port = answer.port;
        request.path = answer.path;
        request.user = answer.user;
        request.password = answer.password;
        request.allowPlain = answer.allowPlain;
        return true;
    }

    bool askText(QWidget *, const QString &, const QString &label, QString &text) override
    {
        textQuestions.append(label);
        if (textAnswers.isEmpty())
            return false;
        text = textAnswers.dequeue();
        return true;
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts.append(m.text);
        return texts;
    }
};
