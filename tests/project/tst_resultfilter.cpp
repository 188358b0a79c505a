// The filter of the result list on a real project: each condition alone and combined,
// an empty result, rows added under an active filter (a download, another client's
// save read in), delete and cancel under it, and that filtering changes neither the
// rows nor the unsaved state.
#include "project/MainDataModuleUnit.h"
#include "project/ResultFilter.h"
#include "tests/project/ProjectTestUtil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

Q_DECLARE_METATYPE(TResultFilter)

namespace {

struct TPlanned
{
    int Number;
    TDateTime When;
    int Object;
    int Stuff;
    QString Comment;
};

const QList<TPlanned> &Planned()
{
    static const QList<TPlanned> planned = {
        {1, MakeDateTime(2024, 3, 1, 9, 0, 0), 0, 0, QStringLiteral("Плита П1 ось А")},
        {2, MakeDateTime(2024, 3, 1, 10, 0, 0), 0, 0, QStringLiteral("плита п1 ось Б")},
        {3, MakeDateTime(2024, 3, 2, 9, 0, 0), 3, 0, QStringLiteral("стена")},
        {4, MakeDateTime(2024, 3, 3, 9, 0, 0), 3, 1, QString()},
        {5, MakeDateTime(2024, 3, 5, 23, 59, 59), 0, 1, QString()},
    };
    return planned;
}

TMsrResult ResultOf(const TPlanned &s)
{
    TMsrResult r = MakeResult(s.When, s.Number);
    r.ObjectIndex = s.Object;
    r.StuffIndex = s.Stuff;
    return r;
}

// Numbers of the rows `filter` shows, in list order.
QList<int> Shown(const TResultRowFilter &filter, TCachedDataSet &d)
{
    QList<int> numbers;
    for (int row = 0; row < d.RecordCount(); ++row)
        if (filter.Accepts(d, row))
            numbers << d.Value(row, rfMeasureNumber).toInt();
    return numbers;
}

int RowOfNumber(TCachedDataSet &d, int number)
{
    for (int row = 0; row < d.RecordCount(); ++row)
        if (d.Value(row, rfMeasureNumber).toInt() == number)
            return row;
    return -1;
}

} // namespace

class TestResultFilter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir;
    TEmptyProjects Projects{Dir};
    QString OpenedPath; // of the project Open made last

    // Results 1..5 saved with their comments, result 6 (object 3, concrete, on 4 March)
    // added and not saved.
    void Open(TMainDataModule &dm)
    {
        const QString path = Projects.Next();
        QVERIFY(!path.isEmpty());
        OpenedPath = path;
        QVERIFY(dm.OpenProjectDatabase(path));
        TCachedDataSet &d = *dm.ResultDataSet;
        for (const TPlanned &s : Planned()) {
            TMsrResult r = ResultOf(s);
            QCOMPARE(dm.AddResult(r), arAdded);
            if (!s.Comment.isEmpty()) {
                d.Edit();
                d.SetFieldValue(rfMeasureComment, s.Comment);
                d.Post();
            }
        }
        dm.SortResults();
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
        QVERIFY(dm.OpenProjectDatabase(path));
        TMsrResult unsaved = ResultOf({6, MakeDateTime(2024, 3, 4, 12, 0, 0), 3, 0, {}});
        QCOMPARE(dm.AddResult(unsaved), arAdded);
        dm.SortResults();
    }

private slots:
    void cases_data();
    void cases();
    void rowsAddedUnderFilter();
    void deleteAndCancelUnderFilter();
    void headerIndexReadOnce();
};

