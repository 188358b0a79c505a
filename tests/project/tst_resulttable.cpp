// The cached result and description data sets: marks, duplicates, order, saving.
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace testutil;

namespace {

const TDateTime kDay = MakeDateTime(2023, 5, 17, 0, 0, 0);

// Builds a time on 17 May 2023, and dayOffset moves the day, so At(10, 0, 0, 1) is 10:00:00 on 18
// May; the duplicates table stores these as plain doubles in its columns.
TDateTime At(int hour, int minute, int second, int dayOffset = 0)
{
    return MakeDateTime(2023, 5, 17 + dayOffset, hour, minute, second);
}

// Date-time and number of every visible row, in list order.
QList<QPair<double, int>> ListOf(const TCachedDataSet *d)
{
    QList<QPair<double, int>> out;
    for (int row = 0; row < d->RecordCount(); ++row)
        out.append(
            {d->Value(row, rfMeasureDate).toDouble(), d->Value(row, rfMeasureNumber).toInt()});
    return out;
}

} // namespace

class TestResultTable : public QObject
{
    Q_OBJECT

private:
    // The temporary folder holds every project these tests create, and it is removed when the test
    // object goes away.
    QTemporaryDir Dir;
    TEmptyProjects Projects{Dir};
    // Path of the project OpenNew made last; FileRows and the raw queries read it, and tests
    // reopen it after closing.
    QString Path;

