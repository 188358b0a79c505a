// Project files: creation, schema, identity check, opening and closing.
#include "project/FbTimestamp.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using namespace testutil;

// Tests how TMainDataModule creates, checks, opens and closes project files, and the conversion
// between stored timestamps and day-based date values. Files are also read and changed through
// direct qelfb attachments so the module's view can be checked against the database itself.
class TestProjectDatabase : public QObject
{
    Q_OBJECT

private:
    // One directory for every test of the run; file names must differ between tests.
    QTemporaryDir Dir;
    QString PathOf(const QString &name) const { return Dir.filePath(name); }
    // Creates a project through a module that is destroyed on return, so the file is left closed;
    // any failure ends the whole run with qFatal, because the calling test cannot go on without
    // the file.
    QString NewProject(const QString &name)
    {
        const QString path = PathOf(name);
        TMainDataModule dm;
        if (!dm.CreateProjectDatabase(path))
            qFatal("cannot create %s: %s", qPrintable(path), qPrintable(dm.LastError()));
        return path;
    }
    // A copy of one freshly created project, for tests that are not about creating.
    QString CopyOfNew(const QString &name)
    {
        // The template is created on the first call only; every later call copies it. QFile::copy
        // refuses an existing destination, so each name must be new.
        if (Template.isEmpty())
            Template = NewProject("template.fdb");
        const QString path = PathOf(name);
        if (!QFile::copy(Template, path))
            qFatal("cannot copy the template to %s", qPrintable(path));
        return path;
    }
    // Path of the template project; empty until CopyOfNew first needs it.
    QString Template;

private slots:
    void newFileHoldsSchemaAndIdentityRow();
    void newFileSchemaSeenByIsql();
    void createRefusesExistingFileAndMissingDirectory();
    void unusualPaths_data();
    void unusualPaths();
    void craftedPathRunsNothing();
    void identityFailuresDoNotOpen_data();
    void identityFailuresDoNotOpen();
    void trailingBlanksOfTheNameAreAccepted();
    void foreignFilesDoNotOpen();
    void openFailureReasons_data();
    void openFailureReasons();
    void closeTwiceAndWithoutProject();
    void queriesWithoutProject();
    void timestampRoundTripIsExact_data();
    void timestampRoundTripIsExact();
    void timestampOfEveryInstrumentDateTime();
    void displayedDatesAndTimesFollowTheCalendar();
};