void TestResultFilter::cases_data()
{
    QTest::addColumn<TResultFilter>("filter");
    QTest::addColumn<QList<int>>("shown");

    const auto with = [](auto change) {
        TResultFilter f;
        change(f);
        return f;
    };
    QTest::newRow("none") << TResultFilter() << QList<int>{1, 2, 3, 4, 6, 5};
    QTest::newRow("from") << with([](TResultFilter &f) { f.From = QDate(2024, 3, 2); })
                          << QList<int>{3, 4, 6, 5};
    QTest::newRow("to") << with([](TResultFilter &f) { f.To = QDate(2024, 3, 2); })
                        << QList<int>{1, 2, 3};
    QTest::newRow("one day, late in it")
        << with([](TResultFilter &f) { f.From = f.To = QDate(2024, 3, 5); }) << QList<int>{5};
    QTest::newRow("object") << with([](TResultFilter &f) { f.ObjectIndex = 3; })
                            << QList<int>{3, 4, 6};
    QTest::newRow("material") << with([](TResultFilter &f) { f.StuffIndex = 1; })
                              << QList<int>{4, 5};
    QTest::newRow("numbers") << with([](TResultFilter &f) {
        f.NumberFrom = 2;
        f.NumberTo = 4;
    }) << QList<int>{2, 3, 4};
    QTest::newRow("number from") << with([](TResultFilter &f) { f.NumberFrom = 5; })
                                 << QList<int>{6, 5};
    QTest::newRow("comment, any case")
        << with([](TResultFilter &f) { f.CommentContains = QStringLiteral("П1"); })
        << QList<int>{1, 2};
    QTest::newRow("combined") << with([](TResultFilter &f) {
        f.ObjectIndex = 0;
        f.StuffIndex = 0;
        f.CommentContains = QStringLiteral("ОСЬ");
        f.To = QDate(2024, 3, 1);
        f.NumberFrom = 2;
    }) << QList<int>{2};
    QTest::newRow("empty result") << with([](TResultFilter &f) { f.ObjectIndex = 7; })
                                  << QList<int>{};
    QTest::newRow("from after to") << with([](TResultFilter &f) {
        f.From = QDate(2024, 3, 3);
        f.To = QDate(2024, 3, 2);
    }) << QList<int>{};
}

void TestResultFilter::cases()
{
    QFETCH(TResultFilter, filter);
    QFETCH(QList<int>, shown);
    TMainDataModule dm;
    Open(dm);
    TCachedDataSet &d = *dm.ResultDataSet;
    const int rows = d.RecordCount();
    const int current = d.CurrentRow();
    TResultRowFilter rowFilter;
    rowFilter.Apply(filter, dm);
    QCOMPARE(Shown(rowFilter, d), shown);
    // Only what is shown changes: the rows, the cursor and the unsaved state stay.
    QCOMPARE(d.RecordCount(), rows);
    QCOMPARE(d.CurrentRow(), current);
    QCOMPARE(d.PendingUpdateCount(), 1);
    dm.CloseProjectDatabase();
}

// Rows added under a filter are judged as they come (a download never shows a row the
// filter hides), and the keys tell which rows came; a stored row another client saved,
// read in by a refresh, stays hidden under a material or object filter until the
// filter, applied again, has read its header.
void TestResultFilter::rowsAddedUnderFilter()
{
    TMainDataModule dm;
    Open(dm);
    TCachedDataSet &d = *dm.ResultDataSet;
    TResultFilter filter;
    filter.ObjectIndex = 3;
    TResultRowFilter rowFilter;
    rowFilter.Apply(filter, dm);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4, 6}));

    const std::int64_t before = LastResultKey(d);
    QVERIFY(before > 0);
    {
        const TDataControlsBlocker blocker(dm);
        TMsrResult added = ResultOf({7, MakeDateTime(2024, 3, 6, 8, 0, 0), 0, 0, {}});
        TMsrResult matching = ResultOf({8, MakeDateTime(2024, 3, 6, 9, 0, 0), 3, 0, {}});
        QCOMPARE(dm.AddResult(added), arAdded);
        QCOMPARE(dm.AddResult(matching), arAdded);
        dm.SortResults();
    }
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4, 6, 8}));
    QList<int> came;
    for (int row : RowsAddedAfter(d, before))
        came << d.Value(row, rfMeasureNumber).toInt();
    QCOMPARE(came, (QList<int>{7, 8}));
    QVERIFY(RowsAddedAfter(d, LastResultKey(d)).empty());
    dm.ApplyChanges();

    // Another client stores result 9 of object 3; a refresh reads it in.
    {
        TMainDataModule other;
        QVERIFY(other.OpenProjectDatabase(OpenedPath));
        TMsrResult theirs = ResultOf({9, MakeDateTime(2024, 3, 7, 9, 0, 0), 3, 0, {}});
        QCOMPARE(other.AddResult(theirs), arAdded);
        other.ApplyChanges();
        other.CloseProjectDatabase();
    }
    // Read in again, 6 and 8 lie in the file only, as 9 does; their headers were never
    // read from it: hidden, never shown wrongly, until the filter reads them.
    dm.RefreshProject();
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4}));
    rowFilter.Apply(filter, dm);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4, 6, 8, 9}));
    dm.CloseProjectDatabase();
}

