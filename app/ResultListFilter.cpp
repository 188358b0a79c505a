/*
 * Filters the result list. TResultFilterProxy sits between the cached result data set and the list
 * view and passes, in their source order, only the rows its TResultRowFilter accepts;
 * TResultFilterBar is the row of controls that builds a TResultFilter. A control change starts a
 * 250 ms single-shot timer (Enter applies at once); ApplyFilter then reads the controls, hands the
 * filter to the proxy or clears it, and emits FilterApplied. Changes to the data set queue one
 * FollowResults call, which moves the dates the user has not chosen to the first and last test day
 * and applies an active filter again. The Filling flag keeps the bar's own writes into its
 * controls from scheduling applies or marking dates as chosen.
 */
#include "app/ResultListFilter.h"

#include "app/DayEdit.h"
#include "app/FlowLayout.h"
#include "measure/ResultParams.h"
#include "project/CachedDataSet.h"
#include "project/DatabaseError.h"
#include "project/FieldDisplay.h"
#include "project/MainDataModuleUnit.h"
#include "widgets/UserDialogs.h"

#include "measure/ApplicationTitle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <cmath>

TResultFilterProxy::TResultFilterProxy(TCachedDataSet &dataSet, QObject *parent)
    : QSortFilterProxyModel(parent), DataSet(dataSet)
{
    // A row whose comment changes stays where it is until the filter is applied again.
    setDynamicSortFilter(false);
}

void TResultFilterProxy::Apply(const TResultFilter &filter, TMainDataModule &dataModule)
{
    // Rows takes the new filter before invalidateFilter, since the refiltering calls
    // filterAcceptsRow, which asks Rows.
    Rows.Apply(filter, dataModule);
    invalidateFilter();
}

void TResultFilterProxy::Clear()
{
    Rows.Clear();
    invalidateFilter();
}

bool TResultFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // While the data set is not active every source row passes; otherwise Rows decides from the
    // row's values in DataSet.
    return !DataSet.Active() || Rows.Accepts(DataSet, sourceRow);
}

int TResultFilterProxy::ToDataSet(int shownRow) const
{
    // A shownRow out of range gives an invalid index, which maps to an invalid source index and so
    // to -1.
    return mapToSource(index(shownRow, 0)).row();
}

int TResultFilterProxy::FromDataSet(int dataSetRow) const
{
    // Rows outside the source range answer -1 without mapping; a row the filter hides also maps to
    // an invalid index and so to -1.
    if (!sourceModel() || dataSetRow < 0 || dataSetRow >= sourceModel()->rowCount())
        return -1;
    return mapFromSource(sourceModel()->index(dataSetRow, 0)).row();
}

QString ShownCountText(const TResultFilterProxy &proxy, int total)
{
    // With no active filter the text is empty, so no count is shown.
    if (!proxy.RowFilter().Active())
        return QString();
    return QStringLiteral("Показано %1 из %2").arg(proxy.rowCount()).arg(total);
}

