#pragma once

// Results and projects for the output tests: real Firebird files in the test's
// temporary directory, filled through the data module.

#include "measure/MsrResult.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QDate>
#include <QTest>

#include <cmath>
#include <memory>

namespace outtest {

inline TDateTime MakeDateTime(int y, int mo, int d, int h, int mi)
{
    const double day = double(QDate(1899, 12, 30).daysTo(QDate(y, mo, d)));
    return day + double((h * 3600 + mi * 60) * 1000) / 86400000.0;
}

// A rising recovery curve like the instrument's, from about 20 to 80 kPa.
inline TMsrResult MakeResult(TDateTime when, int number, std::uint32_t samples = 600,
                             std::uint32_t rate = 10)
{
    return TSyntheticResult(when, number)
        .Stuff(0)
        .Object(1)
        .Rate(rate)
        .Atmosphere(10132)
        .Factor(50)
        .Scale(0.01)
        .Samples(samples, [number](std::uint32_t i) {
            return 20.0 + 60.0 * (1.0 - std::exp(-double(i) / (200.0 + number)));
        });
}

// A new project holding `results`, saved, open in a data module, cursor on the last
// row (as after an import).
inline std::unique_ptr<TMainDataModule> MakeProject(const QString &path,
                                                    std::vector<TMsrResult> results)
{
    auto dm = std::make_unique<TMainDataModule>();
    if (!dm->CreateProjectDatabase(path) || !dm->OpenProjectDatabase(path)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot create %1: %2").arg(path, dm->LastError())),
                     __FILE__, __LINE__);
        return nullptr;
    }
    for (TMsrResult &r : results)
        dm->AddResult(r);
    dm->SortResults();
    dm->ResultDataSet->Last();
    dm->ApplyChanges();
    return dm;
}

} // namespace outtest
