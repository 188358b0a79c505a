// The result images stay in the file while a project is open: the list keeps the key of
// each row and reads its image when it is asked for. What the user sees must not change:
// duplicates, order, marks, cancel, delete all, the cursor; and a row changed or deleted
// in the file meanwhile gives its current image or a clear error, never another row's.
//
// "Another process" is a second attachment to the same file in this process (the
// embedded engine allows it; a second process would be refused the file): it commits
// its changes while the data module keeps its own connection and transaction.
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

TDateTime At(int hour, int minute)
{
    return MakeDateTime(2024, 3, 1, hour, minute, 0);
}

// The result of row number `number` (each row's samples differ by its number).
TMsrResult Numbered(int number, int samples = 40)
{
    return MakeResult(At(8 + number / 60, number % 60), number, samples);
}

// The result number in an image, -1 when it is none.
int NumberIn(const QVariant &image)
{
    TMsrResult r;
    const QByteArray bytes = image.toByteArray();
    const auto status =
        DecodeMsrImage(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                 std::size_t(bytes.size())),
                       r);
    return status == TMsrImageStatus::Ok ? int(r.MeasureNumber) : -1;
}

// The current row's result number as decoded from its image, -1 when there is none.
int CurrentImageNumber(TMainDataModule &dm)
{
    TMsrResult r;
    if (dm.GetCurrentResult(r) != crRead)
        return -1;
    // The samples tell the image apart from one with the same header.
    if (r.Samples != Numbered(int(r.MeasureNumber), int(r.SampleCount)).Samples)
        return -2;
    return int(r.MeasureNumber);
}

// Row by row: the number in the list and the number in the row's image.
QList<QPair<int, int>> ListAndImages(TMainDataModule &dm)
{
    QList<QPair<int, int>> out;
    TCachedDataSet *d = dm.ResultDataSet;
    for (int row = 0; row < d->RecordCount(); ++row) {
        d->SetRecNo(row + 1);
        out.append({d->Value(row, rfMeasureNumber).toInt(), CurrentImageNumber(dm)});
    }
    return out;
}

} // namespace

class TestImagesOnDemand : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;
    TEmptyProjects Projects{Dir};
    QString Path;

    // A project holding results 1..count (saved), opened again in `dm`.
    void OpenWithResults(TMainDataModule &dm, int count)
    {
        dm.CloseProjectDatabase();
        Path = Projects.Next();
        QVERIFY(!Path.isEmpty());
        QVERIFY(dm.OpenProjectDatabase(Path));
        for (int i = 1; i <= count; ++i) {
            TMsrResult r = Numbered(i);
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
        QVERIFY(dm.OpenProjectDatabase(Path));
    }
    int KeyOfRow(TMainDataModule &dm, int row) { return dm.ResultDataSet->StoredKey(row).toInt(); }

private slots:
    void openedRowsHoldNoImage();
    void userVisibleBehaviourHolds();
    void commentSavedKeepsTheImage();
    void rowChangedOrDeletedInTheFile_data();
    void rowChangedOrDeletedInTheFile();
    void readStoredResultsInListOrder();
    void imagesHandedOutOutliveTheCache();
};

void TestImagesOnDemand::openedRowsHoldNoImage()
{
    TMainDataModule dm;
    OpenWithResults(dm, 5);
    TCachedDataSet *d = dm.ResultDataSet;
    for (int row = 0; row < d->RecordCount(); ++row)
        QVERIFY(d->IsStoredOnly(row, rfMeasureData));
    // Read on demand, the images are the stored ones, byte for byte.
    QCOMPARE(d->Value(2, rfMeasureData).toByteArray(), ImageOf(Numbered(3)));
    QCOMPARE(d->DisplayText(2, rfMeasureData), QString());

    // A new row keeps its image in memory until it is saved; then it is read back.
    TMsrResult r = Numbered(6);
    QCOMPARE(dm.AddResult(r), arAdded);
    QVERIFY(!d->IsStoredOnly(5, rfMeasureData));
    QVERIFY(!d->StoredKey(5).isValid());
    QCOMPARE(CurrentImageNumber(dm), 6);
    dm.ApplyChanges();
    QVERIFY(d->IsStoredOnly(5, rfMeasureData));
    QCOMPARE(CurrentImageNumber(dm), 6);
    QCOMPARE(d->Value(5, rfMeasureData).toByteArray(), ImageOf(Numbered(6)));
}

