#pragma once

// The about window: program name, description, version, year and the maker's contact
// details, all read from the program's version information.

#include "output/VersionInfo.h"

#include <QDialog>
#include <QLabel>
#include <QUrl>

#include <functional>

class QFrame;
class QPushButton;

// A label that reports a click of the left button.
class TClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class TAboutForm : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutForm(QWidget *parent = nullptr);

    // Reads the version information of `fileName` (the running program's file) and
    // fills the labels and links; a file without version information leaves them.
    void LoadVersionInfo(const QString &fileName);
    void LoadVersionInfo(const TVersionInfo &versionData);

    // Opens a link; QDesktopServices by default. Tests replace it.
    std::function<bool(const QUrl &)> OpenUrl;

    QString MailLink;
    QString WebLink;

    QFrame *Frame;
    QLabel *ProductNameLabel;
    QLabel *CommentsLabel;
    QLabel *FileVersionLabel;
    QLabel *YearLabel;
    QLabel *CompanyNameLabel;
    QLabel *CompanyPhoneLabel;
    TClickableLabel *CompanyEMailLabel;
    TClickableLabel *CompanyWebLabel;
    QPushButton *CloseButton;

public slots:
    void CompanyEMailLabelClick();
    void CompanyWebLabelClick();

private:
    void OpenLink(const QString &link);
};

// What the About menu item does: the window over the running program's version
// information, shown modally.
void ShowAboutWindow(QWidget *parent);
