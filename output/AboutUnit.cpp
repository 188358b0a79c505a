/*
 * Builds the about dialog at fixed pixel positions, then fills it from the version information
 * read from a file. ShowAboutWindow builds the dialog, loads the running program's file and shows
 * it modally. The labels stay empty until LoadVersionInfo sets them. The e-mail and web labels
 * emit clicked to slots that pass the stored link to the replaceable OpenUrl callback. A link is
 * stored only when its key is found, so a missing key leaves the link empty and a click on it does
 * nothing.
 */
#include "output/AboutUnit.h"

#include "widgets/FormDefaults.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>

void TClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Emits only when the release lands inside the label, so pressing on it and dragging off
    // before releasing opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

namespace {

// With a width the label gets a fixed wrapping box; without one it is sized to its current text,
// which is empty here, so LoadVersionInfo sizes it again once text is set.
QLabel *placeLabel(QLabel *label, int x, int y, int w = 0, int h = 0)
{
    if (w > 0) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(x, y, w, h);
    } else {
        label->move(x, y);
        label->adjustSize();
    }
    return label;
}

void makeLink(QLabel *label)
{
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
}

} // namespace

TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("О программе"));
    setFont(DefaultFormFont());
    setFixedSize(274, 197);
    OpenUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    Frame = new QFrame(this);
    Frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Frame->setGeometry(0, 0, 273, 161);

    // Labels stay empty until the version information fills them.
    ProductNameLabel = placeLabel(new QLabel(this), 16, 16);
    CommentsLabel = placeLabel(new QLabel(this), 16, 32, 249, 33);
    FileVersionLabel = placeLabel(new QLabel(this), 16, 64);
    YearLabel = placeLabel(new QLabel(this), 104, 64);
    CompanyNameLabel = placeLabel(new QLabel(this), 16, 88);
    CompanyPhoneLabel = placeLabel(new QLabel(this), 16, 104, 249, 25);
    // Created apart from placeLabel because placeLabel returns QLabel*, which would lose the
    // TClickableLabel type the member and its connect need.
    CompanyEMailLabel = new TClickableLabel(this);
    placeLabel(CompanyEMailLabel, 16, 136);
    CompanyWebLabel = new TClickableLabel(this);
    placeLabel(CompanyWebLabel, 144, 136);
    makeLink(CompanyEMailLabel);
    makeLink(CompanyWebLabel);
    connect(CompanyEMailLabel, &TClickableLabel::clicked, this,
            &TAboutForm::CompanyEMailLabelClick);
    connect(CompanyWebLabel, &TClickableLabel::clicked, this, &TAboutForm::CompanyWebLabelClick);

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setGeometry(100, 168, 75, 25);
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    CenterOnDesktop(*this);
}

void TAboutForm::LoadVersionInfo(const QString &fileName)
{
    const TVersionInfo info = ReadFileVersionInfo(fileName);
    if (!info.IsEmpty())
        LoadVersionInfo(info);
}

void TAboutForm::LoadVersionInfo(const TVersionInfo &versionData)
{
    QString value;
    // Writes each found string into the shared `value`, which the caller reads right after a true
    // return to build a link. A missing key returns false and leaves the label as it was; wrapped
    // labels keep their box.
    auto show = [&](const char *key, QLabel *label, const QString &before = QString(),
                    const QString &after = QString()) {
        if (!GetVersionString(versionData, QLatin1String(key), value))
            return false;
        label->setText(before + value + after);
        if (!label->wordWrap())
            label->adjustSize();
        return true;
    };
    show("ProductName", ProductNameLabel);
    show("Comments", CommentsLabel);
    show("FileVersion", FileVersionLabel, QStringLiteral("Версия "), QStringLiteral(","));
    show("Year", YearLabel);
    show("CompanyName", CompanyNameLabel);
    show("CompanyPhone", CompanyPhoneLabel, QStringLiteral("тел. "));
    // A CompanyEMail value v shows "e-mail: v" and stores "mailto:" followed by v as the link.
    if (show("CompanyEMail", CompanyEMailLabel, QStringLiteral("e-mail: ")))
        MailLink = QStringLiteral("mailto:") + value;
    if (show("CompanyWeb", CompanyWebLabel, QStringLiteral("http://")))
        WebLink = QStringLiteral("http://") + value;
}

void TAboutForm::CompanyEMailLabelClick()
{
    OpenLink(MailLink);
}

void TAboutForm::CompanyWebLabelClick()
{
    OpenLink(WebLink);
}

void TAboutForm::OpenLink(const QString &link)
{
    // A link the system cannot open is not reported.
    if (!link.isEmpty() && OpenUrl)
        OpenUrl(QUrl(link));
}

void ShowAboutWindow(QWidget *parent)
{
    // A local dialog: exec blocks until the Close button accepts it or the window is closed.
    TAboutForm form(parent);
    form.LoadVersionInfo(QCoreApplication::applicationFilePath());
    form.exec();
}
