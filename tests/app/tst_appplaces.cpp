// Where the program keeps its files (a folder of its own or the user's folders), the
// recent projects list and its section of the settings file, and the command line of
// qel: all without a window.
#include "app/AppPlaces.h"
#include "app/QelCommandLine.h"
#include "app/RecentProjects.h"
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

namespace {

// Collects each entry's Location in list order, so a test can check both the order and the content
// of a recent list against a plain string list; an empty list gives an empty result.
QStringList LocationsOf(const TRecentProjects &list)
{
    QStringList paths;
    for (const TRecentProject &p : list)
        paths << p.Location;
    return paths;
}

} // namespace

// Each private slot is one QtTest case, and the cases need nothing from one another: each builds
// its own lists, settings and temporary folders.
class TestAppPlaces : public QObject
{
    Q_OBJECT

private slots:
    // ------------------------------------------------------------ places

    void ownFolderKeepsEverythingBesideTheProgram()
    {
        // With the own-folder flag set, every expected place comes from the program path alone:
        // the settings file is that path with an .ini suffix, projects go into a "projects"
        // subfolder, and snapshots go into the program's folder. The config and documents
        // arguments show up in none of the results.
        const TAppPlaces p = ChooseAppPlaces("/opt/lab/bin/qel", true, "/home/u/.config/QEL-1.0",
                                             "/home/u/Documents");
        QCOMPARE(p.SettingsFile, QStringLiteral("/opt/lab/bin/qel.ini"));
        QCOMPARE(p.ProjectsDirectory, QStringLiteral("/opt/lab/bin/projects"));
        QCOMPARE(p.ScreenShotDirectory, QStringLiteral("/opt/lab/bin"));
        // A program file with another name keeps its own settings file.
        QCOMPARE(PlacesBesideProgram("/x/qel-test.bin").SettingsFile,
                 QStringLiteral("/x/qel-test.ini"));
    }

    // With the flag cleared, the settings file is qel.ini inside the config folder. The projects
    // folder is the documents path exactly as given, Cyrillic included, and no "projects"
    // subfolder is added.
    void foreignFolderUsesTheUsersFolders()
    {
        const TAppPlaces p =
            ChooseAppPlaces("/usr/bin/qel", false, "/home/u/.config/QEL-1.0", "/home/u/Документы");
        QCOMPARE(p.SettingsFile, QStringLiteral("/home/u/.config/QEL-1.0/qel.ini"));
        QCOMPARE(p.ProjectsDirectory, QStringLiteral("/home/u/Документы"));
        // The snapshot follows the settings file.
        QCOMPARE(p.ScreenShotDirectory, QStringLiteral("/home/u/.config/QEL-1.0"));
    }

