#pragma once

// The quantities derived from one result: the air penetration resistance m (s/cm³),
// the air permeability parameter a = 1/m and the water-resistance grade W of the
// accelerated method, plus the name tables that a result refers to by index.
// Pure functions; no Qt.

#include "measure/MsrResult.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

struct TMsrParams
{
    double AirPenetratResist = std::numeric_limits<double>::quiet_NaN(); // m, s/cm³
    double AirPermeability = std::numeric_limits<double>::quiet_NaN();   // a = 1/m
    std::int32_t WaterResistGrade = -1; // even number from 2 up, 0 (other materials), or -1
};

// Material names, indexed by StuffIndex; 0 is concrete.
inline constexpr std::array<std::string_view, 4> StuffNames = {"Бетон", "Материал-1", "Материал-2",
                                                               "Материал-3"};

// Structural object names, indexed by ObjectIndex.
inline constexpr std::array<std::string_view, 8> ObjectNames = {
    "Плита", "Блок", "Колонна", "Стена", "Объект-1", "Объект-2", "Объект-3", "Объект-4"};

// Lower bounds of the concrete grades W2, W4, ... W20 on m in s/cm³. The first entry
// only marks the lower end of W2 and takes part in no comparison.
inline constexpr std::array<double, 11> GradeThresholds = {0.0,  4.6,  6.6,  9.5,  13.8, 19.7,
                                                           29.1, 42.1, 61.0, 88.6, 130.3};

// Fills all three fields of `params` from `result`. A result without samples, or one
// whose curve gives no usable ratio, leaves m and a NaN and the grade -1. Only the
// samples the record really holds are read (min of SampleCount and Samples.size()).
void CalcResultParams(const TMsrResult &result, TMsrParams &params);
TMsrParams CalcResultParams(const TMsrResult &result);

// Grade of concrete for m: -1 for NaN or m <= 0; a value on a bound takes the higher
// grade; 20 from 88.6 upward.
std::int32_t CalcConcreteGrade(double airPenetratResist);

// Grade of another material from its two coefficients: x = c0 + c1 * log10(m);
// 0 when x < 1, else the integer part of x rounded up to even. -1 for NaN or m <= 0,
// and also when x is too large for a grade number (a corrupt coefficient).
std::int32_t CalcStuffGrade(const double (&stuffCoeffs)[2], double airPenetratResist);

// Grade of m for a result of material `stuffIndex` with `stuffCoeffs`: concrete (0)
// through CalcConcreteGrade, every other index, in range or not, through
// CalcStuffGrade. The one rule a single test and a series are graded by.
std::int32_t CalcGrade(std::int32_t stuffIndex, const double (&stuffCoeffs)[2],
                       double airPenetratResist);

// Atmospheric pressure of a result in kPa: AtmPressureRaw * Scale.
double CalcAtmPressure(const TMsrResult &result);

bool IsValidStuffIndex(std::int32_t index);  // 0..3; negative is invalid
bool IsValidObjectIndex(std::int32_t index); // 0..7; negative is invalid

// UTF-8 names; "?" for an index out of range.
std::string GetStuffName(std::int32_t index);
std::string GetObjectName(std::int32_t index);
