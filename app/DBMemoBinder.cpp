#include "app/DBMemoBinder.h"

#include "project/CachedDataSet.h"

#include <QEvent>
#include <QPlainTextEdit>

TDBMemoBinder::TDBMemoBinder(QPlainTextEdit *memo, TCachedDataSet *dataSet, int field,
                             QObject *parent)
    : QObject(parent), MemoEdit(memo), MemoObject(memo), DataSet(dataSet), Field(field)
{
    connect(MemoEdit, &QObject::destroyed, this, [this] { MemoEdit = nullptr; });
    connect(MemoEdit, &QPlainTextEdit::textChanged, this, &TDBMemoBinder::MemoTextChanged);
    connect(DataSet, &TCachedDataSet::UpdateRecord, this, &TDBMemoBinder::WriteRecord);
    connect(DataSet, &TCachedDataSet::CurrentRowChanged, this, &TDBMemoBinder::Reload);
    connect(DataSet, &TCachedDataSet::StateChanged, this,
            [this](TCachedDataSet *, TDataSetState state) {
                // Posted, cancelled or closed: what the memo shows is the row again.
                if (state != TDataSetState::Edit && state != TDataSetState::Insert) {
                    Typed = false;
                    Reload();
                }
            });
    MemoEdit->installEventFilter(this);
    Reload();
}

bool TDBMemoBinder::HasRow() const
{
    return DataSet->Active() && DataSet->CurrentRow() >= 0;
}

void TDBMemoBinder::Reload()
{
    if (!MemoEdit || Typed)
        return;
    const QString text = HasRow() ? DataSet->FieldValue(Field).toString() : QString();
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
    if (Typed && MemoEdit)
        DataSet->SetFieldValue(Field, MemoEdit->toPlainText());
}

bool TDBMemoBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MemoObject && MemoEdit && event->type() == QEvent::FocusOut)
        emit Exit();
    return QObject::eventFilter(watched, event);
}
