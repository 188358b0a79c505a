/*
 * A dialog that lists the project's change journal. It can restore a deleted test from it or
 * export the whole filtered journal to CSV. TJournalModel reads the journal through the data
 * module in pages of kPage entries, and each later page is keyed by the Id of the last entry held.
 * It keeps each entry's display texts beside it, and Qt's fetchMore asks for further pages as the
 * view scrolls. TJournalForm builds the filter from the check box and the current result row,
 * reloads the model, and enables Restore and Export from the selection and the row count.
 */
#include "app/JournalUnit.h"

#include "app/AppConstants.h"
#include "output/JournalExport.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

// ---------------------------------------------------------------- the model

TJournalModel::TJournalModel(TMainDataModule &dataModule, QObject *parent)
    : QAbstractTableModel(parent), DataModule(dataModule)
{}

std::vector<TJournalEntry> TJournalModel::ReadPage(std::int64_t before) const
{
    // A copy, so the stored Filter keeps no page bounds. Reload passes 0 for Before; fetchMore
    // passes the Id of the last entry held.
    TJournalQuery query = Filter;
    query.Before = before;
    query.Limit = kPage;
    std::vector<TJournalEntry> page;
    DataModule.ReadJournal(query, [&page](TJournalEntry &&e) {
        page.push_back(std::move(e));
        return true;
    });
    return page;
}

void TJournalModel::Reload(const TJournalQuery &filter)
{
    // Read first: a failure leaves the table as it was.
    const TJournalQuery former = Filter;
    // Set before reading because ReadPage reads Filter. It is put back on any exception, so Filter
    // always matches the rows shown.
    Filter = filter;
    std::vector<TJournalEntry> page;
    try {
        page = ReadPage(0);
    } catch (...) {
        Filter = former;
        throw;
    }
    beginResetModel();
    Entries.clear();
    Texts.clear();
    // A short page means nothing is left. A page of exactly kPage entries leaves AtEnd false, and
    // a later fetchMore may then read an empty page, which sets it.
    AtEnd = int(page.size()) < kPage;
    const bool server = DataModule.IsServerProject();
    for (TJournalEntry &e : page) {
        // Texts and Entries grow together, so row i of each belongs to the same entry. data()
        // reads only Texts.
        Texts.push_back(JournalEntryTexts(e, server));
        Entries.push_back(std::move(e));
    }
    endResetModel();
}

std::vector<TJournalEntry> TJournalModel::AllEntries() const
{
    std::vector<TJournalEntry> all;
    // Uses Filter with no Before or Limit, so the export gets every matching entry and not only
    // the pages loaded.
    DataModule.ReadJournal(Filter, [&all](TJournalEntry &&e) {
        all.push_back(std::move(e));
        return true;
    });
    return all;
}

int TJournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(Entries.size());
}

int TJournalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(JournalColumnTitles().size());
}

QVariant TJournalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(Texts.size()))
        return QVariant();
    const QString &text = Texts[std::size_t(index.row())][index.column()];
    if (role == Qt::DisplayRole) {
        // CR LF, LF and CR each show as a pilcrow, so a row stays on one line; the tooltip keeps
        // the original text.
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QStringLiteral(" ¶ "));
        shown.replace(QLatin1Char('\n'), QStringLiteral(" ¶ "));
        shown.replace(QLatin1Char('\r'), QStringLiteral(" ¶ "));
        return shown;
    }
    // An empty cell gives no tooltip.
    if (role == Qt::ToolTipRole && !text.isEmpty())
        return text;
    return QVariant();
}

QVariant TJournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return JournalColumnTitles().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TJournalModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !AtEnd;
}

void TJournalModel::fetchMore(const QModelIndex &parent)
{
    // A further page is read past the last entry held, so there must be one.
    if (parent.isValid() || AtEnd || Entries.empty())
        return;
    std::vector<TJournalEntry> page;
    try {
        page = ReadPage(Entries.back().Id);
    } catch (const EDatabaseError &e) {
        // The view asks for more as it is scrolled and cannot be told of a failure:
        // the list ends here, and a reload (the window's) reads it again.
        qWarning("qel: reading the change journal: %s", qUtf8Printable(e.Message));
        AtEnd = true;
        return;
    }
    AtEnd = int(page.size()) < kPage;
    if (page.empty())
        return;
    const int first = int(Entries.size());
    // New pages are only ever appended after the existing rows.
    beginInsertRows(QModelIndex(), first, first + int(page.size()) - 1);
    const bool server = DataModule.IsServerProject();
    for (TJournalEntry &e : page) {
        Texts.push_back(JournalEntryTexts(e, server));
        Entries.push_back(std::move(e));
    }
    endInsertRows();
}

// ---------------------------------------------------------------- the window

