// The data set's notifications keep an item model over it consistent through every
// kind of change, suspended or not.
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

// The smallest model a list can sit on; it mirrors the row count it has announced so
// that a missing or unbalanced notification shows as a mismatch.
class TListModel : public QAbstractTableModel
{
public:
    // Each data set notification is wired to the matching begin or end call of the model. Rows
    // changes only in the handlers that run after a change, so between the "about to" signal and
    // its partner the model still reports the old count, as QAbstractItemModel expects.
    explicit TListModel(TCachedDataSet *d) : DataSet(d)
    {
        connect(d, &TCachedDataSet::RowsAboutToBeReset, this, [this] {
            // Faults are collected instead of thrown, so one run reports every imbalance at the
            // end in Faults. A second start before an end would be two begins without an end.
            Check(!InReset, "nested reset");
            InReset = true;
            beginResetModel();
        });
        connect(d, &TCachedDataSet::RowsReset, this, [this] {
            Check(InReset, "reset without its start");
            InReset = false;
            // A reset may change any number of rows at once, so the count is read back from the
            // data set rather than stepped.
            Rows = DataSet->RecordCount();
            endResetModel();
        });
        connect(d, &TCachedDataSet::RowAboutToBeInserted, this, [this](int row) {
            Check(!InReset, "insert inside a reset");
            // Rows come and go one at a time in a flat table, hence the invalid parent and a first
            // row equal to the last.
            beginInsertRows({}, row, row);
        });
        connect(d, &TCachedDataSet::RowInserted, this, [this](int) {
            ++Rows;
            endInsertRows();
            // Example: with 2 rows announced and a third inserted, ++Rows gives 3, which must
            // equal RecordCount() after the insert.
            Check(Rows == DataSet->RecordCount(), "count after insert");
        });
        connect(d, &TCachedDataSet::RowAboutToBeRemoved, this, [this](int row) {
            Check(!InReset, "remove inside a reset");
            beginRemoveRows({}, row, row);
        });
        connect(d, &TCachedDataSet::RowRemoved, this, [this](int) {
            --Rows;
            endRemoveRows();
            Check(Rows == DataSet->RecordCount(), "count after remove");
        });
        connect(d, &TCachedDataSet::RowChanged, this, [this](int row) {
            Check(!InReset, "change inside a reset");
            // A changed row must lie within the rows the model has announced, not merely within
            // the data set.
            Check(row >= 0 && row < Rows, "changed row out of range");
        });
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The model is flat: a valid parent has no children, which QAbstractItemModelTester
        // checks.
        return parent.isValid() ? 0 : Rows;
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Rows the model still announces but the data set no longer holds give an empty value
        // instead of reaching DisplayText.
        if (role != Qt::DisplayRole || index.row() >= DataSet->RecordCount())
            return {};
        return DataSet->DisplayText(index.row(), index.column());
    }
    void Check(bool ok, const char *what)
    {
        if (!ok)
            Faults << what;
    }
    // Settled holds only when no reset is open and the announced count matches the data set.
    bool Settled() const { return !InReset && Rows == DataSet->RecordCount(); }

    TCachedDataSet *DataSet;
    int Rows = 0;
    bool InReset = false;
    QStringList Faults;
};

} // namespace

class TestDataSetSignals : public QObject
{
    Q_OBJECT

private slots:
    void modelStaysConsistent();
};

void TestDataSetSignals::modelStaysConsistent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("signals.fdb");
    TMainDataModule dm;
    QVERIFY(dm.CreateProjectDatabase(path));
    // The model and tester are attached before the project opens, so the reset that opening causes
    // also passes through them.
    TListModel model(dm.ResultDataSet);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(dm.OpenProjectDatabase(path));
    QVERIFY(model.Settled());

    auto add = [&dm](int minute, int number) {
        TMsrResult r = MakeResult(MakeDateTime(2024, 5, 1, 10, minute, 0), number);
        return dm.AddResult(r);
    };
    // Live changes, one by one.
    add(5, 1);
    // Minute 1 is earlier than minute 5, so SortResults has two rows to reorder.
    add(1, 2);
    QVERIFY(model.Settled());
    dm.SortResults();
    dm.ResultDataSet->Edit();
    dm.ResultDataSet->SetFieldValue(rfMeasureComment, QString("x"));
    dm.PostEdits();
    dm.ApplyChanges();
    QVERIFY(model.Settled());
    // Delete removes the current row, and CancelChanges brings it back. Each of these must arrive
    // as a balanced remove or reset.
    dm.ResultDataSet->Delete();
    QVERIFY(model.Settled());
    dm.CancelChanges();
    QVERIFY(model.Settled());

    // Bulk changes under suspension: one reset at the end.
    TDataControlsBlocker blocker(dm);
    for (int i = 0; i < 5; ++i)
        add(20 + i, 10 + i);
    dm.ResultDataSet->First();
    dm.ResultDataSet->Edit();
    dm.ResultDataSet->SetFieldValue(rfMeasureComment, QString("y"));
    dm.ResultDataSet->Post();
    dm.SortResults();
    dm.ResultDataSet->Last();
    // While the blocker holds, the model sits inside one open reset, and the inserts, edit and
    // sort are folded into it.
    QVERIFY(model.InReset);
    blocker.Unblock();
    QVERIFY(model.Settled());
    // 2 rows from before plus the 5 added under the blocker.
    QCOMPARE(model.rowCount(), 7);

    dm.DeleteAllResults();
    QVERIFY(model.Settled());
    dm.CancelChanges();
    QVERIFY(model.Settled());
    dm.ApplyChanges();
    dm.CloseProjectDatabase();
    QVERIFY(model.Settled());
    QCOMPARE(model.rowCount(), 0);
    // An empty Faults list means no handler saw an unbalanced or out-of-range notification during
    // the whole run.
    QCOMPARE(model.Faults, QStringList());
}

QTEST_GUILESS_MAIN(TestDataSetSignals)
#include "tst_datasetsignals.moc"
