/*
 * Builds the journal window over a demo project given a short history: two edits of one result's
 * comment, a project description, and a deleted result with its reason. Each change is committed
 * with ApplyChanges. The journal context is set first, before any change is made.
 */
#include "app/screenshots/JournalShots.h"

#include "app/JournalUnit.h"
#include "project/MainDataModuleUnit.h"

#include <QDir>
#include <QTableView>

namespace {

// Five tests added, a comment written and corrected, the description set, a test
// deleted with its reason: what a laboratory's journal holds after a morning.
QWidget *JournalWindow(TShotContext &c)
{
    TMainDataModule &dm = *c.DataModule;
    dm.SetJournalContext(QStringLiteral("Иванова Ирина Петровна"), QStringLiteral("qel 1.0"));
    const QString path = MakeDemoProject(dm, c.ProgramDirectory, 5);
    dm.OpenProjectDatabase(path);
    const auto comment = [&dm](int row, const QString &text) {
        // SetRecNo counts from 1, so the lambda's zero-based row 1 is the second result.
        dm.ResultDataSet->SetRecNo(row + 1);
        dm.ResultDataSet->Edit();
        dm.ResultDataSet->SetFieldValue(rfMeasureComment, text);
        dm.ResultDataSet->Post();
        dm.ApplyChanges();
    };
    comment(1, QStringLiteral("Стена, ось 2"));
    comment(1, QStringLiteral("Стена резервуара, ось 2, отметка +1.200"));
    dm.DescriptionDataSet->Edit();
    dm.DescriptionDataSet->SetFieldValue(dfProjectDescription,
                                         QStringLiteral("Резервуар чистой воды, корпус 2"));
    dm.DescriptionDataSet->Post();
    dm.ApplyChanges();
    // Record 4 is the fourth result, zero-based row 3.
    dm.ResultDataSet->SetRecNo(4);
    dm.DeleteResult(QStringLiteral("Прибор установлен на шов; испытание повторено"));
    dm.ApplyChanges();
    auto *form = new TJournalForm(dm, *c.Dialogs, c.ProgramDirectory, path);
    // Selects the first journal row so the picture shows a current row.
    form->JournalGrid->setCurrentIndex(form->Model->index(0, 0));
    return form;
}

} // namespace

std::vector<TShot> JournalShots()
{
    return {{QStringLiteral("journal"), JournalWindow}};
}