void TestProjectDatabase::newFileHoldsSchemaAndIdentityRow()
{
    const QString path = NewProject("new.fdb");
    QVERIFY(QFile::exists(path));

    // A direct attachment, bypassing the module, to read the engine's system tables.
    auto att = RawAttach(path);
    qelfb::Transaction tr(*att, kRawTpb);
    // Runs a query and collects its first column as text, trimmed because the engine's object
    // names come back padded with blanks.
    auto names = [&tr](const QString &sql) {
        QStringList out;
        qelfb::Statement st(tr, sql);
        auto rs = st.Open();
        while (rs->Next())
            out << QString::fromLatin1(st.Row().GetText(0)).trimmed();
        return out;
    };
    // The instrument's two tables, generators and triggers, and the change journal's
    // objects beside them.
    QCOMPARE(names("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, "
                   "0) = 0 ORDER BY 1"),
             QStringList({"CHANGE_JOURNAL", "CHANGE_JOURNAL_NOTE", "MEASURE_RESULT_TABLE",
                          "SYSTEM_TABLE"}));
    QCOMPARE(names("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, "
                   "0) = 0 ORDER BY 1"),
             QStringList({"CHANGE_JOURNAL_GEN", "MEASURE_RESULT_TABLE_GEN", "SYSTEM_TABLE_GEN"}));
    QCOMPARE(names("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
                   "= 0 ORDER BY 1"),
             QStringList({"CHANGE_JOURNAL_RESULTS", "CHANGE_JOURNAL_SYSTEM",
                          "CREATE_MEASURE_RESULT_RECORD", "CREATE_SYSTEM_RECORD"}));

    {
        qelfb::Statement st(tr, "SELECT SYSTEM_TABLE_PK, DEVICE_NAME, DEVICE_DATA_VERSION, "
                                "PROJECT_DESCRIPTION FROM SYSTEM_TABLE");
        auto rs = st.Open();
        QVERIFY(rs->Next());
        QCOMPARE(st.Row().GetInt(0), 1);
        // DEVICE_NAME is CHAR(32), so the stored name comes back padded with blanks to 32 bytes.
        QCOMPARE(st.Row().GetText(1), QByteArray("QEL-1.0").leftJustified(32, ' '));
        QCOMPARE(st.Row().GetInt(2), 65537);
        // A new project has no description: the column is NULL, and this SELECT must return only
        // one row.
        QVERIFY(st.Row().IsNull(3));
        QVERIFY(!rs->Next());
    }
    {
        qelfb::Statement st(tr, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE");
        auto rs = st.Open();
        QVERIFY(rs->Next());
        QCOMPARE(st.Row().GetInt(0), 0);
    }
    {
        // The file must have a page size of 4096 and SQL dialect 3.
        qelfb::Statement st(tr, "SELECT MON$PAGE_SIZE, MON$SQL_DIALECT FROM MON$DATABASE");
        auto rs = st.Open();
        QVERIFY(rs->Next());
        QCOMPARE(st.Row().GetInt(0), 4096);
        QCOMPARE(st.Row().GetInt(1), 3);
    }
    {
        qelfb::Statement st(tr, "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE");
        auto rs = st.Open();
        QVERIFY(rs->Next());
        QCOMPARE(st.Row().GetText(0).trimmed(), QByteArray("ASCII"));
    }
    // Commit and detach before the module opens the file, so no raw attachment is left over.
    tr.Commit();
    att->Detach();

    // Closed after creation: the file opens as a project.
    TMainDataModule dm;
    QVERIFY(dm.OpenProjectDatabase(path));
    QVERIFY(dm.IsProjectOpen());
    QVERIFY(dm.IsResultTableEmpty());
    QCOMPARE(dm.DescriptionDataSet->RecordCount(), 1);
    // The module gives the name without the padding seen in the raw row.
    QCOMPARE(dm.DescriptionDataSet->Value(0, dfDeviceName).toString(), QString("QEL-1.0"));
    // The NULL description reaches the module as an invalid QVariant, not as an empty string.
    QVERIFY(!dm.DescriptionDataSet->Value(0, dfProjectDescription).isValid());
}

void TestProjectDatabase::newFileSchemaSeenByIsql()
{
    const QString isql = QStandardPaths::findExecutable("isql-fb");
    if (isql.isEmpty())
        QSKIP("isql-fb is not installed");
    const QString path = NewProject("isql.fdb");
    QProcess p;
    // Opens the file with the external isql tool and sends commands on standard input; its output
    // must list the instrument's objects and the identity row.
    p.start(isql, {"-q", "-user", "SYSDBA", "-password", "x", path});
    QVERIFY(p.waitForStarted());
    p.write("SHOW TABLES;\nSHOW GENERATORS;\nSHOW TRIGGERS;\n"
            "SELECT '[' || TRIM(DEVICE_NAME) || ']', DEVICE_DATA_VERSION FROM SYSTEM_TABLE;\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    for (const char *name :
         {"SYSTEM_TABLE", "MEASURE_RESULT_TABLE", "SYSTEM_TABLE_GEN", "MEASURE_RESULT_TABLE_GEN",
          "CREATE_SYSTEM_RECORD", "CREATE_MEASURE_RESULT_RECORD", "[QEL-1.0]", "65537"})
        QVERIFY2(out.contains(name), qPrintable(out + p.readAllStandardError()));
}

void TestProjectDatabase::createRefusesExistingFileAndMissingDirectory()
{
    const QString path = NewProject("twice.fdb");
    // Keeps the file's bytes so the refused second creation can be shown to leave them untouched.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    TMainDataModule dm;
    // Refused with an error text, and the module stays without an open project.
    QVERIFY(!dm.CreateProjectDatabase(path));
    QVERIFY(!dm.LastError().isEmpty());
    QVERIFY(!dm.IsProjectOpen());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);

    // A path in a directory that does not exist is refused too, and no directories are made for
    // it.
    QVERIFY(!dm.CreateProjectDatabase(PathOf("no/such/dir/p.fdb")));
    QVERIFY(!dm.IsProjectOpen());
    // The module is still usable afterwards.
    QVERIFY(dm.OpenProjectDatabase(path));
}

