// Project files around failures: processes killed inside the engine, a second process
// on the same file, files with hostile triggers, full disks, read-only files, keys
// past 32 bits, paths holding ':', and qel-cli stopped by a signal.
#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

using namespace testutil;

namespace {

// Runs the built qel-cli with the given arguments and environment, and waits up to limitMs through
// FinishProgram. The caller reads Code, Out and Err from the returned TRun.
TRun Cli(const QStringList &args, int limitMs = 60000,
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QEL_CLI_PATH), args);
    return FinishProgram(p, limitMs);
}

// qel-cli run as the user nobody, without root.
// qel-cli run as `nobody`, from a copy in `folder` (which that user can enter).
TRun CliAsNobody(const QStringList &args, QProcessEnvironment env, const QString &folder)
{
    const QString cli = CopyForOtherUser(QStringLiteral(QEL_CLI_PATH), folder, env);
    // When no copy could be made, a TRun with only Err set is returned, so the caller's checks on
    // Err show this message.
    if (cli.isEmpty()) {
        TRun r;
        r.Err = QStringLiteral("qel-cli could not be copied for another user");
        return r;
    }
    QProcess p;
    p.setProcessEnvironment(env);
    // setpriv sets the real and effective user and group to nobody and nogroup and clears
    // supplementary groups before starting the copy.
    p.start(QStringLiteral("setpriv"),
            QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", cli} + args);
    return FinishProgram(p, 60000);
}

// A folder under /tmp that another user may enter and read, not write.
void OpenToOthers(const QTemporaryDir &dir)
{
    // Owner rwx, others r-x, group nothing: nobody can enter and read the folder but cannot create
    // anything in it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
}

// Opens the project in this process and counts its results; -1 tells a failed open apart from an
// empty project.
int ResultRows(const QString &project)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(project))
        return -1;
    return dm.GetResultCount();
}

} // namespace

class TestEngineReliability : public QObject
{
    Q_OBJECT

private:
    // Every project and image folder of these tests lives here and goes with the test object.
    QTemporaryDir Dir;

    // Builds a saved and closed project with results numbered 1..results. qFatal stops the run,
    // since no test can go on without it.
    QString MakeProject(const QString &name, int results, int samples = 16)
    {
        const QString path = Dir.filePath(name);
        TMainDataModule dm;
        if (!dm.CreateProjectDatabase(path) || !dm.OpenProjectDatabase(path))
            qFatal("cannot make %s: %s", qPrintable(path), qPrintable(dm.LastError()));
        {
            // The blocker has its own scope so that it is released before ApplyChanges.
            const TDataControlsBlocker blocker(dm);
            for (int i = 0; i < results; ++i) {
                // Each result gets its own date-time step of i / 24.0 and number i + 1, so no two
                // are alike.
                TMsrResult r = MakeResult(40000.0 + i / 24.0, i + 1, samples);
                dm.AddResult(r);
            }
        }
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
        return path;
    }

    // Writes count image files named 0.img, 1.img and so on, with numbers from firstNumber and
    // dates from a base other than MakeProject's, and returns their paths.
    QStringList WriteImages(const QString &folder, int count, int firstNumber, int samples = 16)
    {
        QDir().mkpath(folder);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            const QString name = QDir(folder).filePath(QStringLiteral("%1.img").arg(i));
            QFile f(name);
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(ImageOf(MakeResult(50000.0 + i / 24.0, firstNumber + i, samples))) < 0)
                qFatal("cannot write %s", qPrintable(name));
            names << name;
        }
        return names;
    }

private slots:
    void killedOpensNeverFreezeOthers();
    void secondProcessIsRefused();
    void hostileTriggersAreNotRun_data();
    void hostileTriggersAreNotRun();
    void killedNewLeavesNoFileAtTheName();
    void fullDiskNewLeavesNothing_data();
    void fullDiskNewLeavesNothing();
    void fullDiskSaveSaysWhatWasSaved();
    void readOnlyProjectIsNamedSo();
    void lockFolderOfAUserWithoutRoot_data();
    void lockFolderOfAUserWithoutRoot();
    void keysPast32BitsAreRefused();
    void localPathWithColon();
    void signalStopsCliCleanly_data();
    void signalStopsCliCleanly();
};

