#pragma once

// The result list's model: the visible fields of a cached data set, one row per
// visible record, texts through each field's display format. The vertical header
// is the row indicator: it marks the data set's current row.

#include <QAbstractTableModel>
#include <QList>

class TCachedDataSet;

class TResultTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TResultTableModel(TCachedDataSet *dataSet, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Field index of a column.
    int FieldOfColumn(int column) const { return Columns.value(column, -1); }
    // The column's width in characters (the field's display width).
    int DisplayWidth(int column) const;

private:
    void CurrentRowMoved(int row);

    TCachedDataSet *DataSet;
    QList<int> Columns; // field indexes of the visible fields
    bool InReset = false;
    int IndicatorRow = -1;
};
