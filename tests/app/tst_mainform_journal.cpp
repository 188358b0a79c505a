// The change journal in the main window: the reason a deletion asks for, the operator
// in the status bar, the journal's window (the same entries as qel-cli history, one
// test's alone, .csv, a deleted test brought back), and a project made before the
// journal, which keeps none until the user starts it.
#include "app/DBNavigator.h"
#include "app/JournalUnit.h"
#include "app/MainUnit.h"
#include "output/JournalExport.h"
#include "tests/app/AppTestFixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <utility>

namespace {

const QString kOperator = QStringLiteral("Петров Пётр");

std::vector<TJournalEntry> Entries(TMainDataModule &dm)
{
    std::vector<TJournalEntry> all;
    dm.ReadJournal({}, [&all](TJournalEntry &&e) {
        all.push_back(std::move(e));
        return true;
    });
    return all;
}

QStringList ModelRow(const TJournalModel &model, int row)
{
    QStringList texts;
    for (int c = 0; c < model.columnCount(); ++c)
        texts << model.data(model.index(row, c), Qt::ToolTipRole).toString();
    return texts;
}

// The rows of a .csv file as a spreadsheet reads them: ';' between fields, '"' quoting
// (a doubled one inside), line breaks inside quotes kept; read without the writer's code.
QList<QStringList> ReadCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            row << std::exchange(field, QString());
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << std::exchange(field, QString());
            rows << std::exchange(row, QStringList());
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

void DropJournal(const QString &path)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(path))
        qFatal("cannot open %s", qPrintable(path));
    for (const char *sql : {"DROP TRIGGER CHANGE_JOURNAL_RESULTS",
                            "DROP TRIGGER CHANGE_JOURNAL_SYSTEM", "DROP TABLE CHANGE_JOURNAL_NOTE",
                            "DROP TABLE CHANGE_JOURNAL", "DROP GENERATOR CHANGE_JOURNAL_GEN"})
        dm.ExecuteSQL(QString::fromLatin1(sql));
    dm.CloseProjectDatabase();
}

} // namespace

class TestMainFormJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<const TMsrResult *>(); }

    // A deletion asks why and refuses an empty answer; the operator chosen is the one
    // the status bar shows and the journal keeps; the window lists what qel-cli
    // history lists; a deleted test comes back once.
    void deletionReasonOperatorAndWindow()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        const QString path = fx.MakeProject("p.fdb", 3);
        fx.OpenThroughForm(path);
        WaitIdle();
        QVERIFY(f.JournalAction->isEnabled());
        QVERIFY(!f.StartJournalAction->isEnabled());

        fx.Dialogs.textAnswers.enqueue(kOperator);
        f.OperatorActionExecute();
        WaitIdle();
        QCOMPARE(f.StatusPanels[1]->text(), QStringLiteral("Оператор: ") + kOperator);
        QCOMPARE(f.Settings().OperatorName, kOperator);

        f.DataModule().ResultDataSet->SetRecNo(2);
        QToolButton *del = f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete);
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("  \n "));
        del->click();
        QCOMPARE(fx.Dialogs.messageTexts().last(),
                 QStringLiteral("Причина удаления не указана: записи не удалены."));
        del->click(); // cancelled: no answer left
        QCOMPARE(f.DataModule().GetResultCount(), 3);
        QVERIFY(!f.DataModule().IsModified());
        fx.Dialogs.textAnswers.enqueue(QStringLiteral("Повторное испытание;\nприбор сдвинут"));
        del->click();
        QCOMPARE(f.DataModule().GetResultCount(), 2);
        f.SaveProjectActionExecute();

        TJournalForm form(f.DataModule(), fx.Dialogs, fx.PathOf("."), path);
        const auto entries = Entries(f.DataModule());
        QCOMPARE(int(entries.size()), 4); // three added, one deleted
        QCOMPARE(form.Model->rowCount(), 4);
        for (int row = 0; row < 4; ++row)
            QCOMPARE(ModelRow(*form.Model, row),
                     JournalEntryTexts(entries[std::size_t(row)], false));
        const QStringList deleted = ModelRow(*form.Model, 0);
        QCOMPARE(deleted[1], kOperator);
        QCOMPARE(deleted[2], QStringLiteral("Удалено"));
        QCOMPARE(deleted[6], QStringLiteral("Повторное испытание;\nприбор сдвинут"));
        QCOMPARE(form.Model->data(form.Model->index(0, 6)).toString(),
                 QStringLiteral("Повторное испытание; ¶ прибор сдвинут"));

        // One test's entries: the current one's (number 1: added only).
        f.DataModule().ResultDataSet->SetRecNo(1);
        form.CurrentOnlyCheckBox->setChecked(true);
        QCOMPARE(form.Model->rowCount(), 1);
        QCOMPARE(ModelRow(*form.Model, 0)[2], QStringLiteral("Добавлено"));
        form.CurrentOnlyCheckBox->setChecked(false);
        QCOMPARE(form.Model->rowCount(), 4);

        // .csv: the series table's conventions.
        const QString csv = fx.PathOf("journal.csv");
        fx.Dialogs.fileAnswers.enqueue(csv);
        form.ExportCsv();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"
                                 "Когда;Кто;Действие;Испытание;Было;Стало;Причина\r\n"));
        QVERIFY(bytes.contains("\"Повторное испытание;\nприбор сдвинут\""));
        const QList<QStringList> rows = ReadCsv(bytes);
        QCOMPARE(rows.size(), form.Model->rowCount() + 1);
        QCOMPARE(rows[0], JournalColumnTitles());
        for (int row = 0; row < form.Model->rowCount(); ++row)
            QCOMPARE(rows[row + 1], ModelRow(*form.Model, row));

        // Brought back: the same test, current, and journaled; a second time changes
        // nothing.
        QVERIFY(!form.RestoreButton->isEnabled());
        form.JournalGrid->setCurrentIndex(form.Model->index(0, 0));
        QVERIFY(form.RestoreButton->isEnabled());
        form.RestoreButton->click();
        QCOMPARE(f.DataModule().GetResultCount(), 3);
        QCOMPARE(f.DataModule().ResultDataSet->FieldValue(rfMeasureNumber).toInt(), 2);
        QCOMPARE(ModelRow(*form.Model, 0)[2], QStringLiteral("Восстановлено"));
        form.JournalGrid->setCurrentIndex(form.Model->index(1, 0));
        const int before = int(fx.Dialogs.messages.size());
        form.RestoreButton->click();
        QCOMPARE(int(fx.Dialogs.messages.size()), before + 1);
        QVERIFY(fx.Dialogs.messages.last().text.contains(QStringLiteral("уже есть в проекте")));
        QCOMPARE(f.DataModule().GetResultCount(), 3);
        QCOMPARE(form.Model->rowCount(), 5);
        const auto shown = Entries(f.DataModule());

        // qel-cli history lists the same entries (the project closed: one program holds
        // a local file at a time).
        f.CloseProjectActionExecute();
        QProcess cli;
        cli.start(QStringLiteral(QEL_CLI_PATH), {QStringLiteral("history"), path});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.last().isEmpty())
            lines.removeLast();
        QCOMPARE(lines.size(), int(shown.size()) + 1);
        for (std::size_t i = 0; i < shown.size(); ++i)
            QCOMPARE(lines[int(i) + 1], JournalTsvLine(JournalEntryTexts(shown[i], false)));
    }

    // A project made before the journal: said in the status bar, deletions ask nothing,
    // and nothing is added to it until the user starts the journal (asked first).
    void olderProjectKeepsNoJournalUntilStarted()
    {
        TAppFixture fx;
        TMainForm &f = *fx.Form;
        const QString path = fx.MakeProject("old.fdb", 2);
        DropJournal(path);
        fx.OpenThroughForm(path);
        WaitIdle();
        QCOMPARE(f.StatusPanels[1]->text(), QStringLiteral("Журнал изменений не ведётся"));
        QVERIFY(!f.JournalAction->isEnabled());
        QVERIFY(f.StartJournalAction->isEnabled());
        f.ResultDBNavigator->ButtonAt(TDBNavigator::Delete)->click();
        QVERIFY(fx.Dialogs.textQuestions.isEmpty());
        QCOMPARE(f.DataModule().GetResultCount(), 1);

        fx.Dialogs.messageAnswers.enqueue(QMessageBox::No);
        f.StartJournalActionExecute();
        QVERIFY(fx.Dialogs.messages.last().text.contains(
            QStringLiteral("Таблицы испытаний и описания останутся такими, как есть")));
        QVERIFY(!f.DataModule().HasJournal());
        fx.Dialogs.messageAnswers.enqueue(QMessageBox::Yes);
        f.StartJournalActionExecute();
        WaitIdle();
        QVERIFY(f.DataModule().HasJournal());
        QVERIFY(f.JournalAction->isEnabled());
        QVERIFY(f.StatusPanels[1]->text().startsWith(QStringLiteral("Оператор: ")));
        // The deletion made before is saved now, and journaled with no reason asked then.
        f.SaveProjectActionExecute();
        const auto entries = Entries(f.DataModule());
        QCOMPARE(int(entries.size()), 2);
        QCOMPARE(entries[0].Action, TJournalAction::Deleted);
        QCOMPARE(entries[1].Action, TJournalAction::Started);
    }
};

QTEST_MAIN(TestMainFormJournal)
#include "tst_mainform_journal.moc"