// Processes killed while they open a project, with another engine process running
// all along (this test's own, holding a project open): every later open still ends.
void TestEngineReliability::killedOpensNeverFreezeOthers()
{
    const QString held = MakeProject("held.fdb", 1);
    const QString target = MakeProject("target.fdb", 20);
    TMainDataModule keeper;
    QVERIFY(keeper.OpenProjectDatabase(held));

    // A positive QEL_FREEZE_ROUNDS replaces the default of 100 rounds; unset or zero keeps 100.
    const int rounds = qEnvironmentVariableIntValue("QEL_FREEZE_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QEL_FREEZE_ROUNDS")
                           : 100;
    for (int round = 1; round <= rounds; ++round) {
        QProcess victim;
        victim.start(QStringLiteral(QEL_CLI_PATH), {"list", target});
        QVERIFY(victim.waitForStarted());
        // A sleep of 0 to 40 ms lets the SIGKILL land at a different point of the open in each
        // round.
        QThread::msleep(QRandomGenerator::global()->bounded(41));
        ::kill(pid_t(victim.processId()), SIGKILL);
        victim.waitForFinished(10000);

        // The 15 s limit turns a later open that hangs into a failure instead of a stalled test.
        const TRun after = Cli({"list", target}, 15000);
        if (after.Code != 0)
            QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(after.Err)));
    }
}

void TestEngineReliability::secondProcessIsRefused()
{
    const QString project = MakeProject("busy.fdb", 2);
    const QStringList image = WriteImages(Dir.filePath("busy-img"), 1, 900);
    TMainDataModule holder;
    QVERIFY(holder.OpenProjectDatabase(project));

    // Both a read-only list and a writing add must be refused while holder keeps the file open.
    for (const QStringList &args :
         {QStringList{"list", project}, QStringList{"add", project} + image}) {
        const TRun r = Cli(args, 15000);
        // Exit code 4 comes with the open-failure message and the reason that another program
        // holds the project.
        QCOMPARE(r.Code, 4);
        QVERIFY2(r.Err.contains(QStringLiteral("Не удалось открыть проект!")) &&
                     r.Err.contains(QStringLiteral("Проект открыт другой программой")),
                 qPrintable(r.Err));
    }
    // Nothing was written by the refused ones, and the holder still works.
    QCOMPARE(holder.GetResultCount(), 2);
    // The holder can still edit, save and close after the refusals.
    holder.ResultDataSet->Edit();
    holder.ResultDataSet->SetFieldValue(rfMeasureComment, QStringLiteral("после отказа"));
    holder.PostEdits();
    holder.ApplyChanges();
    holder.CloseProjectDatabase();
    // A fresh module still finds 2 rows, so the refused add wrote nothing.
    QCOMPARE(ResultRows(project), 2);
}

void TestEngineReliability::hostileTriggersAreNotRun_data()
{
    QTest::addColumn<QStringList>("statements");
    // The loop body never ends, so any trigger using it would hang a connect or transaction that
    // ran it.
    const QString loop =
        QStringLiteral("AS DECLARE i INTEGER = 0; BEGIN WHILE (1 = 1) DO i = i + 1; "
                       "END");
    QTest::newRow("endless on connect")
        << QStringList{QStringLiteral("CREATE TRIGGER HOSTILE ON CONNECT ") + loop};
    QTest::newRow("exception on connect")
        << QStringList{QStringLiteral("CREATE EXCEPTION NO_ENTRY 'no entry'"),
                       QStringLiteral("CREATE TRIGGER HOSTILE ON CONNECT AS BEGIN EXCEPTION "
                                      "NO_ENTRY; END")};
    QTest::newRow("endless on transaction start")
        << QStringList{QStringLiteral("CREATE TRIGGER HOSTILE ON TRANSACTION START ") + loop};
}