void TestProjectDatabase::unusualPaths_data()
{
    QTest::addColumn<QString>("name");
    // Names with an apostrophe, Cyrillic letters with blanks, and double quotes; each must be
    // created and then reopened by a new module.
    QTest::newRow("apostrophes") << QString("O'Brien's project.fdb");
    QTest::newRow("cyrillic and blanks") << QString("Проект моста №2.fdb");
    QTest::newRow("double quote") << QString("a \"quoted\" name.fdb");
}

void TestProjectDatabase::unusualPaths()
{
    QFETCH(QString, name);
    const QString path = PathOf(name);
    {
        // The creating module is destroyed at the end of the block, so the file is closed before
        // it is reopened.
        TMainDataModule dm;
        QVERIFY2(dm.CreateProjectDatabase(path), qPrintable(dm.LastError()));
    }
    QVERIFY(QFile::exists(path));
    TMainDataModule dm;
    QVERIFY(dm.OpenProjectDatabase(path));
}

void TestProjectDatabase::craftedPathRunsNothing()
{
    // A path crafted to end the literal must not run anything else: it is just a
    // strange file name.
    const QString crafted = PathOf("x.fdb' USER 'SYSDBA' PASSWORD 'y");
    TMainDataModule other;
    QVERIFY2(other.CreateProjectDatabase(crafted), qPrintable(other.LastError()));
    QVERIFY(QFile::exists(crafted));
    QVERIFY(!QFile::exists(PathOf("x.fdb")));
}

void TestProjectDatabase::identityFailuresDoNotOpen_data()
{
    // Each row's SQL breaks one identity condition on a fresh copy: the name differs, differs only
    // in case, has a trailing character or a leading blank, or is NULL; the version is one below
    // or above 65537 or NULL; the identity row is gone; or the result table is gone.
    QTest::addColumn<QStringList>("tamper");
    QTest::newRow("other name") << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'QEL-2.0'"};
    QTest::newRow("other case") << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'qel-1.0'"};
    QTest::newRow("trailing character")
        << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'QEL-1.0x'"};
    QTest::newRow("leading blank")
        << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_NAME = ' QEL-1.0'"};
    QTest::newRow("null name") << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_NAME = NULL"};
    QTest::newRow("version 65536")
        << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_DATA_VERSION = 65536"};
    QTest::newRow("version 65538")
        << QStringList{"UPDATE SYSTEM_TABLE SET DEVICE_DATA_VERSION = 65538"};
    QTest::newRow("null version") << QStringList{
        "UPDATE SYSTEM_TABLE SET DEVICE_DATA_VERSION = NULL"};
    QTest::newRow("empty system table") << QStringList{"DELETE FROM SYSTEM_TABLE"};
    QTest::newRow("result table missing") << QStringList{"DROP TABLE MEASURE_RESULT_TABLE"};
}

