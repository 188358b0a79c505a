// The main window's change-journal commands: "Правка → Журнал изменений" with its
// window, "Файл → Вести журнал изменений" for a project made before the journal, and
// "Правка → Оператор…", the name the journal records for this workstation's changes.
#include "app/AppConstants.h"
#include "app/JournalUnit.h"
#include "app/MainUnit.h"
#include "app/ProjectLifeCycle.h"
#include "app/ServerWaitUnit.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include "QelVersion.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>

namespace {

// Shown in status panel 1 in place of the operator line while the open project keeps no journal.
const QString kNoJournalText = QStringLiteral("Журнал изменений не ведётся");

} // namespace

// UpdateJournalState dereferences JournalAction and StartJournalAction without a check, so this
// must run before it is first called.
void TMainForm::CreateJournalActions()
{
    const auto make = [this](const char *name, const QString &caption, const QString &hint) {
        return MakeMenuAction(name, caption, hint);
    };
    JournalAction = make("JournalAction", QStringLiteral("Журнал изменений"),
                         QStringLiteral("Кто, когда и почему изменял испытания проекта"));
    StartJournalAction =
        make("StartJournalAction", QStringLiteral("Вести журнал изменений"),
             QStringLiteral("Записывать в проекте каждое изменение испытаний и описания"));
    OperatorAction = make("OperatorAction", QStringLiteral("Оператор…"),
                          QStringLiteral("Имя оператора, которое записывается в журнал изменений"));
    connect(JournalAction, &QAction::triggered, this, &TMainForm::JournalActionExecute);
    connect(StartJournalAction, &QAction::triggered, this, &TMainForm::StartJournalActionExecute);
    connect(OperatorAction, &QAction::triggered, this, &TMainForm::OperatorActionExecute);
}

void TMainForm::ApplyOperatorName()
{
    // The journal context pairs the operator name with a program tag of "qel" and the version
    // string. The operator name comes from the settings, or a default when they hold none; the
    // operator dialog's prompt says an empty name means the account name.
    MainDataModule.SetJournalContext(OperatorNameOrDefault(CurrentSettings),
                                     QStringLiteral("qel %1").arg(QEL_VERSION_STRING));
    // Refreshes panel 1 at once, so a new name shows without waiting for another pass.
    UpdateJournalState();
}

void TMainForm::UpdateJournalState()
{
    const bool open = MainDataModule.IsProjectOpen();
    // Journal requires an open project. So JournalAction is enabled only when the journal exists,
    // StartJournalAction only for an open project without one, and with no project both are off.
    const bool kept = open && MainDataModule.HasJournal();
    JournalAction->setEnabled(kept);
    StartJournalAction->setEnabled(open && !kept);
    // Panel 1: who the journal records, or that this project keeps none (the filter's
    // count has panel 2).
    const QString who = QStringLiteral("Оператор: ") + MainDataModule.OperatorName();
    // An open project without a journal gets kNoJournalText. An open project with one, and also no
    // project at all, get the "Оператор: …" line.
    const QString text = open && !kept ? kNoJournalText : who;
    // Both the text and the tooltip are set only when the text changes.
    if (StatusPanels[1]->text() != text) {
        StatusPanels[1]->setText(text);
        // When the panel shows the no-journal text, the tooltip adds the operator line below it.
        StatusPanels[1]->setToolTip(text == who ? who : text + QStringLiteral("\n") + who);
    }
}

void TMainForm::JournalActionExecute()
{
    // The command's own enabling condition is checked again, so a trigger while the action state
    // lags does nothing.
    if (!MainDataModule.IsProjectOpen() || !MainDataModule.HasJournal())
        return;
    // Pending edits are written before the journal window reads the project.
    ProjectLifeCycle->PostEdits();
    TJournalForm form(MainDataModule, UserDialogsRef, GetProjectsPath(), GetProjectName(), this);
    // After a restore, RaiseResultChanged lets the main window's views pick up the restored
    // result.
    connect(&form, &TJournalForm::ResultRestored, this,
            [this] { MainDataModule.RaiseResultChanged(); });
    // The modal form lives on the stack, so this connection ends when it returns.
    form.exec();
}

void TMainForm::StartJournalActionExecute()
{
    // Only an open project without a journal can start one.
    if (!MainDataModule.IsProjectOpen() || MainDataModule.HasJournal())
        return;
    const QString question =
        QStringLiteral(
            "Вести журнал изменений в проекте «%1»?\n\n"
            "Таблицы испытаний и описания останутся такими, как есть. В файл проекта будут "
            "добавлены таблица журнала и её триггеры, и с этого момента каждое изменение "
            "испытаний и описания будет записываться в журнал вместе с тем, кто его сделал, "
            "кем бы оно ни было сделано. Отключить журнал из программы нельзя.")
            .arg(QFileInfo(GetProjectName()).fileName());
    // The default button is No, and any answer but Yes leaves the project as it is.
    if (UserDialogsRef.showMessage(this, QMessageBox::Question, ApplicationTitle(), question,
                                   QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        // On failure the user sees the database message. Either way UpdateJournalState then sets
        // the actions from whether a journal now exists.
        MainDataModule.StartJournal();
    } catch (const EDatabaseError &e) {
        UserDialogsRef.showMessage(this, QMessageBox::Critical, ApplicationTitle(),
                                   QStringLiteral("Не удалось начать журнал изменений.\n") +
                                       e.Message,
                                   QMessageBox::Ok, QMessageBox::Ok);
    }
    UpdateJournalState();
}

void TMainForm::OperatorActionExecute()
{
    // The dialog starts with the name in effect now.
    QString name = OperatorNameOrDefault(CurrentSettings);
    // Cancelling leaves the settings untouched.
    if (!UserDialogsRef.askText(this, QStringLiteral("Оператор"),
                                QStringLiteral("Имя оператора (пусто: имя учётной записи):"), name))
        return;
    // One line: a name typed over several is joined.
    CurrentSettings.OperatorName = name.simplified();
    // Only the in-memory settings change here. ApplyOperatorName passes the name on to the data
    // module and status panel 1.
    ApplyOperatorName();
}