void TestEngineReliability::hostileTriggersAreNotRun()
{
    QFETCH(QStringList, statements);
    const QString project = MakeProject(
        QStringLiteral("hostile-%1.fdb").arg(QTest::currentDataTag()).replace(' ', '-'), 3);
    // RawExecute installs the statements straight into the file, after MakeProject has filled it.
    RawExecute(project, statements);

    const TRun r = Cli({"list", project}, 20000);
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    // Four lines: the header and three rows, so the list completed despite the triggers.
    QCOMPARE(r.Out.count('\n'), 4); // header and three rows
}

// A `new` killed at any moment leaves either nothing at the chosen name or a whole
// project; never a file that is not one.
void TestEngineReliability::killedNewLeavesNoFileAtTheName()
{
    // The delay grows from 0 ms in round 0 to up to 190 ms in round 19, so the kills sweep across
    // the whole creation.
    for (int round = 0; round < 20; ++round) {
        const QString path = Dir.filePath(QStringLiteral("killed-%1.fdb").arg(round));
        QProcess p;
        p.start(QStringLiteral(QEL_CLI_PATH), {"new", path});
        QVERIFY(p.waitForStarted());
        QThread::msleep(QRandomGenerator::global()->bounded(round * 10 + 1));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(10000);
        // No file at the name passes. A file there must be a project that lists.
        if (QFile::exists(path))
            QVERIFY2(Cli({"list", path}).Code == 0, qPrintable(path));
    }
}

void TestEngineReliability::fullDiskNewLeavesNothing_data()
{
    QTest::addColumn<qint64>("bytes");
    // The two tmpfs sizes each make the creation fail, at different stages of writing the file.
    QTest::newRow("no room for the file") << qint64(64 * 1024);
    QTest::newRow("room for part of it") << qint64(700 * 1024);
}

