#pragma once

#include "bench/support/BenchVerdict.h"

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

// A private Firebird server on 127.0.0.1 in `dir` (scripts/lab-server.sh) with SYSDBA's
// password `password`: its port, 0 when it did not start (the reason on stderr).
int StartLabServer(const QString &dir, const QString &password);
void StopLabServer(const QString &dir);

// Deletes the results numbered `first` and above from the project at `path`, and has
// their old versions collected now rather than in the next measured run.
void DropResultsFrom(const QString &path, const qelfb::Attachment::Params &params, int first);

// Median of a list (sorted in place); 0 when empty.
double Median(std::vector<double> values);

} // namespace bench