    // A fresh project, opened in `dm`.
    void OpenNew(TMainDataModule &dm)
    {
        Path = Projects.Next();
        QVERIFY(!Path.isEmpty());
        QVERIFY(dm.OpenProjectDatabase(Path));
    }
    // Counts rows by a raw query on the file at Path, not the cached data set, so it sees only
    // what ApplyChanges committed: 0 after AddResult, 2 after the save.
    qint64 FileRows() { return RawScalar(Path, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE"); }

private slots:
    void rowMarkLifeCycle();
    void deleteAllThenCancelOrApply();
    void duplicates_data();
    void duplicates();
    void deletedThenReAddedIsNew();
    void duplicatesFoundAfterReopen();
    void listOrderAfterImportAndReopen();
    void rowsWithNullDateOrNumber();
    void currentResultDecodesTheRow();
    void currentResultPostsTheEditFirst();
    void commentAndDescriptionAreWindows1251();
    void suspensionNestsAndSilencesScrolls();
    void blockerLetsTheControlsGoOnce();
    void failedApplyKeepsMarksAndUnfreezesViews();
    void cancelDropsEditInProgress();
    void resultPositionIsRestored();
};

// Follows the update marks of rows: Inserted after adding, Unmodified after saving, Modified after
// a posted edit, and what a delete of each kind writes to the file.
void TestResultTable::rowMarkLifeCycle()
{
    TMainDataModule dm;
    OpenNew(dm);
    TCachedDataSet *d = dm.ResultDataSet;
    QVERIFY(!dm.IsModified());

    TMsrResult a = MakeResult(At(10, 0, 0), 1), b = MakeResult(At(11, 0, 0), 2);
    QCOMPARE(dm.AddResult(a), arAdded);
    QCOMPARE(dm.AddResult(b), arAdded);
    // UpdateStatus takes a 0-based row, while RecNo is 1-based; RecNo 2 shows AddResult leaves the
    // cursor on the row just added.
    QCOMPARE(d->UpdateStatus(0), TUpdateStatus::Inserted);
    QCOMPARE(d->RecNo(), 2);
    QVERIFY(dm.IsModified());
    QCOMPARE(FileRows(), 0);

    dm.ApplyChanges();
    QVERIFY(!dm.IsModified());
    QCOMPARE(d->UpdateStatus(0), TUpdateStatus::Unmodified);
    QCOMPARE(FileRows(), 2); // committed: another connection sees them

    // Modify a comment: typing alone already counts as a change.
    d->First();
    d->Edit();
    QVERIFY(dm.IsModified());
    d->SetFieldValue(rfMeasureComment, QString("first"));
    dm.PostEdits();
    QCOMPARE(d->State(), TDataSetState::Browse);
    QCOMPARE(d->UpdateStatus(0), TUpdateStatus::Modified);
    QVERIFY(dm.IsModified());
    dm.ApplyChanges();
    QCOMPARE(RawScalar(Path, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE MEASURE_COMMENT "
                             "IS NOT NULL"),
             1);

    // A modified row that is deleted is written as a delete.
    d->Edit();
    d->SetFieldValue(rfMeasureComment, QString("changed"));
    d->Post();
    d->Delete();
    // The deleted row leaves the visible rows at once, before any save, and the module's count
    // agrees with the data set.
    QCOMPARE(d->RecordCount(), 1);
    QCOMPARE(dm.GetResultCount(), 1);
    dm.ApplyChanges();
    QCOMPARE(FileRows(), 1);

    // An inserted row deleted before saving leaves no trace.
    TMsrResult c = MakeResult(At(12, 0, 0), 3);
    QCOMPARE(dm.AddResult(c), arAdded);
    // The new row is last in the list, so the cursor moves there before deleting it.
    d->Last();
    d->Delete();
    QCOMPARE(d->RecordCount(), 1);
    dm.ApplyChanges();
    QCOMPARE(FileRows(), 1);
    QCOMPARE(RawScalar(Path, "SELECT MEASURE_NUMBER FROM MEASURE_RESULT_TABLE"), 2);
}

void TestResultTable::deleteAllThenCancelOrApply()
{
    TMainDataModule dm;
    OpenNew(dm);
    // Five results at 09:00 to 09:04, numbered 0 to 4, all unsaved until the ApplyChanges below.
    for (int i = 0; i < 5; ++i) {
        TMsrResult r = MakeResult(At(9, i, 0), i);
        dm.AddResult(r);
    }
    TCachedDataSet *d = dm.ResultDataSet;
    // RecNo 2 is the second row, the one Value reads as row 1 further down.
    d->SetRecNo(2);
    d->Edit();
    d->SetFieldValue(rfMeasureComment, QString("saved"));
    dm.PostEdits();
    dm.ApplyChanges();
    const auto before = ListOf(d);

    // Comments typed (posted, not saved) on rows that are then deleted: cancelling
    // gives back the file's texts, also on rows other than the current one.
    for (int recNo : {2, 4}) {
        d->SetRecNo(recNo);
        d->Edit();
        d->SetFieldValue(rfMeasureComment, QString("typed"));
        dm.PostEdits();
    }
    dm.DeleteAllResults();
    QVERIFY(dm.IsResultTableEmpty());
    QVERIFY(dm.IsModified());
    dm.CancelChanges();
    QCOMPARE(ListOf(d), before);
    QVERIFY(!dm.IsModified());
    QCOMPARE(FileRows(), 5);
    // Neither delete-all nor cancel leaves a suspension of the data controls behind.
    QCOMPARE(dm.GetDisableCount(), 0);
    QCOMPARE(d->Value(1, rfMeasureComment).toString(), QString("saved"));
    QVERIFY(d->Value(3, rfMeasureComment).isNull());

    dm.DeleteAllResults();
    dm.ApplyChanges();
    QCOMPARE(FileRows(), 0);
    QVERIFY(dm.IsResultTableEmpty());
}

// A record is a duplicate only when both date-time and number match; each other row differs from
// the first in exactly one of them.
void TestResultTable::duplicates_data()
{
    QTest::addColumn<double>("secondTime");
    QTest::addColumn<int>("secondNumber");
    QTest::addColumn<TAddResultStatus>("expected");
    QTest::newRow("same record") << At(10, 0, 0) << 7 << arAlreadyInProject;
    QTest::newRow("same date-time, other number") << At(10, 0, 0) << 8 << arAdded;
    QTest::newRow("same number, other time") << At(10, 0, 1) << 7 << arAdded;
    QTest::newRow("same number and time, other day") << At(10, 0, 0, 1) << 7 << arAdded;
}

void TestResultTable::duplicates()
{
    QFETCH(double, secondTime);
    QFETCH(int, secondNumber);
    QFETCH(TAddResultStatus, expected);
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult first = MakeResult(At(10, 0, 0), 7);
    QCOMPARE(dm.AddResult(first), arAdded);
    // On success AddResult moves the samples out of the record passed to it; on a duplicate they
    // stay, as the check below shows.
    QVERIFY(first.Samples.empty()); // handed over to the project

    TMsrResult other = MakeResult(At(9, 0, 0), 1);
    // With the cursor on another row, the duplicate check must move it back: RecNo 1 below is the
    // first record added.
    QCOMPARE(dm.AddResult(other), arAdded); // the cursor is elsewhere now

    TMsrResult second = MakeResult(secondTime, secondNumber);
    QCOMPARE(dm.AddResult(second), expected);
    QCOMPARE(dm.GetResultCount(), expected == arAlreadyInProject ? 2 : 3);
    if (expected == arAlreadyInProject) {
        QCOMPARE(second.Samples.size(), std::size_t(16)); // untouched
        QCOMPARE(dm.ResultDataSet->RecNo(), 1);           // left on the duplicate
    }
}

// A record added again after its row was deleted, without saving in between, makes a new row with
// a new key and no comment instead of bringing the old row back.
void TestResultTable::deletedThenReAddedIsNew()
{
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult r = MakeResult(At(10, 0, 0), 7);
    dm.AddResult(r);
    TCachedDataSet *d = dm.ResultDataSet;
    d->Edit();
    d->SetFieldValue(rfMeasureComment, QString("note"));
    d->Post();
    dm.ApplyChanges();
    const int oldKey = d->FieldValue(rfMeasureResultTablePk).toInt();

    d->Delete();
    QVERIFY(dm.IsResultTableEmpty());
    TMsrResult again = MakeResult(At(10, 0, 0), 7);
    QCOMPARE(dm.AddResult(again), arAdded);
    QCOMPARE(dm.GetResultCount(), 1);
    QVERIFY(d->FieldValue(rfMeasureResultTablePk).toInt() != oldKey);
    QVERIFY(!d->FieldValue(rfMeasureComment).isValid());
    dm.ApplyChanges();
    // One row in the file with the new key shows that both the delete of the old row and the
    // insert of the new one were written.
    QCOMPARE(FileRows(), 1);
    QCOMPARE(RawScalar(Path, "SELECT MEASURE_RESULT_TABLE_PK FROM MEASURE_RESULT_TABLE"),
             d->FieldValue(rfMeasureResultTablePk).toInt());
}

void TestResultTable::duplicatesFoundAfterReopen()
{
    // Whole-second times all over the day: each must read back bit-identical.
    QString path;
    QList<TDateTime> times;
    // Steps of 3607 s below 86400 give 24 times, from 00:00:00 to 23:02:41 (82961 s); s*1000 ms
    // over 86400000 ms is the fraction of a day added to midnight.
    for (int s = 0; s < 86400; s += 3607)
        times << At(0, 0, 0) + 0.0 + double(s * 1000) / 86400000.0;
    {
        TMainDataModule dm;
        OpenNew(dm);
        path = Path;
        for (int i = 0; i < times.size(); ++i) {
            TMsrResult r = MakeResult(times[i], i);
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
    }
    TMainDataModule dm;
    QVERIFY(dm.OpenProjectDatabase(path));
    for (int i = 0; i < times.size(); ++i) {
        TMsrResult r = MakeResult(times[i], i);
        // After reopening, every time read back from the file must equal the one built here, or
        // the record would be added again instead of found; the cursor then lands on the row with
        // that number.
        QCOMPARE(dm.AddResult(r), arAlreadyInProject);
        QCOMPARE(dm.ResultDataSet->FieldValue(rfMeasureNumber).toInt(), i);
    }
    // Finding duplicates changes nothing, so nothing is left to save.
    QVERIFY(!dm.IsModified());
}

void TestResultTable::listOrderAfterImportAndReopen()
{
    TMainDataModule dm;
    OpenNew(dm);
    const QList<QPair<double, int>> offered = {{At(12, 0, 0), 5},
                                               {At(10, 0, 0), 2},
                                               {At(12, 0, 0), 3},
                                               {At(12, 0, 0), 4},
                                               {At(8, 0, 0), 9}};
    // The spy counts OnResultChanged from here on, including inside the blocker scope.
    QSignalSpy changed(&dm, &TMainDataModule::OnResultChanged);
    {
        const TDataControlsBlocker blocker(dm);
        for (const auto &[t, n] : offered) {
            TMsrResult r = MakeResult(t, n);
            dm.AddResult(r);
        }
        dm.SortResults();
        dm.ResultDataSet->Last();
    }
    // Adding, sorting and moving to the last row under the blocker raised no result change, not
    // even when the blocker let go.
    QCOMPARE(changed.count(), 0);

    // SortResults orders by date-time and then by number, so the three 12:00 rows come as 3, 4, 5.
    const QList<QPair<double, int>> imported = {{At(8, 0, 0), 9},
                                                {At(10, 0, 0), 2},
                                                {At(12, 0, 0), 3},
                                                {At(12, 0, 0), 4},
                                                {At(12, 0, 0), 5}};
    QCOMPARE(ListOf(dm.ResultDataSet), imported);
    QCOMPARE(dm.ResultDataSet->RecNo(), 5);
    dm.ApplyChanges();
    dm.CloseProjectDatabase();

    QVERIFY(dm.OpenProjectDatabase(Path));
    // After reopening, the three 12:00 rows come back as 5, 4, 3, not sorted by number; only the
    // date-times are in order, and the cursor is on the first row.
    const QList<QPair<double, int>> reopened = {{At(8, 0, 0), 9},
                                                {At(10, 0, 0), 2},
                                                {At(12, 0, 0), 5},
                                                {At(12, 0, 0), 4},
                                                {At(12, 0, 0), 3}};
    QCOMPARE(ListOf(dm.ResultDataSet), reopened);
    QCOMPARE(dm.ResultDataSet->RecNo(), 1);
    // Date and time are shown as dd.MM.yyyy and HH:mm:ss, and the number as plain digits.
    QCOMPARE(dm.ResultDataSet->DisplayText(0, rfMeasureDate), QString("17.05.2023"));
    QCOMPARE(dm.ResultDataSet->DisplayText(0, rfMeasureTime), QString("08:00:00"));
    QCOMPARE(dm.ResultDataSet->DisplayText(0, rfMeasureNumber), QString("9"));
}

void TestResultTable::rowsWithNullDateOrNumber()
{
    TMainDataModule dm;
    OpenNew(dm);
    // Closed first so the raw inserts below write to the file directly.
    dm.CloseProjectDatabase();
    // Rows written by some other tool.
    RawExecute(Path, {"INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK, MEASURE_DATE, "
                      "MEASURE_TIME, MEASURE_NUMBER) VALUES (100, NULL, NULL, 7)",
                      "INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK, MEASURE_DATE, "
                      "MEASURE_TIME, MEASURE_NUMBER) VALUES (101, '2023-05-17 10:00:00', "
                      "'2023-05-17 10:00:00', NULL)"});
    QVERIFY(dm.OpenProjectDatabase(Path));
    QCOMPARE(dm.GetResultCount(), 2);

    TMsrResult r = MakeResult(At(10, 0, 0), 7);
    // Row 100 has the number but no date-time and row 101 the time but no number, so neither
    // matches 10:00 with number 7.
    QCOMPARE(dm.FindResult(r), frNotFound);
    TMsrResult zero = MakeResult(0.0, 0);
    // A zero date-time and number do not match the nulls either: null is not read as zero.
    QCOMPARE(dm.FindResult(zero), frNotFound);
    QCOMPARE(dm.AddResult(r), arAdded);
    dm.SortResults();
    // With a null date-time the row sorts before every dated row, and its display text is empty.
    QVERIFY(!dm.ResultDataSet->Value(0, rfMeasureDate).isValid()); // null sorts first
    QCOMPARE(dm.ResultDataSet->DisplayText(0, rfMeasureDate), QString());
    dm.ResultDataSet->First();
    TMsrResult out;
    // The raw rows were written without sample data, so the current row gives no result.
    QCOMPARE(dm.GetCurrentResult(out), crNoResult); // no image in that row
    dm.ApplyChanges();
    QCOMPARE(FileRows(), 3);

    // A record whose date-time has no TIMESTAMP form is stored without one.
    TMsrResult odd = MakeResult(std::nan(""), 1);
    QCOMPARE(dm.AddResult(odd), arAdded);
    TMsrResult odd2 = MakeResult(std::nan(""), 1);
    QCOMPARE(dm.AddResult(odd2), arAdded);
    dm.ApplyChanges();
    QCOMPARE(FileRows(), 5);
}

void TestResultTable::currentResultDecodesTheRow()
{
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult none;
    QCOMPARE(dm.GetCurrentResult(none), crNoResult);

    // The record is filled with values that differ from the defaults, so that each field decoded
    // after reopening can be checked.
    TMsrResult r = MakeResult(At(10, 11, 12), 42, 300);
    r.StuffIndex = 2;
    r.ObjectIndex = 5;
    r.AuxParam1 = 0xDEADBEEF;
    const TMsrResult original = r;
    dm.AddResult(r);
    TMsrResult empty = MakeResult(At(11, 0, 0), 43, 0);
    // Result with no samples, to check that an empty sample list survives the file as well.
    empty.SampleCount = 0;
    dm.AddResult(empty);
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    QVERIFY(dm.OpenProjectDatabase(Path));

    // The out record is prefilled with other values, so each compare below shows that field was
    // overwritten from the row; the reopened cursor is on the 10:11:12 row, the earlier one.
    TMsrResult out = MakeResult(1.0, 1, 5);
    QCOMPARE(dm.GetCurrentResult(out), crRead);
    QCOMPARE(out.MeasureDateTime, original.MeasureDateTime);
    QCOMPARE(out.MeasureNumber, 42);
    QCOMPARE(out.StuffIndex, 2);
    QCOMPARE(out.ObjectIndex, 5);
    QCOMPARE(out.AuxParam1, 0xDEADBEEFu);
    QCOMPARE(out.Scale, original.Scale);
    QVERIFY(out.Samples == original.Samples);

    dm.ResultDataSet->Next();
    // The second row, the zero-sample result, still decodes, giving an empty sample list.
    QCOMPARE(dm.GetCurrentResult(out), crRead);
    QCOMPARE(out.SampleCount, 0u);
    QVERIFY(out.Samples.empty());
    QCOMPARE(dm.ResultDataSet->FieldValue(rfMeasureData).toByteArray().size(), 80);
}

void TestResultTable::currentResultPostsTheEditFirst()
{
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult r = MakeResult(At(10, 0, 0), 1);
    dm.AddResult(r);
    dm.ApplyChanges();
    TCachedDataSet *d = dm.ResultDataSet;
    // A memo writes its text when the row is posted.
    QObject binder;
    connect(d, &TCachedDataSet::UpdateRecord, &binder,
            [](TCachedDataSet *ds) { ds->SetFieldValue(rfMeasureComment, QString("typed")); });
    d->Edit();
    TMsrResult out;
    // GetCurrentResult posts the pending edit first: the handler's text lands in the row, the
    // state returns to Browse and the row becomes Modified.
    QCOMPARE(dm.GetCurrentResult(out), crRead);
    QCOMPARE(d->State(), TDataSetState::Browse);
    QCOMPARE(d->UpdateStatus(0), TUpdateStatus::Modified);
    QCOMPARE(d->FieldValue(rfMeasureComment).toString(), QString("typed"));
}

void TestResultTable::commentAndDescriptionAreWindows1251()
{
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult r = MakeResult(At(10, 0, 0), 1);
    dm.AddResult(r);
    TCachedDataSet *d = dm.ResultDataSet;
    d->Edit();
    // The text has CR LF and the numero sign, so both line breaks and a non-Latin character go
    // through the save.
    d->SetFieldValue(rfMeasureComment, QString("Плита №3\r\nось Б"));
    d->Post();
    TCachedDataSet *desc = dm.DescriptionDataSet;
    desc->Edit();
    desc->SetFieldValue(dfProjectDescription, QString("Мост"));
    desc->Post();
    QVERIFY(dm.IsModified());
    dm.ApplyChanges();
    dm.CloseProjectDatabase();

    // The bytes in the file are the Windows-1251 code of the text.
    {
        // A separate raw attachment reads the stored blob; the transaction is committed and
        // detached before the module reopens the file.
        auto att = RawAttach(Path);
        qelfb::Transaction tr(*att, kRawTpb);
        qelfb::Statement st(tr, "SELECT PROJECT_DESCRIPTION FROM SYSTEM_TABLE");
        auto rs = st.Open();
        QVERIFY(rs->Next());
        QCOMPARE(qelfb::ReadBlob(tr, st.Row().GetBlobId(0)), QByteArray("\xCC\xEE\xF1\xF2"));
        rs->Close();
        tr.Commit();
        att->Detach();
    }
    QVERIFY(dm.OpenProjectDatabase(Path));
    // After reopening, both texts read back exactly as they were typed.
    QCOMPARE(dm.ResultDataSet->FieldValue(rfMeasureComment).toString(),
             QString("Плита №3\r\nось Б"));
    QCOMPARE(dm.DescriptionDataSet->FieldValue(dfProjectDescription).toString(), QString("Мост"));
}

void TestResultTable::suspensionNestsAndSilencesScrolls()
{
    TMainDataModule dm;
    OpenNew(dm);
    for (int i = 0; i < 3; ++i) {
        TMsrResult r = MakeResult(At(10, i, 0), i);
        dm.AddResult(r);
    }
    dm.ApplyChanges();
    QSignalSpy changed(&dm, &TMainDataModule::OnResultChanged);
    QSignalSpy reset(dm.ResultDataSet, &TCachedDataSet::RowsReset);
    // From the last added row each real move raises OnResultChanged once: First, Next and Last
    // make three.
    dm.ResultDataSet->First();
    QCOMPARE(changed.count(), 1);
    dm.ResultDataSet->Next();
    QCOMPARE(changed.count(), 2);
    dm.ResultDataSet->Last();
    dm.ResultDataSet->Next(); // already at the end: no move, no notification
    QCOMPARE(changed.count(), 3);
    QVERIFY(dm.ResultDataSet->Eof());

    // Suspensions nest: two disables need two enables before the controls work again.
    dm.DisableDataControls();
    dm.DisableDataControls();
    QVERIFY(!dm.ControlsEnabled());
    // Moves and changes made while suspended raise neither result changes nor resets.
    dm.ResultDataSet->First();
    dm.DeleteAllResults();
    dm.EnableDataControls();
    QVERIFY(!dm.ControlsEnabled());
    // RowsReset fires only when the outermost suspension ends, once for everything done meanwhile.
    QCOMPARE(reset.count(), 0); // views hear of it once, at the outermost level
    dm.EnableDataControls();
    QVERIFY(dm.ControlsEnabled());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(changed.count(), 3); // resuming does not raise it either

    // An enable beyond the last disable leaves the count at zero, not below it.
    dm.EnableDataControls();
    QCOMPARE(dm.GetDisableCount(), 0);
    dm.CancelChanges();
    // CancelChanges brings the three saved rows back, and moving to the first row raises a change
    // again.
    dm.ResultDataSet->First();
    QCOMPARE(changed.count(), 4);

    // While a row is edited, moves of the cursor are not reported as results.
    dm.ResultDataSet->Edit();
    // The after-scroll handler is called directly while the row is in Edit state; it raises no
    // result change, and Cancel leaves the edit.
    dm.ResultDataSetAfterScroll(dm.ResultDataSet);
    QCOMPARE(changed.count(), 4);
    dm.ResultDataSet->Cancel();
}

// The blocker pairs with its own suspension only: it lets the controls go once,
// whether early, late or on an error, and never the suspension of someone else.
void TestResultTable::blockerLetsTheControlsGoOnce()
{
    TMainDataModule dm;
    OpenNew(dm);
    QSignalSpy reset(dm.ResultDataSet, &TCachedDataSet::RowsReset);
    // Disables for someone other than the blocker, so its count of 1 shows what the blocker leaves
    // untouched.
    dm.DisableDataControls(); // someone else's, around it
    {
        TDataControlsBlocker blocker(dm);
        QCOMPARE(dm.GetDisableCount(), 2);
        // The second Unblock does nothing: the blocker drops only its own suspension, from 2 to 1.
        blocker.Unblock();
        blocker.Unblock();
        QCOMPARE(dm.GetDisableCount(), 1);
    }
    QCOMPARE(dm.GetDisableCount(), 1); // let go already: its end changes nothing
    {
        TDataControlsBlocker blocker(dm);
        blocker.Unblock();
        // Reblock adds a suspension back only once; the blocker's end removes it again, leaving
        // the outer one.
        blocker.Reblock();
        blocker.Reblock();
        QCOMPARE(dm.GetDisableCount(), 2);
    }
    QCOMPARE(dm.GetDisableCount(), 1);
    // Ends the outer suspension taken above, so the controls are live for the next part.
    dm.EnableDataControls();
    QVERIFY(dm.ControlsEnabled());

    // A scope left by an error: the controls come back, and the views hear of the rows
    // added meanwhile in one reset.
    try {
        // The blocker's destructor runs as the exception leaves the scope, letting the controls go
        // and sending one reset for the three added rows.
        const TDataControlsBlocker blocker(dm);
        for (int i = 0; i < 3; ++i) {
            TMsrResult r = MakeResult(At(11, i, 0), i);
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        QVERIFY(!dm.ControlsEnabled());
        throw std::runtime_error("failed halfway");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(dm.ControlsEnabled());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(dm.GetResultCount(), 3);
}

void TestResultTable::failedApplyKeepsMarksAndUnfreezesViews()
{
    TMainDataModule dm;
    OpenNew(dm);
    dm.CloseProjectDatabase();
    // Added while closed: a trigger refuses number 13 on insert, so the save fails partway through
    // the rows.
    RawExecute(Path, {"CREATE EXCEPTION UNLUCKY 'number 13 is refused'",
                      "CREATE TRIGGER NO_13 FOR MEASURE_RESULT_TABLE BEFORE INSERT AS BEGIN IF "
                      "(NEW.MEASURE_NUMBER = 13) THEN EXCEPTION UNLUCKY; END"});
    QVERIFY(dm.OpenProjectDatabase(Path));
    for (int n : {11, 12, 13, 14}) {
        TMsrResult r = MakeResult(At(10, n, 0), n);
        dm.AddResult(r);
    }
    QSignalSpy reset(dm.ResultDataSet, &TCachedDataSet::RowsReset);
    try {
        dm.ApplyChanges();
        QFAIL("the refused row must fail the save");
    } catch (const EDatabaseError &e) {
        // The error carries the trigger's message from the database.
        QVERIFY2(e.Message.contains("number 13 is refused"), qPrintable(e.Message));
    }
    QCOMPARE(dm.GetDisableCount(), 0);
    QVERIFY(dm.ControlsEnabled());
    QVERIFY(reset.count() >= 1); // the views were told and are live again
    QVERIFY(dm.IsModified());
    // Rows 11 and 12 were written before the failure and are marked Unmodified; 13 and 14 stay
    // Inserted, matching the two rows in the file.
    QCOMPARE(dm.ResultDataSet->UpdateStatus(0), TUpdateStatus::Unmodified);
    QCOMPARE(dm.ResultDataSet->UpdateStatus(1), TUpdateStatus::Unmodified);
    QCOMPARE(dm.ResultDataSet->UpdateStatus(2), TUpdateStatus::Inserted);
    QCOMPARE(dm.ResultDataSet->UpdateStatus(3), TUpdateStatus::Inserted);
    QCOMPARE(FileRows(), 2); // what was written is durable and matches the marks

    // Removing the refused row lets the rest be saved.
    dm.ResultDataSet->SetRecNo(3);
    dm.ResultDataSet->Delete();
    dm.ApplyChanges();
    QVERIFY(!dm.IsModified());
    QCOMPARE(FileRows(), 3);
}

void TestResultTable::cancelDropsEditInProgress()
{
    TMainDataModule dm;
    OpenNew(dm);
    TMsrResult r = MakeResult(At(10, 0, 0), 1);
    dm.AddResult(r);
    dm.ApplyChanges();
    // An edit that is never posted already counts as a change, and CancelChanges drops it with the
    // typed text.
    dm.ResultDataSet->Edit();
    dm.ResultDataSet->SetFieldValue(rfMeasureComment, QString("never posted"));
    QVERIFY(dm.IsModified());
    dm.CancelChanges();
    QVERIFY(!dm.IsModified());
    QVERIFY(!dm.ResultDataSet->FieldValue(rfMeasureComment).isValid());
}

void TestResultTable::resultPositionIsRestored()
{
    TMainDataModule dm;
    OpenNew(dm);
    for (int i = 0; i < 4; ++i) {
        TMsrResult r = MakeResult(At(10, i, 0), i);
        dm.AddResult(r);
    }
    // RecNo 3 is the row to come back to; SaveResultPosition keeps it while other moves happen.
    dm.ResultDataSet->SetRecNo(3);
    dm.SaveResultPosition();
    QSignalSpy changed(&dm, &TMainDataModule::OnResultChanged);
    {
        const TDataControlsBlocker blocker(dm);
        // Walks every row to the end under the blocker, so none of these moves raises a change.
        for (dm.ResultDataSet->First(); !dm.ResultDataSet->Eof(); dm.ResultDataSet->Next()) {
        }
        dm.RestoreResultPosition();
    }
    QCOMPARE(dm.ResultDataSet->RecNo(), 3);
    QCOMPARE(changed.count(), 0);
    // Outside the blocker both moves are heard: Last and the restore make two changes.
    dm.ResultDataSet->Last();
    dm.RestoreResultPosition();
    QCOMPARE(dm.ResultDataSet->RecNo(), 3);
    QCOMPARE(changed.count(), 2);
}

// The test runs without a GUI; the moc include is needed because the Q_OBJECT class is declared in
// this file.
QTEST_GUILESS_MAIN(TestResultTable)
#include "tst_resulttable.moc"
