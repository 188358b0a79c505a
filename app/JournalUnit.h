#pragma once

// "Правка → Журнал изменений": the project's change journal, newest first, read a page
// at a time as the list is scrolled (a journal of a hundred thousand entries shows its
// first rows at once), with the current test's entries alone on request, an export to
// .csv, and a deleted test brought back from its entry.

#include "project/ChangeJournal.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <vector>

class QCheckBox;
class QPushButton;
class QTableView;
class TMainDataModule;
class UserDialogs;

// The entries as a table: the columns of JournalColumnTitles(), a line break in a text
// shown as "¶" (the whole text in the cell's tool tip).
class TJournalModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TJournalModel(TMainDataModule &dataModule, QObject *parent = nullptr);

    // Reads the first page again, of the whole journal or of one test's entries.
    // Throws EDatabaseError.
    void Reload(const TJournalQuery &filter);
    const TJournalEntry &Entry(int row) const { return Entries[std::size_t(row)]; }
    // Every entry the filter gives, also those not read yet. Throws EDatabaseError.
    std::vector<TJournalEntry> AllEntries() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Entries read per page.
    static constexpr int kPage = 200;

private:
    std::vector<TJournalEntry> ReadPage(std::int64_t before) const;

    TMainDataModule &DataModule;
    TJournalQuery Filter;
    std::vector<TJournalEntry> Entries;
    std::vector<QStringList> Texts;
    bool AtEnd = true;
};

class TJournalForm final : public QDialog
{
    Q_OBJECT

public:
    // `saveDirectory`: where the export's dialog starts until a folder was chosen;
    // `projectName` names the file it suggests.
    TJournalForm(TMainDataModule &dataModule, UserDialogs &dialogs, const QString &saveDirectory,
                 const QString &projectName, QWidget *parent = nullptr);

    // The controls, named for tests.
    QTableView *JournalGrid = nullptr;
    QCheckBox *CurrentOnlyCheckBox = nullptr; // "Только текущая запись"
    QPushButton *RestoreButton = nullptr;     // "Восстановить"
    QPushButton *ExportButton = nullptr;      // "Экспорт в .csv…"
    TJournalModel *Model = nullptr;

    // Reads the entries again (after the project changed); false when that failed (the
    // user was told).
    bool Reload();
    void RestoreSelected();
    void ExportCsv();

signals:
    // A test was stored again: the main window shows the project anew.
    void ResultRestored();

private:
    void UpdateButtons();
    void ShowError(const QString &text);

    TMainDataModule &DataModule;
    UserDialogs &Dialogs;
    QString SaveDirectory;
    QString ProjectName;
};
