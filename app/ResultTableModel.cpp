#include "app/ResultTableModel.h"

#include "project/CachedDataSet.h"

TResultTableModel::TResultTableModel(TCachedDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), DataSet(dataSet)
{
    const QList<TFieldDef> &fields = DataSet->Fields();
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].Visible)
            Columns.append(i);

    // Opening, closing and every bulk change arrive as one reset.
    connect(DataSet, &TCachedDataSet::RowsAboutToBeReset, this, [this] {
        if (!InReset) {
            InReset = true;
            beginResetModel();
        }
    });
    connect(DataSet, &TCachedDataSet::RowsReset, this, [this] {
        if (InReset) {
            InReset = false;
            endResetModel();
        }
    });
    connect(DataSet, &TCachedDataSet::RowAboutToBeInserted, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(DataSet, &TCachedDataSet::RowInserted, this, [this](int) { endInsertRows(); });
    connect(DataSet, &TCachedDataSet::RowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(DataSet, &TCachedDataSet::RowRemoved, this, [this](int) { endRemoveRows(); });
    connect(DataSet, &TCachedDataSet::RowChanged, this, [this](int row) {
        if (!Columns.isEmpty() && row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, int(Columns.size()) - 1));
    });
    connect(DataSet, &TCachedDataSet::CurrentRowChanged, this, &TResultTableModel::CurrentRowMoved);
}

int TResultTableModel::rowCount(const QModelIndex &parent) const
{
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
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int field = FieldOfColumn(index.column());
    if (field < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return DataSet->DisplayText(index.row(), field);
    case Qt::TextAlignmentRole:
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
    if (InReset)
        return;
    const int previous = IndicatorRow;
    IndicatorRow = row;
    if (previous == row)
        return;
    const int rows = rowCount();
    if (previous >= 0 && previous < rows)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < rows)
        emit headerDataChanged(Qt::Vertical, row, row);
}
