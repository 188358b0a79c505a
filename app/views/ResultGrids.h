#pragma once

// The two read-only tables under the results list: the test parameters
// (ParamStringGrid) and the computed results (DetailsStringGrid). Labels are drawn,
// not stored; the value texts live in column 1. A hidden third column of width 0
// holds the current cell, and every selection is refused, so no visible cell ever
// shows as selected or focused.

#include "app/views/StringGrid.h"

#include <QFont>
#include <QString>

constexpr int kGridLabelColWidth = 180;
constexpr int kParamRowCount = 5;
constexpr int kParamRowHeight = 18;
constexpr int kDetailsRowCount = 3;
constexpr int kDetailsRowHeight = 36;
constexpr int kDetailsInitialValueWidth = 90;

// Rows of the parameter table.
enum TParamRow
{
    prStuff = 0,
    prObject = 1,
    prDuration = 2,
    prPeriod = 3,
    prAtmPressure = 4,
};

// Rows of the results table.
enum TDetailsRow
{
    drAirPenetratResist = 0,
    drAirPermeability = 1,
    drWaterResistGrade = 2,
};

// Label of a parameter row; empty outside 0..4.
QString ParamRowLabel(int row);
// The two lines of a results row's label (without the raised "3" and "/с"); empty
// outside 0..2.
QString DetailsRowFirstLine(int row);
QString DetailsRowSecondLine(int row);

// Row count, heights, the three columns, the parked current cell, no focus, refused
// selection and the painter. Sizes are in pixels at 96 dpi.
void SetupParamStringGrid(TStringGrid &grid);
void SetupDetailsStringGrid(TStringGrid &grid);

void ParamStringGridDrawCell(const TStringGrid &grid, QPainter &painter, int col, int row,
                             const QRect &rect);
void DetailsStringGridDrawCell(const TStringGrid &grid, QPainter &painter, int col, int row,
                               const QRect &rect);

// Width of the value column for a results column `panelWidth` wide: what the label
// column, the border and the grid lines leave, never below 0.
int GridPanelValueColWidth(int panelWidth);
