// Adding a download to a real project file: order, duplicates, the current row, the
// notification, and what a database error part-way leaves behind.
#include "app/import/ImportUnit.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QDate>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

TDateTime At(int day, int hour, int minute)
{
    const double date = double(QDate(1899, 12, 30).daysTo(QDate(2026, 3, day)));
    return date + double((hour * 3600 + minute * 60) * 1000) / 86400000.0;
}

TMsrResult Result(TDateTime when, int number)
{
    const float samples[] = {20.0f, 20.5f, 21.0f, float(number)};
    return TSyntheticResult(when, number)
        .Rate(10)
        .Scale(0.01)
        .Samples(4, [&samples](std::uint32_t i) { return samples[i]; });
}

// Twelve results in the instrument's order (by number; the clock was set back once,
// and two tests share a date-time).
TArrayOfMsrResult Download12()
{
    TArrayOfMsrResult all;
    const TDateTime times[12] = {At(10, 9, 40), At(10, 9, 58),  At(10, 10, 21), At(10, 11, 5),
                                 At(9, 16, 0),  At(11, 10, 12), At(11, 10, 12), At(11, 14, 3),
                                 At(12, 9, 15), At(12, 9, 37),  At(13, 11, 50), At(13, 12, 18)};
    for (int i = 0; i < 12; ++i)
        all.push_back(Result(times[i], i + 1));
    return all;
}

struct Row
{
    TDateTime when;
    int number;
    bool operator==(const Row &) const = default;
};

QList<Row> Rows(const TMainDataModule &dm)
{
    QList<Row> rows;
    const TCachedDataSet &ds = *dm.ResultDataSet;
    for (int i = 0; i < ds.RecordCount(); ++i)
        rows.append({ds.Value(i, rfMeasureDate).toDouble(), ds.Value(i, rfMeasureNumber).toInt()});
    return rows;
}

bool InListOrder(const QList<Row> &rows)
{
    return std::is_sorted(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.when < b.when || (a.when == b.when && a.number < b.number);
    });
}

} // namespace

class TestImportUnit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TMainDataModule> m_dm;

    // A project holding results 2, 5, 7, 9 and 12 of the download, saved.
    void OpenProjectWithFive()
    {
        const QString path =
            m_dir.filePath(QStringLiteral("%1-%2.fdb")
                               .arg(QTest::currentTestFunction(),
                                    QString::fromUtf8(QTest::currentDataTag()).replace(' ', '-')));
        m_dm = std::make_unique<TMainDataModule>();
        QVERIFY(m_dm->CreateProjectDatabase(path));
        QVERIFY(m_dm->OpenProjectDatabase(path));
        TArrayOfMsrResult all = Download12();
        for (int number : {2, 5, 7, 9, 12})
            QCOMPARE(m_dm->AddResult(all[std::size_t(number - 1)]), arAdded);
        m_dm->SortResults();
        m_dm->ApplyChanges();
        m_dm->ResultDataSet->First();
    }