std::optional<std::pair<QDate, QDate>> TestDateRange(const TCachedDataSet &d)
{
    if (!d.Active())
        return std::nullopt;
    // first and last are taken from the first usable value (while any is false); rows whose date
    // is missing, not a number or infinite are skipped.
    double first = 0, last = 0;
    bool any = false;
    for (int row = 0; row < d.RecordCount(); ++row) {
        bool ok = false;
        // rfMeasureDate is read as a double and only the extremes are converted with
        // DateTimeToQDateTime, of which just the date part is returned.
        const double days = d.Value(row, rfMeasureDate).toDouble(&ok);
        if (!ok || !std::isfinite(days))
            continue;
        // Example: the values 45300.5, 45290.2 and 45310 give first 45290.2 and last 45310.
        first = any ? std::min(first, days) : days;
        last = any ? std::max(last, days) : days;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return std::pair(DateTimeToQDateTime(first).date(), DateTimeToQDateTime(last).date());
}

namespace {

QComboBox *NamesCombo(QWidget *parent, const char *name, auto names)
{
    // The first item, "любой", carries -1 as its data; each name after it carries its index in
    // `names`, so the data matches the index a TResultFilter holds. `names` may be any container
    // whose elements have data() and size() holding UTF-8 text.
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->addItem(QStringLiteral("любой"), -1);
    for (std::size_t i = 0; i < names.size(); ++i)
        combo->addItem(QString::fromUtf8(names[i].data(), qsizetype(names[i].size())), int(i));
    return combo;
}

std::optional<std::int32_t> NumberOf(const QLineEdit *edit)
{
    bool ok = false;
    const int n = edit->text().trimmed().toInt(&ok);
    // Empty or unparsable text, such as a lone "-" that the validator lets through, gives no
    // value, so that end of the number range stays open.
    return ok ? std::optional<std::int32_t>(n) : std::nullopt;
}

TDayEdit *DateEdit(QWidget *parent, const char *name)
{
    auto *edit = new TDayEdit(parent);
    // Starts at today and disabled; the edit is only enabled while its tick box is on.
    edit->setDate(QDate::currentDate());
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
    return edit;
}

QLineEdit *NumberEdit(QWidget *parent, const char *name, const QString &placeholder)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setValidator(new QIntValidator(edit));
    // Wide enough for the placeholder followed by a five-digit number, plus 8 pixels.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("№ от 00000")) + 8);
    return edit;
}

QLabel *BuddyLabel(QWidget *parent, const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Controls that belong together (a tick box and its date, a label and its box) in one
// piece of the bar, which keeps them on one line.
QWidget *Group(QWidget *parent, std::initializer_list<QWidget *> controls)
{
    auto *group = new QWidget(parent);
    // A fixed size policy keeps the group at its size hint, so its controls are not squeezed.
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget *w : controls)
        layout->addWidget(w);
    return group;
}

} // namespace

TResultFilterBar::TResultFilterBar(TResultFilterProxy &proxy, TMainDataModule &dataModule,
                                   UserDialogs &dialogs, QWidget *parent)
    : QWidget(parent), Proxy(proxy), DataModule(dataModule), Dialogs(dialogs)
{
    setObjectName(QStringLiteral("ResultFilterBar"));
    // The controls must exist before they are laid out and connected; the bar starts hidden until
    // Open.
    CreateControls();
    LayOutControls();
    ConnectControls();
    hide();
}

void TResultFilterBar::CreateControls()
{
    FromCheck = new QCheckBox(QStringLiteral("с"), this);
    FromEdit = DateEdit(this, "FromEdit");
    ToCheck = new QCheckBox(QStringLiteral("по"), this);
    ToEdit = DateEdit(this, "ToEdit");
    ObjectCombo = NamesCombo(this, "ObjectCombo", ObjectNames);
    ObjectCombo->setToolTip(QStringLiteral("Объект"));
    StuffCombo = NamesCombo(this, "StuffCombo", StuffNames);
    StuffCombo->setToolTip(QStringLiteral("Материал"));
    NumberFromEdit = NumberEdit(this, "NumberFromEdit", QStringLiteral("№ от"));
    NumberToEdit = NumberEdit(this, "NumberToEdit", QStringLiteral("№ до"));
    CommentEdit = new QLineEdit(this);
    CommentEdit->setObjectName(QStringLiteral("CommentEdit"));
    CommentEdit->setPlaceholderText(QStringLiteral("комментарий содержит"));
    // Wide enough for its placeholder; wider where the row leaves room.
    CommentEdit->setMinimumWidth(
        CommentEdit->fontMetrics().horizontalAdvance(CommentEdit->placeholderText()) + 16);
    CommentEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ResetButton = new QPushButton(QStringLiteral("Сбросить"), this);
    CloseButton = new QPushButton(QStringLiteral("×"), this);
    CloseButton->setToolTip(QStringLiteral("Закрыть фильтр"));
    CloseButton->setFixedWidth(24);
}

