#include "app/DBMemoBinder.h"

#include "project/CachedDataSet.h"

#include <QEvent>
#include <QPlainTextEdit>

namespace {

// Project files hold a line break as CR LF, as every program of the instrument writes
// it; a text written by another program may break its lines with LF or CR alone. The
// memo shows all three as one line break and writes CR LF.
QString MemoText(QString stored)
{
    stored.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    stored.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return stored;
}

QString StoredText(QString typed)
{
    typed.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return typed;
}

} // namespace

TDBMemoBinder::TDBMemoBinder(QPlainTextEdit *memo, TCachedDataSet *dataSet, int field,
                             QObject *parent)
    : QObject(parent), MemoEdit(memo), MemoObject(memo), DataSet(dataSet), Field(field)
{
    connect(MemoEdit, &QObject::destroyed, this, [this] { MemoEdit = nullptr; });
    connect(MemoEdit, &QPlainTextEdit::textChanged, this, &TDBMemoBinder::MemoTextChanged);
    // Taken directly, on the data set's thread, which must be this one (Reload and
    // WriteRecord check it): a notification from another thread fails the check instead
    // of arriving later unseen.
    connect(DataSet, &TCachedDataSet::UpdateRecord, this, &TDBMemoBinder::WriteRecord,
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::CurrentRowChanged, this, &TDBMemoBinder::Reload,
            Qt::DirectConnection);
    connect(
        DataSet, &TCachedDataSet::StateChanged, this,
        [this](TCachedDataSet *, TDataSetState state) {
            // Posted, cancelled or closed: what the memo shows is the row again.
            if (state != TDataSetState::Edit && state != TDataSetState::Insert) {
                Typed = false;
                Reload();
            }
        },
        Qt::DirectConnection);
    MemoEdit->installEventFilter(this);
    Reload();
}

void TDBMemoBinder::SetCurrentRowShown(std::function<bool()> shown)
{
    CurrentRowShown = std::move(shown);
    Reload();
}

bool TDBMemoBinder::HasRow() const
{
    return DataSet->Active() && DataSet->CurrentRow() >= 0 &&
           (!CurrentRowShown || CurrentRowShown());
}

void TDBMemoBinder::Reload()
{
    DataSet->AssertOwnThread();
    if (!MemoEdit || Typed)
        return;
    const QString text = HasRow() ? MemoText(DataSet->FieldValue(Field).toString()) : QString();
    MemoEdit->setReadOnly(!HasRow());
    // Reloading the text it already shows would move the caret while the user types
    // (a save posts the edit and the row comes back unchanged).
    if (MemoEdit->toPlainText() == text)
        return;
    Loading = true;
    MemoEdit->setPlainText(text);
    Loading = false;
}

void TDBMemoBinder::MemoTextChanged()
{
    if (Loading || !HasRow())
        return;
    if (DataSet->State() == TDataSetState::Browse)
        DataSet->Edit();
    Typed = true;
}

void TDBMemoBinder::WriteRecord()
{
    DataSet->AssertOwnThread();
    if (Typed && MemoEdit)
        DataSet->SetFieldValue(Field, StoredText(MemoEdit->toPlainText()));
}

bool TDBMemoBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MemoObject && MemoEdit && event->type() == QEvent::FocusOut)
        emit Exit();
    return QObject::eventFilter(watched, event);
}