void TestProjectDatabase::identityFailuresDoNotOpen()
{
    QFETCH(QStringList, tamper);
    // The data tag goes into the file name, so each row works on its own copy.
    const QString path = CopyOfNew(QString("tampered-%1.fdb").arg(QTest::currentDataTag()));
    RawExecute(path, tamper);

    TMainDataModule dm;
    QVERIFY(!dm.OpenProjectDatabase(path));
    QVERIFY(!dm.IsProjectOpen());
    // After a failed open neither data set is left active.
    QVERIFY(!dm.ResultDataSet->Active());
    QVERIFY(!dm.DescriptionDataSet->Active());
    // Nothing stays attached: no other connection to the file, and the module opens a
    // good project next.
    QCOMPARE(RawScalar(path, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                             "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
             0);
    // The same module then opens a good copy, so a failed open leaves it usable.
    QVERIFY(dm.OpenProjectDatabase(CopyOfNew(QString("good-%1.fdb").arg(QTest::currentDataTag()))));
}

void TestProjectDatabase::trailingBlanksOfTheNameAreAccepted()
{
    const QString path = CopyOfNew("blanks.fdb");
    // Padding the name with trailing blanks is accepted, while a leading blank is refused in the
    // identity tests above.
    RawExecute(path, {"UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'QEL-1.0          '"});
    TMainDataModule dm;
    QVERIFY(dm.OpenProjectDatabase(path));
}

void TestProjectDatabase::foreignFilesDoNotOpen()
{
    // A Firebird file of another application: no SYSTEM_TABLE.
    const QString foreign = PathOf("foreign.fdb");
    {
        QByteArray file = QFile::encodeName(foreign);
        // Creates a Firebird file with dialect 3 that has no SYSTEM_TABLE, through a raw
        // attachment.
        auto att = qelfb::Attachment::CreateDatabase(
            "CREATE DATABASE '" + file + "' USER 'SYSDBA' PASSWORD 'x'", 3);
        {
            qelfb::Transaction tr(*att, kRawTpb);
            qelfb::ExecuteImmediate(tr, "CREATE TABLE CUSTOMERS (ID INTEGER, NAME VARCHAR(20))");
            // CommitRetaining makes the new table usable for the INSERT while keeping the same
            // transaction.
            tr.CommitRetaining();
            qelfb::ExecuteImmediate(tr, "INSERT INTO CUSTOMERS VALUES (1, 'Smith')");
            tr.Commit();
        }
        att->Detach();
    }
    TMainDataModule dm;
    QVERIFY(!dm.OpenProjectDatabase(foreign));
    QVERIFY(!dm.IsProjectOpen());
    QVERIFY(!dm.LastError().isEmpty());
    // The refused open leaves the foreign data as it was.
    QCOMPARE(RawScalar(foreign, "SELECT COUNT(*) FROM CUSTOMERS"), 1);

    // Not a database at all, and a file that does not exist.
    const QString text = PathOf("notes.fdb");
    {
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 8192 bytes of the letter x: long enough for a header page, but not a database.
        f.write(QByteArray(8192, 'x'));
    }
    QVERIFY(!dm.OpenProjectDatabase(text));
    QVERIFY(!dm.IsProjectOpen());
    // Opening a missing file fails and must not create it.
    QVERIFY(!dm.OpenProjectDatabase(PathOf("missing.fdb")));
    QVERIFY(!QFile::exists(PathOf("missing.fdb")));
    QVERIFY(!dm.IsProjectOpen());
}

// Why a file did not open, by kind, in one line of the user's words; the engine's text
// (or what the identity row holds) kept apart as the details.
void TestProjectDatabase::openFailureReasons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // The details column holds only a piece that must appear in LastError, not its whole text.
    QTest::addColumn<QString>("details"); // a part of the details
    const QString notAProject = QStringLiteral("Файл не является проектом QEL-1.0");
    const QString damaged = QStringLiteral("Файл не является базой данных Firebird или повреждён");
    // Which piece is expected depends on the case: the missing table's name, the other
    // instrument's quoted name, the unknown version number, or the file name when the engine
    // cannot read the file at all.
    QTest::newRow("Firebird file of another program") << "foreign" << notAProject << "SYSTEM_TABLE";
    QTest::newRow("project of another instrument") << "other" << notAProject << "\"QEL-2.0\"";
    QTest::newRow("another data version") << "version" << notAProject << "65538";
    QTest::newRow("no identity row") << "norow" << notAProject << "SYSTEM_TABLE";
    QTest::newRow("not a database") << "junk" << damaged << "junk.fdb";
    QTest::newRow("empty file") << "empty" << damaged << "empty.fdb";
    QTest::newRow("cut short") << "cut" << damaged << "cut.fdb";
    QTest::newRow("newer on-disk structure")
        << "ods" << QStringLiteral("Формат файла не поддерживается") << "on-disk structure";
    QTest::newRow("missing") << "missing" << QStringLiteral("Файл не найден") << "missing.fdb";
}