// Over the whole page, in as many rows as the window's width needs (two at the
// window's smallest width): every control keeps its whole width, with a large font too.
void TResultFilterBar::LayOutControls()
{
    auto *layout = new TFlowLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(Group(this, {FromCheck, FromEdit}));
    layout->addWidget(Group(this, {ToCheck, ToEdit}));
    layout->addWidget(
        Group(this, {BuddyLabel(this, QStringLiteral("Объект:"), ObjectCombo), ObjectCombo}));
    layout->addWidget(
        Group(this, {BuddyLabel(this, QStringLiteral("Материал:"), StuffCombo), StuffCombo}));
    layout->addWidget(Group(this, {NumberFromEdit, NumberToEdit}));
    layout->addWidget(CommentEdit);
    layout->addWidget(Group(this, {ResetButton, CloseButton}));
    // The keyboard goes through the bar in reading order.
    const QWidget *const order[] = {FromCheck,   FromEdit,    ToCheck,        ToEdit,
                                    ObjectCombo, StuffCombo,  NumberFromEdit, NumberToEdit,
                                    CommentEdit, ResetButton, CloseButton};
    // Each setTabOrder links one pair, so the chain passes through every control once, in the
    // order of the array.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget *>(order[i - 1]), const_cast<QWidget *>(order[i]));
}

// A change in any control applies the filter a moment later (at once on Enter in a
// text field).
void TResultFilterBar::ConnectControls()
{
    // Every ScheduleApply restarts this timer, so quick changes such as typing are applied once,
    // 250 ms after the last one.
    ApplyTimer = new QTimer(this);
    ApplyTimer->setSingleShot(true);
    ApplyTimer->setInterval(250);
    connect(ApplyTimer, &QTimer::timeout, this, &TResultFilterBar::ApplyFilter);
    ConnectDateControls(FromCheck, FromEdit, FromChosen);
    ConnectDateControls(ToCheck, ToEdit, ToChosen);
    connect(ObjectCombo, &QComboBox::currentIndexChanged, this, &TResultFilterBar::ScheduleApply);
    connect(StuffCombo, &QComboBox::currentIndexChanged, this, &TResultFilterBar::ScheduleApply);
    for (QLineEdit *edit : {NumberFromEdit, NumberToEdit, CommentEdit}) {
        connect(edit, &QLineEdit::textEdited, this, &TResultFilterBar::ScheduleApply);
        connect(edit, &QLineEdit::returnPressed, this, &TResultFilterBar::ApplyFilter);
    }
    connect(ResetButton, &QPushButton::clicked, this, &TResultFilterBar::ResetFilter);
    connect(CloseButton, &QPushButton::clicked, this, &TResultFilterBar::CloseBar);

    // The results change (a download, a delete, a save or a refresh that reads another
    // client's rows): once the change is complete, the bar follows. A posted call runs
    // before the list repaints (its update requests wait at a lower priority).
    const TCachedDataSet *results = DataModule.ResultDataSet;
    // FollowPending makes several signals from one change (a reset followed by inserts) queue a
    // single call.
    const auto follow = [this] {
        if (FollowPending)
            return;
        FollowPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // FollowResults clears FollowPending, so when a caller has already run it
                // directly, the queued call does nothing.
                if (FollowPending)
                    FollowResults();
            },
            Qt::QueuedConnection);
    };
    connect(results, &TCachedDataSet::RowsReset, this, follow);
    connect(results, &TCachedDataSet::RowInserted, this, follow);
    connect(results, &TCachedDataSet::RowRemoved, this, follow);
}

// A date ticked on follows the project's dates until the user sets it; ticked off it
// follows them again.
void TResultFilterBar::ConnectDateControls(QCheckBox *check, TDayEdit *edit, bool &chosen)
{
    // Ticking off gives the date back to the project's range; ticking on keeps a date the user
    // chose. While Filling, the handler only enables or disables the edit.
    connect(check, &QCheckBox::toggled, this, [this, edit, &chosen](bool on) {
        edit->setEnabled(on);
        if (Filling)
            return;
        if (!on)
            chosen = false;
        FollowTestDates();
        ScheduleApply();
    });
    // A date change outside Filling comes from the user, so the date stops following the project's
    // dates.
    connect(edit, &QDateEdit::dateChanged, this, [this, &chosen] {
        if (Filling)
            return;
        chosen = true;
        ScheduleApply();
    });
}

