/*
 * Six tool buttons that move the current row of a cached data set, delete it or post its edit.
 * They are re-enabled whenever the data set's state, current row or rows change. Without shown-row
 * functions, moves call the data set's own First, Prior, Next and Last. With them, moves go
 * through the list's shown positions and convert back to data-set rows for SetRecNo, which takes a
 * 1-based number. Delete first consults the optional reason callback, then pulls the current row
 * back onto a shown row.
 */
#include "app/DBNavigator.h"

#include "app/AppIcons.h"
#include "project/CachedDataSet.h"

#include <QHBoxLayout>
#include <QToolButton>

TDBNavigator::TDBNavigator(TCachedDataSet *dataSet, QWidget *parent)
    : QWidget(parent), DataSet(dataSet)
{
    struct ButtonDef
    {
        TAppIcon icon;
        const char *hint;
        const char *name;
    };
    // Indexed by Button, so this order must follow the enum: defs[i] becomes Buttons[i], and its
    // click calls Click(Button(i)).
    static const ButtonDef defs[ButtonCount] = {
        {TAppIcon::NavFirst, "Первая запись", "FirstButton"},
        {TAppIcon::NavPrior, "Предыдущая запись", "PriorButton"},
        {TAppIcon::NavNext, "Следующая запись", "NextButton"},
        {TAppIcon::NavLast, "Последняя запись", "LastButton"},
        {TAppIcon::NavDelete, "Удалить запись", "DeleteButton"},
        {TAppIcon::NavPost, "Сохранить изменения", "PostButton"},
    };
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(defs[i].name));
        button->setAutoRaise(true);
        button->setIcon(AppIcon(defs[i].icon));
        // With no focus policy, clicking a button leaves the keyboard focus on the widget that had
        // it.
        button->setFocusPolicy(Qt::NoFocus);
        const QString hint = QString::fromUtf8(defs[i].hint);
        button->setToolTip(hint);
        button->setStatusTip(hint);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QToolButton::clicked, this, [this, i] { Click(Button(i)); });
        layout->addWidget(button);
        Buttons[i] = button;
    }
    connect(DataSet, &TCachedDataSet::StateChanged, this, &TDBNavigator::UpdateButtons);
    connect(DataSet, &TCachedDataSet::CurrentRowChanged, this, &TDBNavigator::UpdateButtons);
    connect(DataSet, &TCachedDataSet::RowsReset, this, &TDBNavigator::UpdateButtons);
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    const bool active = DataSet->Active();
    const int rows = active ? DataSet->RecordCount() : 0;
    const int row = DataSet->CurrentRow();
    const bool editing =
        DataSet->State() == TDataSetState::Edit || DataSet->State() == TDataSetState::Insert;
    // Shown.Count is a std::function; testing it only asks whether shown rows were set, not how
    // many there are.
    if (Shown.Count && active) {
        for (Button b : {First, Prior, Next, Last})
            Buttons[b]->setEnabled(ShownTarget(b) >= 0);
    } else {
        Buttons[First]->setEnabled(rows > 0 && row > 0);
        Buttons[Prior]->setEnabled(rows > 0 && row > 0);
        Buttons[Next]->setEnabled(rows > 0 && row < rows - 1);
        Buttons[Last]->setEnabled(rows > 0 && row < rows - 1);
    }
    // With an inactive data set, rows is 0, so Delete is off.
    Buttons[Delete]->setEnabled(rows > 0 && CurrentRowShown());
    Buttons[Post]->setEnabled(active && editing);
}

void TDBNavigator::SetShownRows(TShownRows rows)
{
    Shown = std::move(rows);
    UpdateButtons();
}

int TDBNavigator::ShownTarget(Button b) const
{
    const int count = Shown.Count();
    if (count <= 0)
        return -1;
    // at is -1 when the current row is hidden; Prior and Next then both go to shown position 0.
    // Example: positions 0..2 map to data rows 3, 7 and 9, and the current row is 7, so at is 1;
    // Prior gives 0 and Next gives 2.
    const int at = Shown.FromDataSet(DataSet->CurrentRow());
    int target = -1;
    switch (b) {
    case First:
        target = 0;
        break;
    case Prior:
        target = at < 0 ? 0 : at - 1;
        break;
    case Next:
        target = at < 0 ? 0 : at + 1;
        break;
    case Last:
        target = count - 1;
        break;
    default:
        return -1;
    }
    // A target equal to at would not move, so First is off at shown position 0. Next from the last
    // position gives count, which is out of range and turned down.
    return target >= 0 && target < count && target != at ? target : -1;
}

bool TDBNavigator::CurrentRowShown() const
{
    if (!DataSet->Active() || DataSet->CurrentRow() < 0)
        return false;
    // With no map set, any existing current row counts as shown.
    return !Shown.FromDataSet || Shown.FromDataSet(DataSet->CurrentRow()) >= 0;
}

void TDBNavigator::MoveOntoShownRow()
{
    if (!Shown.Count || !DataSet->Active())
        return;
    const int rows = DataSet->RecordCount();
    const int from = DataSet->CurrentRow();
    // Nothing to do when there is no current row, when it is already shown, or when no row is
    // shown at all.
    if (from < 0 || Shown.FromDataSet(from) >= 0 || Shown.Count() <= 0)
        return;
    // The search goes outward one distance at a time, trying the following row before the
    // preceding one. From row 5 with rows 4 and 6 both shown, row 6 wins. Distances up to rows-1
    // reach every row from any start.
    for (int distance = 1; distance < rows; ++distance) {
        for (const int row : {from + distance, from - distance}) {
            if (row >= 0 && row < rows && Shown.FromDataSet(row) >= 0) {
                DataSet->SetRecNo(row + 1);
                return;
            }
        }
    }
}

void TDBNavigator::Click(Button b)
{
    // b <= Last relies on First, Prior, Next and Last coming first in the enum.
    if (Shown.Count && b <= Last) {
        const int target = ShownTarget(b);
        if (target >= 0)
            DataSet->SetRecNo(Shown.ToDataSet(target) + 1);
        // The buttons are refreshed even when target is -1, so a button that had not caught up
        // with a change is set right.
        UpdateButtons();
        return;
    }
    switch (b) {
    case First:
        DataSet->First();
        break;
    case Prior:
        DataSet->Prior();
        break;
    case Next:
        DataSet->Next();
        break;
    case Last:
        DataSet->Last();
        break;
    case Delete:
        // Never a row the list hides (the button may not have caught up yet).
        if (!CurrentRowShown())
            break;
        // The deletion stays in the cache until the project is saved; a project that
        // keeps a change journal asks why first.
        if (!AskReason) {
            DataSet->Delete();
        } else {
            QString reason;
            // false means the user declined, and nothing is deleted.
            if (!AskReason(reason))
                break;
            DataSet->Delete(reason);
        }
        if (Shown.Count)
            MoveOntoShownRow();
        break;
    case Post:
        DataSet->Post();
        break;
    case ButtonCount:
        break;
    }
    UpdateButtons();
}