void TestImagesOnDemand::userVisibleBehaviourHolds()
{
    TMainDataModule dm;
    OpenWithResults(dm, 4);
    TCachedDataSet *d = dm.ResultDataSet;

    // Duplicates: stored rows are found by their list fields alone.
    TMsrResult again = Numbered(2);
    QCOMPARE(dm.AddResult(again), arAlreadyInProject);
    QCOMPARE(again.Samples.size(), std::size_t(40));
    QCOMPARE(d->RecNo(), 2);

    // Order: new rows between the stored ones, sorted; each row shows its own image.
    {
        const TDataControlsBlocker blocker(dm);
        for (int n : {10, 0}) {
            TMsrResult r = MakeResult(Numbered(n).MeasureDateTime, n, 40);
            QCOMPARE(dm.AddResult(r), arAdded);
        }
        dm.SortResults();
    }
    const QList<QPair<int, int>> sorted = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {10, 10}};
    QCOMPARE(ListAndImages(dm), sorted);
    QCOMPARE(d->UpdateStatus(0), TUpdateStatus::Inserted);
    QCOMPARE(d->UpdateStatus(1), TUpdateStatus::Unmodified);

    // Delete all, then cancel: the stored rows come back with their images.
    dm.DeleteAllResults();
    QVERIFY(dm.IsResultTableEmpty());
    TMsrResult none;
    QCOMPARE(dm.GetCurrentResult(none), crNoResult);
    dm.CancelChanges();
    const QList<QPair<int, int>> stored = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    QCOMPARE(ListAndImages(dm), stored);

    // One row deleted and cancelled, with the cursor elsewhere.
    d->SetRecNo(3);
    d->Delete();
    QCOMPARE(CurrentImageNumber(dm), 4);
    dm.CancelChanges();
    d->SetRecNo(3);
    QCOMPARE(CurrentImageNumber(dm), 3);

    // The cursor walks back and forth across more rows than are kept after reading.
    OpenWithResults(dm, TCachedDataSet::StoredValueCacheSize * 2 + 3);
    for (int pass = 0; pass < 2; ++pass) {
        for (d->First(); !d->Eof(); d->Next())
            QCOMPARE(CurrentImageNumber(dm), d->RecNo());
        for (d->Last(); !d->Bof(); d->Prior())
            QCOMPARE(CurrentImageNumber(dm), d->RecNo());
    }
}

void TestImagesOnDemand::commentSavedKeepsTheImage()
{
    TMainDataModule dm;
    OpenWithResults(dm, 3);
    TCachedDataSet *d = dm.ResultDataSet;
    d->SetRecNo(2);
    d->Edit();
    d->SetFieldValue(rfMeasureComment, QString("трещина"));
    d->Post();
    QCOMPARE(d->UpdateStatus(1), TUpdateStatus::Modified);
    // A changed row holds its image until it is saved: should another client delete
    // the row meanwhile, saving can store it again whole.
    QVERIFY(!d->IsStoredOnly(1, rfMeasureData));
    QCOMPARE(CurrentImageNumber(dm), 2);
    // Saving writes the whole row: the image the file holds is written back unchanged.
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    QVERIFY(dm.OpenProjectDatabase(Path));
    d->SetRecNo(2);
    QCOMPARE(d->FieldValue(rfMeasureComment).toString(), QString("трещина"));
    QCOMPARE(CurrentImageNumber(dm), 2);
    QCOMPARE(RawScalar(Path, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE MEASURE_DATA IS "
                             "NULL"),
             0);

    // A comment edited on a row deleted in the file meanwhile: saving says so and
    // keeps the edit, with the image held since the edit; saving again stores it anew.
    d->SetRecNo(3);
    d->Edit();
    d->SetFieldValue(rfMeasureComment, QString("скол"));
    d->Post();
    RawExecute(Path, {QString("DELETE FROM MEASURE_RESULT_TABLE WHERE MEASURE_RESULT_TABLE_PK = %1")
                          .arg(KeyOfRow(dm, 2))});
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.ApplyChanges());
    QCOMPARE(d->UpdateStatus(2), TUpdateStatus::Inserted);
    QCOMPARE(d->Value(2, rfMeasureComment).toString(), QString("скол"));
    QVERIFY(dm.IsModified());
    QCOMPARE(dm.GetDisableCount(), 0);
    dm.ApplyChanges();
    QCOMPARE(RawScalar(Path, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER = 3 "
                             "AND MEASURE_DATA IS NOT NULL"),
             1);
}