void TestProjectDatabase::openFailureReasons()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(QString, details);
    // For copied kinds, CopyOfNew gets the same name, so path points at the tampered copy.
    const QString path = PathOf("reason-" + kind + ".fdb");
    auto writeFile = [&path](const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "foreign") {
        auto att = qelfb::Attachment::CreateDatabase(
            "CREATE DATABASE '" + QFile::encodeName(path) + "' USER 'SYSDBA' PASSWORD 'x'", 3);
        {
            qelfb::Transaction tr(*att, kRawTpb);
            qelfb::ExecuteImmediate(tr, "CREATE TABLE CUSTOMERS (ID INTEGER, NAME VARCHAR(20))");
            tr.Commit();
        }
        att->Detach();
    } else if (kind == "other" || kind == "version" || kind == "norow") {
        const QString statement =
            kind == "other" ? QStringLiteral("UPDATE SYSTEM_TABLE SET DEVICE_NAME = 'QEL-2.0'")
            : kind == "version"
                ? QStringLiteral("UPDATE SYSTEM_TABLE SET DEVICE_DATA_VERSION = 65538")
                : QStringLiteral("DELETE FROM SYSTEM_TABLE");
        // Applies the one statement of the chosen kind to a fresh copy of the template.
        RawExecute(CopyOfNew("reason-" + kind + ".fdb"), {statement});
    } else if (kind == "junk") {
        writeFile(QByteArray(8192, 'x'));
    } else if (kind == "empty") {
        writeFile(QByteArray());
    } else if (kind == "cut" || kind == "ods") {
        QFile source(CopyOfNew(kind + "-source.fdb"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        if (kind == "cut") {
            // Keeps the header page and a little of the next one, so the file ends in the middle
            // of the database.
            bytes.truncate(4096 + 100); // the header page and a little of the next
        } else {
            // The header page's on-disk structure version: 12 (the flag 0x8000 set),
            // as the next major version of the engine writes 13.
            QCOMPARE(quint8(bytes[18]), quint8(12));
            // Raises the stored version by one; the check before it makes sure the expected byte
            // is being changed.
            bytes[18] = char(13);
        }
        writeFile(bytes);
    }
    TMainDataModule dm;
    QVERIFY(!dm.OpenProjectDatabase(path));
    QVERIFY(!dm.IsProjectOpen());
    // LastOpenReason gives the user's one-line reason; LastError keeps the engine's or the
    // identity row's details.
    QCOMPARE(dm.LastOpenReason(), reason);
    QVERIFY2(dm.LastError().contains(details), qPrintable(dm.LastError()));
    // The file is left as it was found.
    if (kind == "missing")
        QVERIFY(!QFile::exists(path));
}

void TestProjectDatabase::closeTwiceAndWithoutProject()
{
    TMainDataModule dm;
    // Closing with nothing open is allowed and changes nothing.
    dm.CloseProjectDatabase();
    QVERIFY(!dm.IsProjectOpen());
    const QString path = CopyOfNew("close.fdb");
    const char *others = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                         "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
    QVERIFY(dm.OpenProjectDatabase(path));
    // While the project is open the module holds exactly one attachment besides the counting one;
    // closing takes it away.
    QCOMPARE(RawScalar(path, others), 1);
    dm.CloseProjectDatabase();
    QVERIFY(!dm.IsProjectOpen());
    QCOMPARE(RawScalar(path, others), 0);
    // A second close is also allowed; after it, ExecuteSQL throws EDatabaseError instead of
    // running.
    dm.CloseProjectDatabase();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.ExecuteSQL("DELETE FROM SYSTEM_TABLE"));
}

