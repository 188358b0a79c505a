// The change journal of a local project: one entry for each change with who, when,
// the values before and after and the reason; nothing for a save that stores nothing
// new or fails; other writers journaled too; a deleted test restored byte for byte; a
// project made before the journal unchanged until the journal is started.
#include "project/ChangeJournal.h"
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using namespace testutil;

namespace {

const QString kOperator = QStringLiteral("Иванова Ирина Петровна");
const QString kProgram = QStringLiteral("qel-test 1.0");

TDateTime Day(int i)
{
    return MakeDateTime(2026, 3, 1 + i % 28, 10, i % 60, 0);
}

std::vector<TJournalEntry> Entries(TMainDataModule &dm, TJournalQuery query = {})
{
    std::vector<TJournalEntry> entries;
    dm.ReadJournal(query, [&entries](TJournalEntry &&e) {
        entries.push_back(std::move(e));
        return true;
    });
    return entries;
}

void SetComment(TMainDataModule &dm, int row, const QString &text)
{
    dm.ResultDataSet->SetRecNo(row + 1);
    dm.ResultDataSet->Edit();
    dm.ResultDataSet->SetFieldValue(rfMeasureComment, text);
    dm.ResultDataSet->Post();
}

} // namespace

class TestChangeJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;
    TEmptyProjects Projects{Dir};

    std::unique_ptr<TMainDataModule> Open(const QString &path)
    {
        auto dm = std::make_unique<TMainDataModule>();
        dm->SetJournalContext(kOperator, kProgram);
        if (!dm->OpenProjectDatabase(path))
            qWarning("open: %s", qPrintable(dm->LastError()));
        return dm;
    }