void TestImagesOnDemand::rowChangedOrDeletedInTheFile_data()
{
    QTest::addColumn<QString>("change"); // %1 = the row's key
    QTest::addColumn<int>("expected");   // number in the image read; 0 = a clear error

    QTest::newRow("image replaced")
        << QString("UPDATE MEASURE_RESULT_TABLE SET MEASURE_DATA = (SELECT MEASURE_DATA FROM "
                   "MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER = 1) WHERE "
                   "MEASURE_RESULT_TABLE_PK = %1")
        << 1;
    QTest::newRow("comment changed")
        << QString("UPDATE MEASURE_RESULT_TABLE SET MEASURE_COMMENT = 'x' WHERE "
                   "MEASURE_RESULT_TABLE_PK = %1")
        << 2;
    QTest::newRow("deleted") << QString("DELETE FROM MEASURE_RESULT_TABLE WHERE "
                                        "MEASURE_RESULT_TABLE_PK = %1")
                             << 0;
    // The key now names another result: its image is not this row's.
    QTest::newRow("key reused by another result")
        << QString("UPDATE MEASURE_RESULT_TABLE SET MEASURE_NUMBER = 77, MEASURE_DATA = (SELECT "
                   "MEASURE_DATA FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER = 3) WHERE "
                   "MEASURE_RESULT_TABLE_PK = %1")
        << 0;
    QTest::newRow("date changed")
        << QString("UPDATE MEASURE_RESULT_TABLE SET MEASURE_DATE = MEASURE_DATE + 1 WHERE "
                   "MEASURE_RESULT_TABLE_PK = %1")
        << 0;
}

void TestImagesOnDemand::rowChangedOrDeletedInTheFile()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    TMainDataModule dm;
    OpenWithResults(dm, 3);
    TCachedDataSet *d = dm.ResultDataSet;
    // Row 2 is changed by another connection after the open, before it is read.
    RawExecute(Path, {change.arg(KeyOfRow(dm, 1))});
    d->SetRecNo(2);
    if (expected != 0) {
        QCOMPARE(CurrentImageNumber(dm), expected);
        return;
    }
    TMsrResult r;
    try {
        dm.GetCurrentResult(r);
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message.contains("другим пользователем"), qPrintable(e.Message));
    }
    // The other rows still read.
    d->SetRecNo(3);
    QCOMPARE(CurrentImageNumber(dm), 3);
}

// Reading a whole project once: every stored row in list order with its image, one at
// a time, the result list itself left unread.
void TestImagesOnDemand::readStoredResultsInListOrder()
{
    TMainDataModule dm;
    OpenWithResults(dm, 4);
    // Rows of equal date-time: the file gives them by number descending.
    for (int n : {9, 8}) {
        TMsrResult r = MakeResult(Numbered(2).MeasureDateTime, n, 40);
        QCOMPARE(dm.AddResult(r), arAdded);
    }
    dm.ResultDataSet->SetRecNo(1);
    dm.ResultDataSet->Edit();
    dm.ResultDataSet->SetFieldValue(rfMeasureComment, QString("трещина"));
    dm.PostEdits();
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    QVERIFY(dm.OpenProjectDatabase(Path));
    QList<QPair<int, int>> listed;
    for (int row = 0; row < dm.ResultDataSet->RecordCount(); ++row)
        listed.append({dm.ResultDataSet->Value(row, rfMeasureNumber).toInt(),
                       NumberIn(dm.ResultDataSet->Value(row, rfMeasureData))});
    QCOMPARE(listed.mid(1, 3), (QList<QPair<int, int>>{{9, 9}, {8, 8}, {2, 2}}));
    dm.CloseProjectDatabase();

    QVERIFY(dm.OpenProjectForReading(Path));
    QVERIFY(dm.IsProjectOpen());
    QVERIFY(!dm.ResultDataSet->Active());
    QList<QPair<int, int>> read;
    QStringList comments;
    dm.ReadStoredResults([&](const TCachedDataSet::TRow &values) {
        read.append({values[rfMeasureNumber].toInt(), NumberIn(values[rfMeasureData])});
        comments.append(
            dm.ResultDataSet->DisplayTextOf(rfMeasureComment, values[rfMeasureComment]));
        return true;
    });
    QCOMPARE(read, listed);
    QCOMPARE(comments.first(), QString("трещина"));
    int visits = 0;
    dm.ReadStoredResults([&](const TCachedDataSet::TRow &) { return ++visits < 2; });
    QCOMPARE(visits, 2);
    dm.CloseProjectDatabase();
    QVERIFY(!dm.IsProjectOpen());
    QVERIFY_THROWS_EXCEPTION(
        EDatabaseError, dm.ReadStoredResults([](const TCachedDataSet::TRow &) { return true; }));
}

// The cache of images read reuses the storage of the image it lets go: an image a
// caller still holds keeps its bytes, and every row read after it is its own.
void TestImagesOnDemand::imagesHandedOutOutliveTheCache()
{
    TMainDataModule dm;
    const int rows = 3 * TCachedDataSet::StoredValueCacheSize;
    OpenWithResults(dm, rows);
    TCachedDataSet *d = dm.ResultDataSet;
    const QByteArray held = d->Value(0, rfMeasureData).toByteArray();
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < rows; ++row)
            QCOMPARE(NumberIn(d->Value(row, rfMeasureData)), row + 1);
    QCOMPARE(held, ImageOf(Numbered(1)));
}

QTEST_GUILESS_MAIN(TestImagesOnDemand)
#include "tst_imagesondemand.moc"