void TestProjectDatabase::queriesWithoutProject()
{
    TMainDataModule dm;
    // Without a project the queries give empty answers: no results, nothing modified, nothing
    // open.
    QCOMPARE(dm.GetResultCount(), 0);
    QVERIFY(dm.IsResultTableEmpty());
    QVERIFY(!dm.IsModified());
    QVERIFY(!dm.IsProjectOpen());
    TMsrResult r = MakeResult(1.0, 1);
    // No current result: crNoResult is returned and r holds no samples afterwards.
    QCOMPARE(dm.GetCurrentResult(r), crNoResult);
    QVERIFY(r.Samples.empty());
    // Each of these changing calls must return quietly when no project is open.
    dm.PostEdits();
    dm.ApplyChanges();
    dm.CancelChanges();
    dm.DeleteAllResults();
    dm.SortResults();
    QCOMPARE(dm.FindResult(r), frNotFound);
}

void TestProjectDatabase::timestampRoundTripIsExact_data()
{
    QTest::addColumn<double>("value");
    // Day 0 of the day-based scale, whole seconds in several years, a fraction with milliseconds,
    // a value before the scale's start, and the largest double below midnight.
    QTest::newRow("epoch") << 0.0;
    QTest::newRow("2000-01-01 00:00:01") << MakeDateTime(2000, 1, 1, 0, 0, 1);
    QTest::newRow("2024-02-29 12:34:56") << MakeDateTime(2024, 2, 29, 12, 34, 56);
    QTest::newRow("2255-12-31 23:59:59") << MakeDateTime(2255, 12, 31, 23, 59, 59);
    // Day 45000 plus 12345678 ms, which is 3 h 25 min 45.678 s.
    QTest::newRow("with milliseconds") << 45000.0 + 12345678.0 / 86400000.0;
    QTest::newRow("before 1899") << -1.25;
    // The largest double below 45001.0, just short of midnight.
    QTest::newRow("a hair below midnight") << std::nextafter(45001.0, 0.0);
}

void TestProjectDatabase::timestampRoundTripIsExact()
{
    QFETCH(double, value);
    const auto ts = DateTimeToTimestamp(value);
    QVERIFY(ts.has_value());
    const double back = TimestampToDateTime(*ts);
    // That value is closer to midnight than to any stored tick, so it converts to exactly 45001.0.
    if (value == std::nextafter(45001.0, 0.0))
        QCOMPARE(back, 45001.0); // rounds to the next midnight
    else
        QVERIFY2(back == value, qPrintable(QString::number(back, 'g', 17)));

    // NaN and 1e12 days have no timestamp: the conversion returns an empty optional instead of a
    // value.
    QVERIFY(!DateTimeToTimestamp(std::nan("")).has_value());
    QVERIFY(!DateTimeToTimestamp(1e12).has_value());
}