TResultFilter TResultFilterBar::CurrentFilter() const
{
    TResultFilter f;
    if (FromCheck->isChecked())
        f.From = FromEdit->date();
    if (ToCheck->isChecked())
        f.To = ToEdit->date();
    // The item's data, not its position: -1 for "любой", otherwise the index of the name.
    f.ObjectIndex = ObjectCombo->currentData().toInt();
    f.StuffIndex = StuffCombo->currentData().toInt();
    f.NumberFrom = NumberOf(NumberFromEdit);
    f.NumberTo = NumberOf(NumberToEdit);
    // Taken as typed, without trimming.
    f.CommentContains = CommentEdit->text();
    return f;
}

void TResultFilterBar::SetFilter(const TResultFilter &f)
{
    // Filling keeps the toggled and dateChanged handlers and ScheduleApply from acting while the
    // controls are set one by one; the filter is applied once, at the end.
    Filling = true;
    FromChosen = !f.From.isNull();
    ToChosen = !f.To.isNull();
    FromCheck->setChecked(!f.From.isNull());
    if (!f.From.isNull())
        FromEdit->setDate(f.From);
    ToCheck->setChecked(!f.To.isNull());
    if (!f.To.isNull())
        ToEdit->setDate(f.To);
    // findData gives -1 for an index no item carries, and max turns that into "любой".
    ObjectCombo->setCurrentIndex(std::max(0, ObjectCombo->findData(f.ObjectIndex)));
    StuffCombo->setCurrentIndex(std::max(0, StuffCombo->findData(f.StuffIndex)));
    NumberFromEdit->setText(f.NumberFrom ? QString::number(*f.NumberFrom) : QString());
    NumberToEdit->setText(f.NumberTo ? QString::number(*f.NumberTo) : QString());
    CommentEdit->setText(f.CommentContains);
    Filling = false;
    // The dates the filter does not set follow the project again before the single apply.
    FollowTestDates();
    ApplyFilter();
}

void TResultFilterBar::ScheduleApply()
{
    if (!Filling)
        ApplyTimer->start();
}

bool TResultFilterBar::ApplyFilter()
{
    // Stopping the timer keeps a delayed apply that is still pending from repeating this one, for
    // example after Enter.
    ApplyTimer->stop();
    const TResultFilter filter = CurrentFilter();
    try {
        // The first filter on material or object reads their index (about a second
        // for 100,000 results); later ones do not.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor also when Apply throws.
        const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
        if (filter.IsEmpty())
            Proxy.Clear();
        else
            Proxy.Apply(filter, DataModule);
    } catch (const EDatabaseError &e) {
        Dialogs.showMessage(this, QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                            QStringLiteral("Не удалось применить фильтр.\n%1").arg(e.Message));
        // On a database error the proxy keeps what it showed and FilterApplied is not emitted.
        return false;
    }
    emit FilterApplied();
    return true;
}

void TResultFilterBar::ResetFilter()
{
    SetFilter(TResultFilter());
}

void TResultFilterBar::FollowTestDates()
{
    const std::optional<std::pair<QDate, QDate>> range = TestDateRange(*DataModule.ResultDataSet);
    if (!range)
        return;
    // Filling is set around the writes so that dateChanged neither marks the dates as chosen nor
    // schedules an apply; the earlier value is put back rather than cleared.
    const bool filling = Filling;
    Filling = true;
    // Example: with tests from 3 March to 20 May and only "по" chosen by the user, FromEdit shows
    // 3 March and ToEdit keeps the user's day.
    if (!FromChosen)
        FromEdit->setDate(range->first);
    if (!ToChosen)
        ToEdit->setDate(range->second);
    Filling = filling;
}

void TResultFilterBar::FollowResults()
{
    FollowPending = false;
    // Nothing to follow in a closed project; a hidden bar takes the dates when it opens.
    if (!DataModule.ResultDataSet->Active() || (isHidden() && !Proxy.RowFilter().Active()))
        return;
    FollowTestDates();
    // With no active filter there is nothing to apply again.
    if (Proxy.RowFilter().Active())
        ApplyFilter();
}

void TResultFilterBar::Open()
{
    // The dates are brought up to date first, since FollowResults skips a hidden bar that has no
    // filter.
    FollowTestDates();
    show();
    FromCheck->setFocus();
}

void TResultFilterBar::CloseBar()
{
    // Resetting before hiding means a closed bar leaves no rows hidden.
    ResetFilter();
    hide();
}