TJournalForm::TJournalForm(TMainDataModule &dataModule, UserDialogs &dialogs,
                           const QString &saveDirectory, const QString &projectName,
                           QWidget *parent)
    : QDialog(parent), DataModule(dataModule), Dialogs(dialogs), SaveDirectory(saveDirectory),
      ProjectName(projectName)
{
    setObjectName(QStringLiteral("JournalForm"));
    setWindowTitle(QStringLiteral("Журнал изменений"));
    resize(960, 480);
    Model = new TJournalModel(DataModule, this);
    JournalGrid = new QTableView(this);
    JournalGrid->setObjectName(QStringLiteral("JournalGrid"));
    JournalGrid->setModel(Model);
    JournalGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    JournalGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    JournalGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    JournalGrid->verticalHeader()->hide();
    JournalGrid->horizontalHeader()->setStretchLastSection(true);
    // Widths for the first six columns; the last section stretches to fill the rest.
    const int widths[] = {150, 150, 105, 150, 115, 115};
    for (int c = 0; c < int(std::size(widths)); ++c)
        JournalGrid->setColumnWidth(c, widths[c]);

    CurrentOnlyCheckBox = new QCheckBox(QStringLiteral("Только текущая запись"), this);
    CurrentOnlyCheckBox->setObjectName(QStringLiteral("CurrentOnlyCheckBox"));
    RestoreButton = new QPushButton(QStringLiteral("Восстановить"), this);
    RestoreButton->setObjectName(QStringLiteral("RestoreButton"));
    RestoreButton->setToolTip(QStringLiteral("Вернуть в проект удалённое испытание"));
    ExportButton = new QPushButton(QStringLiteral("Экспорт в .csv…"), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(CurrentOnlyCheckBox);
    buttons->addStretch();
    buttons->addWidget(RestoreButton);
    buttons->addWidget(ExportButton);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(JournalGrid);
    layout->addLayout(buttons);

    // Toggling re-reads with the new filter, reporting any failure in a message box.
    connect(CurrentOnlyCheckBox, &QCheckBox::toggled, this, [this] { Reload(); });
    connect(RestoreButton, &QPushButton::clicked, this, &TJournalForm::RestoreSelected);
    connect(ExportButton, &QPushButton::clicked, this, &TJournalForm::ExportCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A reset drops the current index, so Restore is re-evaluated.
    connect(Model, &QAbstractItemModel::modelReset, this, &TJournalForm::UpdateButtons);
    connect(JournalGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TJournalForm::UpdateButtons);
    Reload();
}

bool TJournalForm::Reload()
{
    TJournalQuery filter;
    const TCachedDataSet *results = DataModule.ResultDataSet;
    if (CurrentOnlyCheckBox->isChecked()) {
        filter.OneTest = true;
        // With the box checked and no current row, OneTest is set and date and number stay at
        // their defaults.
        if (results->Active() && results->CurrentRow() >= 0) {
            filter.TestDate = results->Value(results->CurrentRow(), rfMeasureDate);
            filter.TestNumber = results->Value(results->CurrentRow(), rfMeasureNumber);
        }
    }
    try {
        Model->Reload(filter);
    } catch (const EDatabaseError &e) {
        // The model is left as it was, since its Reload puts its filter back when a read fails.
        ShowError(QStringLiteral("Не удалось прочитать журнал изменений.\n") + e.Message);
        return false;
    }
    UpdateButtons();
    return true;
}

void TJournalForm::UpdateButtons()
{
    const QModelIndex current = JournalGrid->currentIndex();
    // Only deletion entries can be restored.
    RestoreButton->setEnabled(current.isValid() &&
                              Model->Entry(current.row()).Action == TJournalAction::Deleted);
    ExportButton->setEnabled(Model->rowCount() > 0);
}

void TJournalForm::ShowError(const QString &text)
{
    Dialogs.showMessage(this, QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok,
                        QMessageBox::Ok);
}

void TJournalForm::RestoreSelected()
{
    const QModelIndex current = JournalGrid->currentIndex();
    if (!current.isValid())
        return;
    const TJournalEntry entry = Model->Entry(current.row());
    // Restoring is refused while the project has unsaved changes. The user must save or cancel
    // them first.
    if (DataModule.IsModified()) {
        Dialogs.showMessage(this, QMessageBox::Information, ApplicationTitle(),
                            QStringLiteral("Сохраните или отмените изменения проекта, затем "
                                           "восстановите запись."),
                            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Any outcome other than the two handled below leaves the dialog as it is, with no message.
    TRestoreOutcome outcome = TRestoreOutcome::NoSuchDeletion;
    try {
        outcome = DataModule.RestoreFromJournal(entry);
    } catch (const EDatabaseError &e) {
        ShowError(QStringLiteral("Не удалось восстановить запись.\n") + e.Message);
        return;
    }
    if (outcome == TRestoreOutcome::TestInProject) {
        Dialogs.showMessage(this, QMessageBox::Information, ApplicationTitle(),
                            QStringLiteral("Это испытание уже есть в проекте: восстанавливать "
                                           "нечего, проект не изменён."),
                            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (outcome == TRestoreOutcome::Restored) {
        // Emitted before the re-read, so the owner can refresh its results; the journal is then
        // read again with the same filter.
        emit ResultRestored();
        Reload();
    }
}

void TJournalForm::ExportCsv()
{
    FileDialogRequest request = FileDialogRequest::ForSave(
        QStringLiteral("Экспорт журнала изменений"), QStringLiteral("Таблица CSV (*.csv)"),
        QStringLiteral("*.csv"), QStringLiteral("csv"), SaveDirectory);
    request.folderKind = QStringLiteral("Journal");
    request.fileName =
        SuggestedFileName(ProjectName, QStringLiteral("журнал"), QStringLiteral("csv"));
    const QString fileName = Dialogs.chooseSaveFile(this, request);
    // An empty name means the save dialog was cancelled.
    if (fileName.isEmpty())
        return;
    QString reason;
    try {
        // AllEntries reads the journal now and may throw. Its database message and a write
        // failure's reason end in the same error box.
        if (WriteJournalCsv(fileName, Model->AllEntries(), DataModule.IsServerProject(), &reason))
            return;
    } catch (const EDatabaseError &e) {
        reason = e.Message;
    }
    // The file name is shown with the platform's own separators.
    ShowError(QStringLiteral("Не удалось записать журнал в файл \"%1\".\n%2")
                  .arg(QDir::toNativeSeparators(fileName), reason));
}