void TestProjectDatabase::timestampOfEveryInstrumentDateTime()
{
    // A truncating conversion loses about half of these.
    QList<int> wrong;
    // Every second of one day; the stored time counts tenths of a millisecond, so second s must be
    // stored as s times 10000 and read back to the same double.
    for (int s = 0; s < 86400; ++s) {
        const double v = MakeDateTime(2021, 6, 15, s / 3600, s / 60 % 60, s % 60);
        const auto ts = DateTimeToTimestamp(v);
        if (!ts || ts->timestamp_time != ISC_TIME(s) * 10000u || TimestampToDateTime(*ts) != v)
            wrong << s;
    }
    QCOMPARE(wrong, QList<int>());

    // Every day the instrument can date (years 2000 to 2255), near both ends of it.
    QList<qint64> wrongDays;
    // Each day from 2000 through 2255, checked at its first second and at its last second, 86399.
    const QDate first(2000, 1, 1);
    for (QDate d = first; d.year() <= 2255; d = d.addDays(1)) {
        // A mistake in the whole-day part shows as the day's offset from the first day in
        // wrongDays.
        for (int s : {1, 86399}) {
            const double v =
                MakeDateTime(d.year(), d.month(), d.day(), s / 3600, s / 60 % 60, s % 60);
            const auto ts = DateTimeToTimestamp(v);
            if (!ts || TimestampToDateTime(*ts) != v)
                wrongDays << first.daysTo(d);
        }
    }
    QCOMPARE(wrongDays, QList<qint64>());
}

// The list's dates and times are written without QDate; they must read as QDate and
// QTime write them, over many centuries, both sides of 1899, and at midnight.
void TestProjectDatabase::displayedDatesAndTimesFollowTheCalendar()
{
    // Two date-time columns shown with a date format and a time format, and an integer column
    // beside them.
    const QList<TFieldDef> fields = {
        {"D", TFieldKind::DateTime, QString(), 10, "dd.mm.yyyy"},
        {"T", TFieldKind::DateTime, QString(), 8, "hh:mm:ss"},
        {"K", TFieldKind::Integer, QString(), 0, QString()},
    };
    const TCachedDataSet set(QStringLiteral("dates"), fields, 2);
    // The displayed time uses the locale's separator, so the expected text swaps its colons for
    // it.
    const QString separator = LocaleTimeSeparator();
    // A fixed seed gives the same values on every run.
    std::mt19937_64 random(1899);
    std::vector<double> values = {0.0,         -1.0,           -0.5,
                                  1.0 - 1e-12, 2958465.999999, 2958466.0,
                                  -693593.0,   -693594.0,      std::nextafter(45001.0, 0.0)};
    for (int i = 0; i < 20000; ++i)
        values.push_back(double(std::int64_t(random() % 4000000) - 800000) +
                         double(random() % 86400000) / 86400000.0);
    for (double v : values) {
        // The expected text: the integral part counts days from 30.12.1899 and the fraction's size
        // is the time of day, even for negative values; -0.5 gives 30.12.1899 12:00:00 and -1.25
        // gives 29.12.1899 06:00:00.
        const double whole = std::trunc(v);
        long long ms = std::llround(std::fabs(v - whole) * 86400000.0);
        qint64 days = qint64(whole);
        // Rounding to milliseconds can reach a full day: 1.0 - 1e-12 rounds to 86400000 ms, so the
        // time becomes 00:00:00 and the day moves one step in the value's direction, to
        // 31.12.1899.
        if (ms >= 86400000) {
            ms -= 86400000;
            days += v < 0 ? -1 : 1;
        }
        const QString date =
            QDate(1899, 12, 30).addDays(days).toString(QStringLiteral("dd.MM.yyyy"));
        QString time =
            QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("hh:mm:ss"));
        time.replace(QLatin1Char(':'), separator);
        const QString what = QString::number(v, 'g', 17);
        // DisplayTextOf takes the column index and a value; each mismatch is reported with the
        // value printed to 17 digits.
        QVERIFY2(set.DisplayTextOf(0, v) == date, qPrintable(what + " " + set.DisplayTextOf(0, v)));
        QVERIFY2(set.DisplayTextOf(1, v) == time, qPrintable(what + " " + set.DisplayTextOf(1, v)));
    }
}

QTEST_GUILESS_MAIN(TestProjectDatabase)
#include "tst_projectdatabase.moc"