// Deleting a shown row hides it; cancelling brings it back where the filter shows it,
// and the unsaved row goes.
void TestResultFilter::deleteAndCancelUnderFilter()
{
    TMainDataModule dm;
    Open(dm);
    TCachedDataSet &d = *dm.ResultDataSet;
    TResultFilter filter;
    filter.StuffIndex = 1;
    TResultRowFilter rowFilter;
    rowFilter.Apply(filter, dm);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{4, 5}));

    d.SetRecNo(RowOfNumber(d, 4) + 1);
    d.Delete();
    QCOMPARE(Shown(rowFilter, d), (QList<int>{5}));
    dm.CancelChanges();
    QCOMPARE(Shown(rowFilter, d), (QList<int>{4, 5}));
    QCOMPARE(RowOfNumber(d, 6), -1);
    QVERIFY(!dm.IsModified());

    // The same with the object filter, whose rows include the unsaved one.
    filter = TResultFilter();
    filter.ObjectIndex = 3;
    TMsrResult unsaved = ResultOf({6, MakeDateTime(2024, 3, 4, 12, 0, 0), 3, 0, {}});
    QCOMPARE(dm.AddResult(unsaved), arAdded);
    dm.SortResults();
    rowFilter.Apply(filter, dm);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4, 6}));
    d.SetRecNo(RowOfNumber(d, 3) + 1);
    d.Delete();
    QCOMPARE(Shown(rowFilter, d), (QList<int>{4, 6}));
    dm.CancelChanges();
    QCOMPARE(Shown(rowFilter, d), (QList<int>{3, 4}));
    dm.CloseProjectDatabase();
}

// Material and object come from one read of the header index; applying other filters
// and applying again reads nothing more while every stored row is known.
void TestResultFilter::headerIndexReadOnce()
{
    TMainDataModule dm;
    Open(dm);
    TCachedDataSet &d = *dm.ResultDataSet;
    TResultRowFilter rowFilter;
    TResultFilter byDate;
    byDate.From = QDate(2024, 3, 2);
    rowFilter.Apply(byDate, dm);
    QCOMPARE(rowFilter.HeaderReads(), 0);
    TResultFilter byObject;
    byObject.ObjectIndex = 0;
    rowFilter.Apply(byObject, dm);
    QCOMPARE(rowFilter.HeaderReads(), 1);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{1, 2, 5}));
    TResultFilter byStuff;
    byStuff.StuffIndex = 0;
    rowFilter.Apply(byStuff, dm);
    QCOMPARE(rowFilter.HeaderReads(), 1);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{1, 2, 3, 6}));
    // Once saved, the formerly unsaved row lies in the file only: it is read again.
    dm.ApplyChanges();
    rowFilter.Apply(byStuff, dm);
    QCOMPARE(Shown(rowFilter, d), (QList<int>{1, 2, 3, 6}));
    dm.CloseProjectDatabase();
}

QTEST_GUILESS_MAIN(TestResultFilter)
#include "tst_resultfilter.moc"
