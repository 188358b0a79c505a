// Helper of tst_savedurability: saves a few results into the project given on the
// command line, reports "applied" and then waits to be killed, holding the file open.
#include "project/MainDataModuleUnit.h"
#include "tests/project/ProjectTestUtil.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(QString::fromLocal8Bit(argv[1])))
        return 3;
    for (int i = 0; i < 3; ++i) {
        TMsrResult r = testutil::MakeResult(testutil::MakeDateTime(2024, 3, 1, 9, i, 0), i + 1);
        dm.AddResult(r);
    }
    dm.DescriptionDataSet->Edit();
    dm.DescriptionDataSet->SetFieldValue(dfProjectDescription, QStringLiteral("после сбоя"));
    dm.PostEdits();
    dm.ApplyChanges();
    std::puts("applied");
    std::fflush(stdout);
    // Blocks until the test kills us; the project stays open.
    std::getchar();
    return 0;
}
