#pragma once

// What several benchmarks share: a large project built once per benchmark run, and
// the time and peak memory of a child process.

#include "measure/MsrResult.h"
#include "project/FbApi.h"

#include <QString>
#include <QStringList>

class TMainDataModule;

namespace bench {

// Result `i` of the benchmark projects: one a minute from 1 March 2024, its samples a
// recovery curve that depends on `i` only, so every run builds the same project.
TMsrResult MakeResult(int i, int samples);

qelfb::Attachment::Params ProjectParams();
const std::vector<std::uint8_t> &ProjectTpb();

// Inserts results first..first+count-1 with one prepared statement and one commit,
// keys from the generator: the floor for saving, and how the large project is built.
void BareInsert(qelfb::Attachment &attachment, int first, int count, int samples);

// Adds results first..first+count-1 to the open project of `dataModule` as an import
// does (controls frozen, sorted after), without saving them.
void AddResults(TMainDataModule &dataModule, int first, int count, int samples);

// A project of `rows` results of `samples` samples in $TMPDIR, built on the first call
// of the benchmark run (scripts/run-benchmarks.sh gives each run a fresh TMPDIR) and
// reused by the later ones. Empty on failure (the reason on stderr).
QString LargeProject(int rows, int samples);

// An empty project in $TMPDIR.
QString EmptyProject();

struct TProcessRun
{
    bool Ok = false; // started and ended with exit code 0
    double WallSeconds = 0;
    double CpuSeconds = 0; // user + system
    double PeakMb = 0;     // peak resident set
};

// Runs `program` with `arguments`, its standard output to `stdoutFile` (or
// /dev/null), and measures it.
TProcessRun RunProcess(const QString &program, const QStringList &arguments,
                       const QString &stdoutFile = QString());

// Median of a list (sorted in place); 0 when empty.
double Median(std::vector<double> values);

} // namespace bench