void TestEngineReliability::fullDiskNewLeavesNothing()
{
    QFETCH(qint64, bytes);
    const QString folder = Dir.filePath(QStringLiteral("tiny-%1").arg(bytes));
    // TTinyDisk mounts a tmpfs of the given size at folder; without it the case is skipped.
    TTinyDisk disk(folder, bytes);
    if (!disk.Mounted())
        QSKIP("a tmpfs cannot be mounted here (needs root and mount rights)");
    const TRun r = Cli({"new", folder + "/p.fdb"});
    QVERIFY2(r.Code != 0, qPrintable(r.Out));
    QVERIFY(r.Err.contains(QStringLiteral("Не удалось создать проект!")));
    // Not even a hidden or temporary file may remain after the failed creation.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// A save that the disk cannot hold: the command says how much reached the file, and
// the file holds exactly that.
void TestEngineReliability::fullDiskSaveSaysWhatWasSaved()
{
    const QString folder = Dir.filePath("tiny-save");
    // 400 images of 3000 samples each exceed the 3 MiB disk, so the add must fail part-way.
    TTinyDisk disk(folder, 3 * 1024 * 1024);
    if (!disk.Mounted())
        QSKIP("a tmpfs cannot be mounted here (needs root and mount rights)");
    const QString project = folder + "/p.fdb";
    QCOMPARE(Cli({"new", project}).Code, 0);
    const QStringList images = WriteImages(Dir.filePath("big-img"), 400, 1, 3000);
    const TRun r = Cli(QStringList{"add", project} + images);
    QCOMPARE(r.Code, 1);
    // The captured count is how many images were reported saved, and \S requires a reason after
    // the colon.
    const QRegularExpression said(QStringLiteral("saved (\\d+) of 400 before the error: \\S"));
    const QRegularExpressionMatch m = said.match(r.Err);
    QVERIFY2(m.hasMatch(), qPrintable(r.Err));
    qInfo("%s", qPrintable(r.Err.trimmed()));
    // The reported count must equal the rows actually in the file.
    QCOMPARE(ResultRows(project), m.captured(1).toInt());
}

void TestEngineReliability::readOnlyProjectIsNamedSo()
{
    // setpriv is only used as root, so without root or setpriv the case is skipped.
    if (getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root to run qel-cli as another user");
    QTemporaryDir shared(QStringLiteral("/tmp/qel-readonly-XXXXXX"));
    OpenToOthers(shared);
    const QString project = shared.filePath("ro.fdb");
    QVERIFY(QFile::copy(MakeProject("ro-source.fdb", 2), project));
    // The copy is owned by root with mode 0604, so nobody can read the project but not write it.
    QFile::setPermissions(project, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadOther);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Runtime folder removed and TMPDIR set to /tmp, so the read-only file is the only thing in
    // the way.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    const TRun r = CliAsNobody({"list", project}, env, shared.path());
    // The refusal comes with exit code 4, the open-failure message and the read-only reason.
    QCOMPARE(r.Code, 4);
    QVERIFY2(r.Err.contains(QStringLiteral("Не удалось открыть проект!")) &&
                 r.Err.contains(QStringLiteral("только для чтения")),
             qPrintable(r.Err));
}

// A user whose runtime or temporary folder is missing or not theirs to write still
// gets a lock folder of their own (under /tmp), never the engine's shared one that
// another user owns.
void TestEngineReliability::lockFolderOfAUserWithoutRoot_data()
{
    QTest::addColumn<bool>("runtimeDir"); // XDG_RUNTIME_DIR set to a folder of root's
    QTest::addColumn<bool>("tmpdirExists");
    // Each row leaves nobody with one writable folder fewer: TMPDIR root's, or TMPDIR missing and
    // the runtime folder root's.
    QTest::newRow("TMPDIR of root's, no runtime folder") << false << true;
    QTest::newRow("runtime folder of root's, TMPDIR missing") << true << false;
}

void TestEngineReliability::lockFolderOfAUserWithoutRoot()
{
    QFETCH(bool, runtimeDir);
    QFETCH(bool, tmpdirExists);
    if (getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root to run qel-cli as another user");
    // Copied at once: the engine's own look-ups reuse getpwnam's storage.
    const passwd *entry = getpwnam("nobody");
    QVERIFY(entry);
    const uid_t nobodyUid = entry->pw_uid;
    const gid_t nobodyGid = entry->pw_gid;
    // The project is theirs.
    QTemporaryDir shared(QStringLiteral("/tmp/qel-lockfolder-XXXXXX"));
    OpenToOthers(shared);
    const QString project = shared.filePath("theirs.fdb");
    QVERIFY(QFile::copy(MakeProject(runtimeDir ? "lock-1.fdb" : "lock-2.fdb", 2), project));
    // Owned by nobody with mode 0600, so only the permissions of the lock folders can make the
    // list fail.
    QCOMPARE(chown(QFile::encodeName(project).constData(), nobodyUid, nobodyGid), 0);
    QFile::setPermissions(project, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString rootsFolder = shared.filePath("roots"); // 0755, root's
    QVERIFY(QDir().mkdir(rootsFolder));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeDir)
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), rootsFolder);
    // TMPDIR points at root's folder or at a path that does not exist, depending on the row.
    env.insert(QStringLiteral("TMPDIR"), tmpdirExists ? rootsFolder : shared.filePath("missing"));
    const TRun r = CliAsNobody({"list", project}, env, shared.path());
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    QVERIFY2(!r.Err.contains(QStringLiteral("cannot make a lock directory")), qPrintable(r.Err));
    QCOMPARE(r.Out.split('\n', Qt::SkipEmptyParts).size(), 3); // the header and two results
    // Nothing was created in root's folder, so the lock folder went elsewhere.
    QVERIFY(QDir(rootsFolder).isEmpty());
}

void TestEngineReliability::keysPast32BitsAreRefused()
{
    const QString project = MakeProject("keys.fdb", 1);
    // The next key drawn is 2147483647, the largest signed 32-bit value. The second image's key,
    // 2147483648, does not fit, so the add of three images must fail.
    RawExecute(project, {QStringLiteral("SET GENERATOR MEASURE_RESULT_TABLE_GEN TO 2147483646")});
    const QStringList images = WriteImages(Dir.filePath("key-img"), 3, 100);
    const TRun r = Cli(QStringList{"add", project} + images);
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.contains(QStringLiteral("does not fit")), qPrintable(r.Err));
    // Nothing of that save is in the file, and no key was cut to another one.
    QCOMPARE(ResultRows(project), 1);
    // The smallest key is still the 1 of MakeProject's result, so no key was cut down to an
    // existing value.
    QCOMPARE(RawScalar(project, "SELECT MIN(MEASURE_RESULT_TABLE_PK) FROM MEASURE_RESULT_TABLE"),
             qint64(1));
}