private slots:
    void cleanup() { m_dm.reset(); }

    void addsOnlyNewResults()
    {
        OpenProjectWithFive();
        QSignalSpy changed(m_dm.get(), &TMainDataModule::OnResultChanged);
        int currentWhenNotified = -1;
        connect(m_dm.get(), &TMainDataModule::OnResultChanged, this, [&] {
            QVERIFY(m_dm->ControlsEnabled());
            currentWhenNotified = m_dm->ResultDataSet->CurrentRow();
        });

        TArrayOfMsrResult download = Download12();
        QCOMPARE(ImportResults(*m_dm, download), 7);
        QCOMPARE(m_dm->GetResultCount(), 12);
        QVERIFY(InListOrder(Rows(*m_dm)));
        QCOMPARE(m_dm->ResultDataSet->CurrentRow(), 11);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(currentWhenNotified, 11);
        QVERIFY(m_dm->ControlsEnabled());
        QVERIFY(m_dm->IsModified()); // new rows wait for the user to save
        // Rows that were added gave up their samples; those already held kept them.
        QVERIFY(download[0].Samples.empty());
        QCOMPARE(download[1].Samples.size(), std::size_t(4));

        // The same download again adds nothing, and still shows the newest result.
        m_dm->ResultDataSet->First();
        changed.clear();
        TArrayOfMsrResult again = Download12();
        QCOMPARE(ImportResults(*m_dm, again), 0);
        QCOMPARE(m_dm->GetResultCount(), 12);
        QCOMPARE(m_dm->ResultDataSet->CurrentRow(), 11);
        QCOMPARE(changed.size(), 1);
    }

    void sameDateTimeAndNumberTwiceAddsOne()
    {
        OpenProjectWithFive();
        TArrayOfMsrResult download = {Result(At(20, 8, 0), 40), Result(At(20, 8, 0), 40),
                                      Result(At(20, 8, 0), 41)};
        QCOMPARE(ImportResults(*m_dm, download), 2);
        QCOMPARE(m_dm->GetResultCount(), 7);
        const QList<Row> rows = Rows(*m_dm);
        QCOMPARE(rows.mid(5), (QList<Row>{{rows[5].when, 40}, {rows[5].when, 41}}));
    }

    void emptyDownloadLeavesProjectAlone()
    {
        OpenProjectWithFive();
        m_dm->ResultDataSet->SetRecNo(3);
        QSignalSpy changed(m_dm.get(), &TMainDataModule::OnResultChanged);
        TArrayOfMsrResult none;
        QCOMPARE(ImportResults(*m_dm, none), 0);
        QCOMPARE(m_dm->ResultDataSet->RecNo(), 3);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!m_dm->IsModified());
    }

    // The database refuses a new row part-way: the rows added before it stay as
    // unsaved rows (sorted in, the newest current), the refused row leaves nothing
    // behind, the controls are live, the error reaches the caller, and "Сохранить"
    // is enabled exactly when something was added. A later download adds the rest.
    void databaseErrorKeepsTheRowsBefore_data()
    {
        QTest::addColumn<int>("failingPost");
        QTest::addColumn<int>("addedBefore");
        QTest::newRow("third new row") << 3 << 2;
        QTest::newRow("first new row") << 1 << 0;
    }
    void databaseErrorKeepsTheRowsBefore()
    {
        QFETCH(int, failingPost);
        QFETCH(int, addedBefore);
        OpenProjectWithFive();
        m_dm->ResultDataSet->SetRecNo(2);
        const QList<Row> before = Rows(*m_dm);

        int posts = 0;
        auto failing = connect(m_dm->ResultDataSet, &TCachedDataSet::UpdateRecord, this, [&] {
            if (++posts == failingPost)
                throw EDatabaseError(QStringLiteral("disk full"));
        });
        QSignalSpy changed(m_dm.get(), &TMainDataModule::OnResultChanged);
        TArrayOfMsrResult download = Download12();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ImportResults(*m_dm, download));
        disconnect(failing);

        const QList<Row> after = Rows(*m_dm);
        QCOMPARE(after.size(), before.size() + addedBefore);
        QVERIFY(InListOrder(after));
        for (const Row &row : before)
            QVERIFY(after.contains(row));
        QCOMPARE(m_dm->ResultDataSet->State(), TDataSetState::Browse);
        QVERIFY(m_dm->ControlsEnabled());
        QCOMPARE(m_dm->IsModified(), addedBefore > 0);
        if (addedBefore > 0) {
            QCOMPARE(m_dm->ResultDataSet->CurrentRow(), int(after.size()) - 1);
            QCOMPARE(changed.size(), 1);
        } else {
            QCOMPARE(m_dm->ResultDataSet->RecNo(), 2);
            QCOMPARE(changed.size(), 0);
        }

        // Nothing is left half-done: the next download adds the rest, and saving
        // writes all seven.
        TArrayOfMsrResult retry = Download12();
        QCOMPARE(ImportResults(*m_dm, retry), 7 - addedBefore);
        m_dm->ApplyChanges();
        QVERIFY(!m_dm->IsModified());
        QCOMPARE(m_dm->GetResultCount(), 12);
    }

    // Rows added and deleted again before saving leave nothing to save.
    void deletingTheNewRowsLeavesNothingToSave()
    {
        OpenProjectWithFive();
        TArrayOfMsrResult download = {Result(At(20, 8, 0), 40)};
        QCOMPARE(ImportResults(*m_dm, download), 1);
        QVERIFY(m_dm->IsModified());
        m_dm->ResultDataSet->Last();
        m_dm->ResultDataSet->Delete();
        QCOMPARE(m_dm->GetResultCount(), 5);
        QVERIFY(!m_dm->IsModified());
        // Deleting a saved row is a change.
        m_dm->ResultDataSet->First();
        m_dm->ResultDataSet->Delete();
        QVERIFY(m_dm->IsModified());
    }

    void statusText_data()
    {
        QTest::addColumn<quint32>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong instrument") << 0x70000001u << QStringLiteral("Ошибка связи 70000001");
        QTest::newRow("not ended") << 0xFFFFFFFFu << QStringLiteral("Ошибка связи FFFFFFFF");
        QTest::newRow("small, zero-padded, upper case")
            << 0x6000000Au << QStringLiteral("Ошибка связи 6000000A");
    }

    void statusText()
    {
        QFETCH(quint32, status);
        QFETCH(QString, text);
        QCOMPARE(DownloadErrorText(status), text);
    }
};

QTEST_MAIN(TestImportUnit)
#include "tst_ImportUnit.moc"