    // A folder counts as the program's own only if it exists, is a directory, and is not a system
    // folder, whether that system folder is named directly, reached through "..", or reached
    // through a link.
    void whichFoldersAreTheProgramsOwn()
    {
        QTemporaryDir dir;
        // A fresh temporary folder belongs to the user running the test and can be written to, so
        // it is the accepted case.
        QVERIFY(IsProgramDirectoryOwn(dir.path()));
        QVERIFY(!IsProgramDirectoryOwn(dir.filePath("missing")));
        // A file is no folder.
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!IsProgramDirectoryOwn(file.fileName()));
        // System folders never, even for root, who may write there.
        QVERIFY(!IsProgramDirectoryOwn("/usr/bin"));
        QVERIFY(!IsProgramDirectoryOwn("/usr/local/bin"));
        // The "/usr/bin/../bin" spelling resolves to a system folder, so the check cannot rest on
        // comparing the path text as given.
        QVERIFY(!IsProgramDirectoryOwn("/usr/bin/../bin"));
        // A link into the system is the system.
        QVERIFY(QFile::link("/usr/bin", dir.filePath("bin-link")));
        // The link lives in the user's writable temporary folder but points into /usr/bin, and it
        // is rejected like its target.
        QVERIFY(!IsProgramDirectoryOwn(dir.filePath("bin-link")));
    }

    // Takes away every write bit and expects the folder to be refused. The bits are put back
    // before the test ends, so QTemporaryDir can remove the folder.
    void readOnlyFolderIsNotTheProgramsOwn()
    {
        QTemporaryDir dir;
        const QString ro = dir.filePath("ro");
        QVERIFY(QDir().mkdir(ro));
        // Read and search for owner, group and others, with no write bit anywhere.
        QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther));
        // access() asks the kernel whether this process may write here. For root the answer is yes
        // whatever the mode bits say, and the check below would then prove nothing.
        const bool kernelSaysWritable = access(QFile::encodeName(ro).constData(), W_OK) == 0;
        // Write permission is restored before the possible QSKIP, because QSKIP returns from the
        // test and cleanup must still be able to delete the folder.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (kernelSaysWritable)
            QSKIP("running as root: every folder is writable");
        // The folder is read-only again just for the call under test.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY(!IsProgramDirectoryOwn(ro));
        // Restored once more so the temporary folder can be removed.
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void defaultsOfThisProcess()
    {
        // The tests run from the build tree, a folder of their own.
        const TAppPlaces p = DefaultAppPlaces();
        // QTEST_GUILESS_MAIN makes applicationFilePath this test binary. Its folder in the build
        // tree is writable and not a system folder, so the defaults must equal placing everything
        // beside it.
        QCOMPARE(p, PlacesBesideProgram(QCoreApplication::applicationFilePath()));
    }

    // ------------------------------------------------------------ recent projects

    void recentListNewestFirstWithoutRepeats()
    {
        // Each entry is a location and a display name. Local files here have an empty name.
        TRecentProjects list;
        AddRecentProject(list, {"/p/a.fdb", {}});
        AddRecentProject(list, {"/p/b.fdb", {}});
        AddRecentProject(list, {"/p/c.fdb", {}});
        QCOMPARE(LocationsOf(list), QStringList({"/p/c.fdb", "/p/b.fdb", "/p/a.fdb"}));
        AddRecentProject(list, {"/p/a.fdb", {}}); // opened again: first, once
        // Adding a location already in the list moves that entry to the front. The others keep
        // their relative order and no duplicate appears.
        QCOMPARE(LocationsOf(list), QStringList({"/p/a.fdb", "/p/c.fdb", "/p/b.fdb"}));
        AddRecentProject(list, {QString(), {}});
        // An entry with an empty location is ignored, so the size stays at three.
        QCOMPARE(list.size(), 3);
    }

    // Ten additions into a list capped at kMaxRecentProjects. The newest stays at the front and
    // the two oldest (1 and 2) drop off the end, which leaves 3 last.
    void recentListKeepsEight()
    {
        TRecentProjects list;
        for (int i = 1; i <= 10; ++i)
            AddRecentProject(list, {QStringLiteral("/p/%1.fdb").arg(i), {}});
        QCOMPARE(list.size(), kMaxRecentProjects);
        QCOMPARE(kMaxRecentProjects, 8);
        QCOMPARE(list.first().Location, QStringLiteral("/p/10.fdb"));
        QCOMPARE(list.last().Location, QStringLiteral("/p/3.fdb"));
    }

    void vanishedFileLeavesTheList()
    {
        QTemporaryDir dir;
        const QString here = dir.filePath("here.fdb");
        QFile f(here);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString gone = dir.filePath("gone.fdb");
        // Three cases: an existing local file, a local file that is gone, and a server location,
        // which cannot be checked from this machine.
        TRecentProjects list = {{here, {}}, {gone, {}}, {"server:/data/p.fdb", "Лаборатория"}};
        // An existing file gives Open and leaves the list untouched.
        QCOMPARE(ChooseRecentProject(list, here), TRecentChoice::Open);
        // A missing local file gives Vanished and also removes its entry from the list, which is
        // passed by reference, as the next comparison shows.
        QCOMPARE(ChooseRecentProject(list, gone), TRecentChoice::Vanished);
        QCOMPARE(LocationsOf(list), QStringList({here, "server:/data/p.fdb"}));
        // A server's file cannot be looked at from here: it is opened (and a failure
        // is the open's own message).
        QCOMPARE(ChooseRecentProject(list, "server:/data/p.fdb"), TRecentChoice::Open);
        // The same location asked about again is no longer in the list, so the answer is Unknown
        // rather than Vanished.
        QCOMPARE(ChooseRecentProject(list, gone), TRecentChoice::Unknown);
        // The message for a vanished entry must name the path, so the user knows which file went
        // away.
        QVERIFY(RecentProjectVanishedText(gone).contains(gone));
    }

    void titles()
    {
        // Without a name, the title is the file-name part of the location. A given name wins over
        // the path. For a server location, the title is the file name after the server prefix.
        QCOMPARE(RecentProjectTitle({"/home/u/Мост.fdb", {}}), QStringLiteral("Мост.fdb"));
        QCOMPARE(RecentProjectTitle({"lab/3050:/srv/p.fdb", "Сервер лаборатории"}),
                 QStringLiteral("Сервер лаборатории"));
        QCOMPARE(RecentProjectTitle({"lab:/srv/p.fdb", {}}), QStringLiteral("p.fdb"));
    }

    // Round trip through a real INI file, plus a look at the raw keys it writes.
    void recentListInTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath("qel.ini");
        TQelSettings s;
        // A comma in the path checks that INI quoting survives the round trip. The second entry
        // carries a name.
        s.RecentProjects = {{"/home/u/Мост, пролёт 3.fdb", {}}, {"lab:/srv/p.fdb", "Лаборатория"}};
        QVERIFY(SaveSettings(ini, s));
        QCOMPARE(LoadSettings(ini), s);
        {
            const QSettings raw(ini, QSettings::IniFormat);
            // Keys are numbered from 1: ProjectN holds the location, and NameN is written only for
            // an entry that has a name, so Name1 is absent.
            QCOMPARE(raw.value("RecentProjects/Project1").toString(), s.RecentProjects[0].Location);
            QCOMPARE(raw.value("RecentProjects/Name2").toString(), QStringLiteral("Лаборатория"));
            QVERIFY(!raw.contains("RecentProjects/Name1"));
        }
        // An empty list leaves no section: only the three colour keys remain.
        s.RecentProjects.clear();
        // Saving again with an empty list removes the old RecentProjects keys rather than leaving
        // stale ones.
        QVERIFY(SaveSettings(ini, s));
        const QSettings raw(ini, QSettings::IniFormat);
        QCOMPARE(raw.allKeys().size(), 3);
    }

    void recentListFromAHandEditedFile()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath("qel.ini");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The hand-edited file has a duplicate (Project1 and Project3), an empty value (Project2),
        // a gap at 4, and a key past eight (Project9). Only a and b come back: the empty value is
        // skipped, the duplicate is dropped after its first use, the gap is tolerated, and the
        // ninth key is not read.
        f.write("[RecentProjects]\nProject1=/p/a.fdb\nProject2=\nProject3=/p/a.fdb\n"
                "Project5=/p/b.fdb\nProject9=/p/nine.fdb\n");
        f.close();
        QCOMPARE(LocationsOf(LoadSettings(ini).RecentProjects),
                 QStringList({"/p/a.fdb", "/p/b.fdb"}));
    }

    // ------------------------------------------------------------ command line

    void commandLine_data()
    {
        // Columns: the arguments after the program name; the exit status, where -1 means go on and
        // open the window; the project location the parser settles on; and the expected start of
        // standard output and of standard error, with empty meaning nothing at all.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // A relative file name is made absolute against the current folder, so the expected value
        // is built from it.
        const QString cwd = QDir::currentPath();
        QTest::newRow("nothing") << QStringList{} << -1 << ""
                                 << ""
                                 << "";
        QTest::newRow("relative file") << QStringList{"p.fdb"} << -1 << cwd + "/p.fdb"
                                       << ""
                                       << "";
        QTest::newRow("absolute file") << QStringList{"/x/Мост.fdb"} << -1 << "/x/Мост.fdb"
                                       << ""
                                       << "";
        // A server location is passed through unchanged and not made absolute.
        QTest::newRow("server") << QStringList{"lab:/srv/p.fdb"} << -1 << "lab:/srv/p.fdb"
                                << ""
                                << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << ""
                                 << "qel 1.0.0.2\n"
                                 << "";
        QTest::newRow("help") << QStringList{"-h"} << 0 << ""
                              << "usage: qel [PROJECT.fdb]"
                              << "";
        // Status 2 marks a usage error. The error text comes first and the usage line follows it
        // on standard error.
        QTest::newRow("two files") << QStringList{"a.fdb", "b.fdb"} << 2 << ""
                                   << ""
                                   << "qel: one project at a time\nusage:";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                        << ""
                                        << "qel: Unknown option 'frobnicate'.\nusage:";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, project);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QString outText, errText;
        // The streams write into strings, so the test can read what the parser printed instead of
        // it going to the console.
        QTextStream outStream(&outText), errStream(&errText);
        // --help and --version are answered before the window system opens.
        QCOMPARE(IsTextOnlyRequest(args), status == 0);
        // The parser gets the same arguments the text-only check saw, plus the two capture
        // streams.
        const TQelCommandLine c = ParseQelCommandLine(args, outStream, errStream);
        QCOMPARE(c.ExitStatus, status);
        QCOMPARE(c.Project, project);
        // Nothing said where nothing is expected.
        QVERIFY2(out.isEmpty() ? outText.isEmpty() : outText.startsWith(out), qPrintable(outText));
        QVERIFY2(err.isEmpty() ? errText.isEmpty() : errText.startsWith(err), qPrintable(errText));
    }
};

// Creates a QCoreApplication and no widgets, and runs every slot of TestAppPlaces in declaration
// order.
QTEST_GUILESS_MAIN(TestAppPlaces)
#include "tst_appplaces.moc"