void TestEngineReliability::localPathWithColon()
{
    // Colons appear in both a folder name and the file name, with a space as well.
    const QString folder = Dir.filePath("lab:2026/site 3");
    QVERIFY(QDir().mkpath(folder));
    const QString project = folder + "/p:1.fdb";
    TRun r = Cli({"new", project});
    QVERIFY2(r.Code == 0, qPrintable(r.Err));
    QVERIFY(QFile::exists(project));
    r = Cli(QStringList{"add", project} + WriteImages(Dir.filePath("colon-img"), 2, 1));
    QCOMPARE(r.Out, QStringLiteral("added 2 of 2\n"));
    r = Cli({"list", project});
    QCOMPARE(r.Code, 0);
    // The header plus the 2 results added.
    QCOMPARE(r.Out.count('\n'), 3);
    // No name the engine was reached by is left behind.
    QCOMPARE(QDir(Dir.path()).entryList({".qel-*"}, QDir::Hidden | QDir::Files), QStringList());
}

void TestEngineReliability::signalStopsCliCleanly_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal");
    QTest::newRow("list, SIGTERM") << "list" << int(SIGTERM);
    QTest::newRow("add, SIGINT") << "add" << int(SIGINT);
    QTest::newRow("add, SIGTERM") << "add" << int(SIGTERM);
}

// A command stopped by a signal says so, ends with 128 + the signal, and leaves the
// project whole: a batch is saved entirely or not at all.
void TestEngineReliability::signalStopsCliCleanly()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    // 3000 stored rows keep list busy long enough to be hit while writing output, and add is given
    // 4000 images.
    const QString project =
        MakeProject(QStringLiteral("signal-%1-%2.fdb").arg(command).arg(signal), 3000);
    QStringList args{command, project};
    if (command == QLatin1String("add"))
        args += WriteImages(Dir.filePath(QStringLiteral("signal-img-%1").arg(signal)), 4000, 10000);

    QProcess p;
    p.start(QStringLiteral(QEL_CLI_PATH), args);
    QVERIFY(p.waitForStarted());
    if (command == QLatin1String("list")) {
        // The first output shows list is under way before the signal is sent.
        QVERIFY(p.waitForReadyRead(30000)); // the rows are coming
    } else {
        // The engine's lock directory of that process: it is reading the images or
        // saving them.
        const QString lockPrefix = QStringLiteral("qel-firebird.%1.").arg(p.processId());
        // The folder is polled for up to 30 s until that process's lock folder appears in the temp
        // path.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(QDir::tempPath()).entryList({lockPrefix + "*"}, QDir::Dirs).isEmpty(), 30000);
    }
    ::kill(pid_t(p.processId()), signal);
    const TRun r = FinishProgram(p, 20000);
    // The exit code must be 128 plus the signal, for example 143 for SIGTERM.
    QVERIFY2(r.Code == 128 + signal, qPrintable(QStringLiteral("%1: %2").arg(r.Code).arg(r.Err)));
    QVERIFY2(r.Err.contains(QStringLiteral("interrupted")), qPrintable(r.Err));
    const int rows = ResultRows(project); // opens again at once
    // Either the 3000 rows untouched, or all 4000 added on top to give 7000; any count between
    // means a partly saved batch.
    QVERIFY(rows == 3000 || rows == 7000);
    // A batch that reached the file must also have been reported as added in full.
    if (rows == 7000)
        QVERIFY2(r.Out.contains(QStringLiteral("added 4000 of 4000")), qPrintable(r.Out));
}

QTEST_GUILESS_MAIN(TestEngineReliability)
#include "tst_enginereliability.moc"