private slots:
    // Every action of this program gives exactly one entry with its who, when, values
    // and reason, under the C and the Russian locale alike; a save that changes nothing
    // gives none; the deleted test comes back byte for byte, once.
    void eachActionOneEntry_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::newRow("C") << QByteArray("C");
        QTest::newRow("ru_RU.UTF-8") << QByteArray("ru_RU.UTF-8");
    }
    void eachActionOneEntry()
    {
        QFETCH(QByteArray, locale);
        const TLocaleScope scope(locale);
        QVERIFY(scope.Ok);
        const QString path = Projects.Next();
        auto dm = Open(path);
        QVERIFY(dm->IsProjectOpen());
        QVERIFY(dm->HasJournal());

        const double before = QDateTime::currentDateTime().toMSecsSinceEpoch();
        for (int i = 0; i < 2; ++i) {
            TMsrResult r = MakeResult(Day(i), i + 1, 300);
            QCOMPARE(dm->AddResult(r), arAdded);
        }
        dm->ApplyChanges();
        auto entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 2);
        for (const TJournalEntry &e : entries) {
            QCOMPARE(e.Action, TJournalAction::Added);
            QCOMPARE(e.Operator, kOperator);
            QCOMPARE(e.Program, kProgram);
            QCOMPARE(e.Login, QStringLiteral("SYSDBA"));
            QCOMPARE(e.UtcOffset.toInt(), QDateTime::currentDateTime().offsetFromUtc() / 60);
            const double at = DateTimeToQDateTime(e.ChangedAt).toMSecsSinceEpoch() -
                              qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
            QVERIFY2(at >= before - 2000 && at <= before + 60000,
                     qPrintable(QString::number(at - before)));
        }
        QCOMPARE(entries[0].TestNumber.toInt(), 2); // newest first
        QCOMPARE(entries[1].TestDate.toDouble(), Day(0));

        // A comment: its old and new text, nothing else; saving again adds nothing.
        SetComment(*dm, 0, QStringLiteral("Трещина\r\nу края"));
        dm->ApplyChanges();
        SetComment(*dm, 0, QStringLiteral("Трещина\r\nу края"));
        dm->ApplyChanges();
        entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 3);
        QCOMPARE(entries[0].Action, TJournalAction::Changed);
        QCOMPARE(entries[0].ChangedFields, QStringList{QStringLiteral("MEASURE_COMMENT")});
        QVERIFY(!entries[0].Old.Text.isValid());
        QCOMPARE(entries[0].New.Text.toString(), QStringLiteral("Трещина\r\nу края"));
        const QStringList texts = JournalEntryTexts(entries[0], false);
        QCOMPARE(texts.size(), JournalColumnTitles().size());
        QCOMPARE(texts[1], kOperator);
        QCOMPARE(texts[2], QStringLiteral("Изменено"));
        QCOMPARE(texts[3], QStringLiteral("01.03.2026 10:00:00, № 1"));
        QCOMPARE(texts[5], QStringLiteral("Трещина\r\nу края"));

        // The description.
        dm->DescriptionDataSet->Edit();
        dm->DescriptionDataSet->SetFieldValue(dfProjectDescription, QStringLiteral("Мост"));
        dm->DescriptionDataSet->Post();
        dm->ApplyChanges();
        entries = Entries(*dm);
        QCOMPARE(entries[0].Action, TJournalAction::Description);
        QCOMPARE(entries[0].New.Text.toString(), QStringLiteral("Мост"));

        // A deletion keeps the whole row and its reason (a long one: read as a blob).
        dm->ResultDataSet->SetRecNo(1);
        const QByteArray image = dm->ResultImage(0);
        const QString reason = QStringLiteral("Ошибка оператора; ") + QString(3000, QChar(u'ж'));
        dm->DeleteResult(reason);
        dm->ApplyChanges();
        QCOMPARE(dm->GetResultCount(), 1);
        entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 5);
        const TJournalEntry deleted = entries[0];
        QCOMPARE(deleted.Action, TJournalAction::Deleted);
        QCOMPARE(deleted.Reason, reason);
        QCOMPARE(deleted.Old.Text.toString(), QStringLiteral("Трещина\r\nу края"));
        QCOMPARE(deleted.Old.DataSize, qint64(image.size()));
        QCOMPARE(deleted.Old.Number.toInt(), 1);

        // Restored: the same row, byte for byte, under its old key; journaled once.
        QCOMPARE(dm->RestoreFromJournal(deleted), TRestoreOutcome::Restored);
        QCOMPARE(dm->GetResultCount(), 2);
        const int row = dm->ResultDataSet->RecNo() - 1;
        QCOMPARE(dm->ResultDataSet->Value(row, rfMeasureNumber).toInt(), 1);
        QCOMPARE(dm->ResultDataSet->Value(row, rfMeasureResultTablePk), deleted.ResultKey);
        QCOMPARE(dm->ResultImage(row), image);
        QCOMPARE(dm->ResultDataSet->Value(row, rfMeasureComment).toString(),
                 QStringLiteral("Трещина\r\nу края"));
        QCOMPARE(RawScalar(path, QStringLiteral("SELECT COUNT(*) FROM MEASURE_RESULT_TABLE WHERE "
                                                "MEASURE_TIME = MEASURE_DATE")),
                 2);
        entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 6);
        QCOMPARE(entries[0].Action, TJournalAction::Restored);
        QCOMPARE(entries[0].RestoredFrom.toLongLong(), deleted.Id);
        // The test is there again: a second restore says so and changes nothing.
        QCOMPARE(dm->RestoreFromJournal(deleted), TRestoreOutcome::TestInProject);
        QCOMPARE(int(Entries(*dm).size()), 6);
        QCOMPARE(dm->GetResultCount(), 2);

        // One test's entries only, newest first, and in pages.
        TJournalQuery one;
        one.OneTest = true;
        one.TestDate = Day(0);
        one.TestNumber = 1;
        const auto own = Entries(*dm, one);
        QCOMPARE(int(own.size()), 4); // added, changed, deleted, restored
        TJournalQuery page;
        page.Limit = 2;
        page.Before = entries[1].Id;
        const auto older = Entries(*dm, page);
        QCOMPARE(int(older.size()), 2);
        QCOMPARE(older[0].Id, entries[2].Id);
        dm->CloseProjectDatabase();
    }

    // A save that fails leaves no entry for what it did not store; a cancelled change
    // none at all.
    void failedOrCancelledChangesLeaveNoEntry()
    {
        const QString path = Projects.Next();
        RawExecute(path, {QStringLiteral("CREATE EXCEPTION NO_THIRTEEN 'no 13'"),
                          QStringLiteral("CREATE TRIGGER REFUSE_13 FOR MEASURE_RESULT_TABLE "
                                         "ACTIVE BEFORE INSERT POSITION 5 AS BEGIN IF "
                                         "(NEW.MEASURE_NUMBER = 13) THEN EXCEPTION NO_THIRTEEN; "
                                         "END")});
        auto dm = Open(path);
        for (int n : {12, 13, 14}) {
            TMsrResult r = MakeResult(Day(n), n);
            dm->AddResult(r);
        }
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm->ApplyChanges());
        const auto entries = Entries(*dm);
        const qint64 stored = RawScalar(path, "SELECT COUNT(*) FROM MEASURE_RESULT_TABLE");
        QCOMPARE(qint64(entries.size()), stored);
        for (const TJournalEntry &e : entries)
            QVERIFY(e.TestNumber.toInt() != 13);

        dm->CancelChanges();
        dm->DeleteAllResults(QStringLiteral("всё"));
        dm->CancelChanges();
        dm->ApplyChanges();
        QCOMPARE(qint64(Entries(*dm).size()), stored);
        dm->CloseProjectDatabase();
    }

    // Another program with the instrument's own statements: its changes succeed and are
    // journaled as another program's (a local file cannot say who it was).
    void otherWritersAreJournaled()
    {
        const QString path = Projects.Next();
        RawExecute(path,
                   {QStringLiteral("INSERT INTO MEASURE_RESULT_TABLE (MEASURE_RESULT_TABLE_PK, "
                                   "MEASURE_DATE, MEASURE_TIME, MEASURE_NUMBER, MEASURE_DATA, "
                                   "MEASURE_COMMENT) VALUES (7, '2026-03-05 10:00:00', "
                                   "'2026-03-05 10:00:00', 5, x'0102', NULL)"),
                    // The update of every column to what it holds: no entry.
                    QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_RESULT_TABLE_PK = 7, "
                                   "MEASURE_DATE = '2026-03-05 10:00:00', MEASURE_TIME = "
                                   "'2026-03-05 10:00:00', MEASURE_NUMBER = 5, MEASURE_DATA = "
                                   "x'0102', MEASURE_COMMENT = NULL WHERE "
                                   "MEASURE_RESULT_TABLE_PK = 7"),
                    QStringLiteral("UPDATE MEASURE_RESULT_TABLE SET MEASURE_NUMBER = 6, "
                                   "MEASURE_DATA = x'010203' WHERE MEASURE_RESULT_TABLE_PK = 7"),
                    QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE "
                                   "MEASURE_RESULT_TABLE_PK = 7")});
        auto dm = Open(path);
        const auto entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 3);
        QCOMPARE(entries[2].Action, TJournalAction::Added);
        QCOMPARE(entries[1].Action, TJournalAction::Changed);
        QCOMPARE(entries[1].ChangedFields,
                 (QStringList{QStringLiteral("MEASURE_NUMBER"), QStringLiteral("MEASURE_DATA")}));
        QCOMPARE(entries[1].Old.Number.toInt(), 5);
        QCOMPARE(entries[1].New.Number.toInt(), 6);
        QCOMPARE(entries[1].New.DataSize, 3);
        QCOMPARE(entries[0].Action, TJournalAction::Deleted);
        QCOMPARE(entries[0].Old.DataSize, 3);
        for (const TJournalEntry &e : entries) {
            QVERIFY(e.Program.isEmpty());
            QVERIFY(!e.UtcOffset.isValid());
            QCOMPARE(JournalEntryTexts(e, false)[1], QStringLiteral("другая программа"));
        }
        QCOMPARE(JournalEntryTexts(entries[1], false)[4],
                 QStringLiteral("№: 5; измерение: 2 байт"));
        dm->CloseProjectDatabase();
    }

    // A project made before the journal opens and saves as it did, without a journal;
    // the journal starts only where no other connection has the project open, and then
    // every change is journaled, whoever makes it.
    void olderProjectUntilStarted()
    {
        const QString path = Projects.Next();
        DropJournal(path);
        auto dm = Open(path);
        QVERIFY(dm->IsProjectOpen());
        QVERIFY(!dm->HasJournal());
        TMsrResult r = MakeResult(Day(1), 1);
        dm->AddResult(r);
        dm->ApplyChanges();
        dm->DeleteResult(QStringLiteral("причина"));
        dm->ApplyChanges();
        QCOMPARE(RawScalar(path, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME "
                                 "STARTING WITH 'CHANGE_JOURNAL'"),
                 0);
        QCOMPARE(int(Entries(*dm).size()), 0);

        TMsrResult again = MakeResult(Day(2), 2);
        dm->AddResult(again);
        dm->ApplyChanges();
        auto other = Open(path); // another workstation
        QVERIFY(other->IsProjectOpen());
        SetComment(*other, 0, QStringLiteral("до"));
        other->ApplyChanges();

        // Not while another connection has it open (its statements would pass the
        // triggers by); the refused start leaves the project as it was.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm->StartJournal());
        QVERIFY(!dm->HasJournal());
        QCOMPARE(RawScalar(path, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME "
                                 "STARTING WITH 'CHANGE_JOURNAL'"),
                 0);
        other->CloseProjectDatabase();
        dm->StartJournal();
        QVERIFY(dm->HasJournal());
        QVERIFY(other->OpenProjectDatabase(path));
        QVERIFY(other->HasJournal());
        auto entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries[0].Action, TJournalAction::Started);
        QCOMPARE(entries[0].Operator, kOperator);

        SetComment(*other, 0, QStringLiteral("после"));
        other->ApplyChanges();
        dm->RefreshProject(); // the other connection's comments
        dm->DeleteResult(QStringLiteral("повтор"));
        dm->ApplyChanges();
        entries = Entries(*dm);
        QCOMPARE(int(entries.size()), 3);
        QCOMPARE(entries[1].Action, TJournalAction::Changed);
        QCOMPARE(entries[1].New.Text.toString(), QStringLiteral("после"));
        QCOMPARE(entries[0].Action, TJournalAction::Deleted);
        QCOMPARE(entries[0].Reason, QStringLiteral("повтор"));
        other->CloseProjectDatabase();
        dm->CloseProjectDatabase();
    }
};

QTEST_GUILESS_MAIN(TestChangeJournal)
#include "tst_changejournal.moc"
