// The about window over the program's compiled-in version information.
#include "output/AboutUnit.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

// QtTest runs these private slots in the order declared; each one builds its own TAboutForm, so no
// window state carries over from one test to the next.
class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void showsProgramVersionInformation();
    void linksOpenWithTheirSchemes();
    void missingKeysLeaveLabelsAndLinks();
    void closesWithEscapeAndButton();
};

void TestAbout::showsProgramVersionInformation()
{
    TAboutForm form;
    // The form is given the running test executable's path, yet the texts checked below are the
    // program's, the same ones that the GetVersionString checks further down read from
    // ProgramVersionInfo().
    form.LoadVersionInfo(QCoreApplication::applicationFilePath());
    QCOMPARE(form.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(form.size(), QSize(274, 197));
    QCOMPARE(form.ProductNameLabel->text(), QStringLiteral("QEL"));
    QCOMPARE(form.CommentsLabel->text(),
             QStringLiteral("Вакуумметрический измеритель воздухопроницаемости бетона"));
    QCOMPARE(form.FileVersionLabel->text(), QStringLiteral("Версия 1.0.0.2,"));
    QCOMPARE(form.YearLabel->text(), QStringLiteral("2011 г."));
    // The year follows the version on its line, without covering it.
    QCOMPARE(form.YearLabel->y(), form.FileVersionLabel->y());
    // QRect::right() is the last covered pixel (x + width - 1), so a strict less-than lets the
    // labels touch but never overlap.
    QVERIFY(form.FileVersionLabel->geometry().right() < form.YearLabel->x());
    QVERIFY(!form.CompanyNameLabel->text().isEmpty());
    QVERIFY(form.CompanyPhoneLabel->text().startsWith(QStringLiteral("тел. ")));
    // Both links fit side by side inside the frame.
    QVERIFY(form.CompanyEMailLabel->geometry().right() < form.CompanyWebLabel->x());
    QVERIFY(form.CompanyWebLabel->geometry().right() < form.Frame->geometry().right());

    QString version;
    QVERIFY(GetVersionString(ProgramVersionInfo(), QStringLiteral("FileVersion"), version));
    QCOMPARE(version, QStringLiteral("1.0.0.2"));
    QVERIFY(GetVersionString(ProgramVersionInfo(), QStringLiteral("FileDescription"), version));
    QCOMPARE(version, QStringLiteral("Программа связи QEL-1.0"));
    // A missing key returns false and leaves the output string as it was, so it still holds the
    // FileDescription value read just before.
    QVERIFY(!GetVersionString(ProgramVersionInfo(), QStringLiteral("NoSuchKey"), version));
    QCOMPARE(version, QStringLiteral("Программа связи QEL-1.0")); // untouched
}

void TestAbout::linksOpenWithTheirSchemes()
{
    TAboutForm form;
    QList<QUrl> opened;
    // A recorder replaces the real opener, so clicks are captured instead of starting a mail
    // client or browser; returning true reports that the open worked.
    form.OpenUrl = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    form.LoadVersionInfo(ProgramVersionInfo());
    QString mail, web;
    QVERIFY(GetVersionString(ProgramVersionInfo(), QStringLiteral("CompanyEMail"), mail));
    QVERIFY(GetVersionString(ProgramVersionInfo(), QStringLiteral("CompanyWeb"), web));
    QVERIFY(!web.contains(QStringLiteral("://")));
    QCOMPARE(form.CompanyEMailLabel->text(), QStringLiteral("e-mail: ") + mail);
    QCOMPARE(form.CompanyWebLabel->text(), QStringLiteral("http://") + web);
    QCOMPARE(form.MailLink, QStringLiteral("mailto:") + mail);
    QCOMPARE(form.WebLink, QStringLiteral("http://") + web);
    QCOMPARE(form.CompanyEMailLabel->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(form.CompanyWebLabel->font().underline());

    // The form is shown first so that the simulated clicks reach the labels.
    form.show();
    QTest::mouseClick(form.CompanyEMailLabel, Qt::LeftButton);
    QTest::mouseClick(form.CompanyWebLabel, Qt::LeftButton);
    // The recorded URLs follow click order: mail first, then web.
    QCOMPARE(opened, (QList<QUrl>{QUrl(form.MailLink), QUrl(form.WebLink)}));
}

void TestAbout::missingKeysLeaveLabelsAndLinks()
{
    TAboutForm form;
    int opened = 0;
    // The comma expression counts the call and still returns true.
    form.OpenUrl = [&opened](const QUrl &) { return ++opened, true; };

    // A file other than the program carries no version information here.
    form.LoadVersionInfo(QStringLiteral("/etc/hostname"));
    // An empty product name shows that the file gave no values at all.
    QVERIFY(form.ProductNameLabel->text().isEmpty());

    TVersionInfo partial;
    partial.Values.insert(VersionStringPrefix() + QStringLiteral("ProductName"),
                          QStringLiteral("QEL"));
    // Only ProductName is present here, so both links stay empty, and clicks on them must not
    // reach OpenUrl.
    form.LoadVersionInfo(partial);
    QCOMPARE(form.ProductNameLabel->text(), QStringLiteral("QEL"));
    QVERIFY(form.MailLink.isEmpty());
    QVERIFY(form.WebLink.isEmpty());
    form.CompanyEMailLabelClick();
    form.CompanyWebLabelClick();
    QCOMPARE(opened, 0);
}

void TestAbout::closesWithEscapeAndButton()
{
    TAboutForm form;
    QCOMPARE(form.CloseButton->text(), QStringLiteral("Закрыть"));
    // open() shows the dialog without blocking, so key and mouse events can be sent right after.
    form.open();
    QVERIFY(form.isVisible());
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());

    form.open();
    QTest::mouseClick(form.CloseButton, Qt::LeftButton);
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
