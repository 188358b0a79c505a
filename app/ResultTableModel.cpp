/*
 * Wraps a cached data set as a flat table for the result list, showing only the fields marked
 * visible when the model is built. Columns maps each table column to its field index, and every
 * cell, header and width lookup goes through FieldOfColumn. The data set's reset, insert, remove
 * and change signals are forwarded directly into the matching model notifications, and each
 * handler first checks that it runs on the data set's thread. The vertical header marks the data
 * set's current row, which is kept in IndicatorRow. Changes to it are ignored while a reset is
 * open.
 */
#include "app/ResultTableModel.h"

#include "project/CachedDataSet.h"

TResultTableModel::TResultTableModel(TCachedDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), DataSet(dataSet)
{
    // Columns is filled only here, so visibility changes made later are not picked up. With fields
    // 0..2 and field 1 hidden, Columns is [0, 2] and column 1 reads field 2.
    const QList<TFieldDef> &fields = DataSet->Fields();
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].Visible)
            Columns.append(i);

    // Opening, closing and every bulk change arrive as one reset. The notifications are
    // taken directly, on the data set's thread, which must be this one: one emitted by
    // another thread fails the check instead of arriving later unseen.
    const auto onOwnThread = [this](auto update) {
        // The generic lambda forwards whatever arguments the signal carries (none, or a row), so
        // one wrapper serves every connection.
        return [this, update](auto... args) {
            DataSet->AssertOwnThread();
            update(args...);
        };
    };
    connect(DataSet, &TCachedDataSet::RowsAboutToBeReset, this, onOwnThread([this] {
                // InReset pairs the reset calls, so a repeated about-to-reset opens only one model
                // reset, and a RowsReset without an open reset is dropped.
                if (!InReset) {
                    InReset = true;
                    beginResetModel();
                }
            }),
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowsReset, this, onOwnThread([this] {
                if (InReset) {
                    InReset = false;
                    endResetModel();
                }
            }),
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowAboutToBeInserted, this,
            onOwnThread([this](int row) { beginInsertRows(QModelIndex(), row, row); }),
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowInserted, this,
            onOwnThread([this](int) { endInsertRows(); }), Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowAboutToBeRemoved, this,
            onOwnThread([this](int row) { beginRemoveRows(QModelIndex(), row, row); }),
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowRemoved, this,
            onOwnThread([this](int) { endRemoveRows(); }), Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::RowChanged, this, onOwnThread([this](int row) {
                // With no visible columns, index(row, -1) would be invalid, so nothing is emitted.
                // Rows outside the current count are skipped as well.
                if (!Columns.isEmpty() && row >= 0 && row < rowCount())
                    emit dataChanged(index(row, 0), index(row, int(Columns.size()) - 1));
            }),
            Qt::DirectConnection);
    connect(DataSet, &TCachedDataSet::CurrentRowChanged, this,
            onOwnThread([this](int row) { CurrentRowMoved(row); }), Qt::DirectConnection);
}

int TResultTableModel::rowCount(const QModelIndex &parent) const
{
    // An inactive data set shows no rows, whatever RecordCount reports.
    if (parent.isValid() || !DataSet->Active())
        return 0;
    return DataSet->RecordCount();
}

int TResultTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(Columns.size());
}

QVariant TResultTableModel::data(const QModelIndex &index, int role) const
{
    // The row check runs against rowCount(), so a closed data set yields no data even for indexes
    // a view still holds.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int field = FieldOfColumn(index.column());
    if (field < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return DataSet->DisplayText(index.row(), field);
    case Qt::TextAlignmentRole:
        // Integer fields are right-aligned; every other kind is left-aligned.
        if (DataSet->Fields()[field].Kind == TFieldKind::Integer)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        const int field = FieldOfColumn(section);
        if (role == Qt::DisplayRole && field >= 0)
            return DataSet->Fields()[field].DisplayLabel;
        return {};
    }
    if (role == Qt::DisplayRole)
        return section == IndicatorRow ? QStringLiteral("\u25B6") : QString();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

int TResultTableModel::DisplayWidth(int column) const
{
    const int field = FieldOfColumn(column);
    return field < 0 ? 0 : DataSet->Fields()[field].DisplayWidth;
}

void TResultTableModel::CurrentRowMoved(int row)
{
    // Moves that arrive between the two reset signals are dropped, and IndicatorRow keeps its
    // earlier value.
    if (InReset)
        return;
    const int previous = IndicatorRow;
    IndicatorRow = row;
    if (previous == row)
        return;
    // Both the old and the new section are repainted when in range. For example, moving from 3 to
    // 7 with 10 rows emits for 3 and then 7; moving from -1 to 7 emits only for 7.
    const int rows = rowCount();
    if (previous >= 0 && previous < rows)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < rows)
        emit headerDataChanged(Qt::Vertical, row, row);
}
