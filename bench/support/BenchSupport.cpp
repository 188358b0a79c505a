/*
 * Provides the shared fixtures of the benchmarks: deterministic synthetic results, the connection
 * parameters and transaction options of a project, and project files built once in the temporary
 * directory. LargeProject fills its file through BareInsert in batches, each batch with its own
 * transaction, while AddResults feeds the same results through the data module instead. RunProcess
 * starts a program under the measuring helper and reads back the figures that helper writes to a
 * stats file. The rest starts and stops a private server through a script, deletes results from a
 * project, and takes medians of timings.
 */
#include "bench/support/BenchSupport.h"

#include "project/FbTimestamp.h"
#include "project/MainDataModuleUnit.h"
#include "tests/support/SyntheticResults.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

TMsrResult MakeResult(int i, int samples)
{
    // Tau runs from 100 to 499, so each result's curve rises from 15 toward 85 at its own pace; at
    // s = tau it has reached about 59.2.
    const double tau = 100.0 + i % 400;
    // Each step of i adds one minute as a fraction of a day (60000 ms over 86400000 ms), so i =
    // 1440 lands exactly one day later.
    return TSyntheticResult(45352.0 + double(i) * 60000.0 / 86400000.0, i)
        .Stuff(i % 6)
        .Object(i % 8)
        .Rate(10)
        .Atmosphere(1013)
        .Factor(50)
        .Scale(0.01)
        .Samples(std::uint32_t(samples),
                 [tau](std::uint32_t s) { return 15.0 + 70.0 * (1.0 - std::exp(-int(s) / tau)); });
}

qelfb::Attachment::Params ProjectParams()
{
    qelfb::Attachment::Params p;
    p.Password = "pinecrest";
    p.LcCtype = "ASCII";
    return p;
}

const std::vector<std::uint8_t> &ProjectTpb()
{
    static const std::vector<std::uint8_t> tpb = {isc_tpb_write, isc_tpb_nowait,
                                                  isc_tpb_rec_version, isc_tpb_read_committed};
    return tpb;
}

void AddResults(TMainDataModule &dataModule, int first, int count, int samples)
{
    // The blocker lives until the function returns, so the sort also runs while the controls are
    // frozen.
    const TDataControlsBlocker blocker(dataModule);
    for (int i = first; i < first + count; ++i) {
        TMsrResult r = MakeResult(i, samples);
        dataModule.AddResult(r);
    }
    dataModule.SortResults();
}

void BareInsert(qelfb::Attachment &att, int first, int count, int samples)
{
    qelfb::Transaction tr(att, ProjectTpb());
    qelfb::Statement st(tr, "INSERT INTO MEASURE_RESULT_TABLE (MEASURE_DATE, MEASURE_TIME, "
                            "MEASURE_NUMBER, MEASURE_DATA, MEASURE_COMMENT, "
                            "MEASURE_RESULT_TABLE_PK) VALUES (?, ?, ?, ?, ?, ?)");
    // Run once per row before the insert, so each row takes the next generator value as its
    // primary key.
    qelfb::Statement key(tr, "SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, 1) FROM RDB$DATABASE");
    for (int i = first; i < first + count; ++i) {
        TMsrResult r = MakeResult(i, samples);
        const auto image = EncodeMsrImage(r);
        // Date and time columns are both filled from this one timestamp.
        const ISC_TIMESTAMP ts = *DateTimeToTimestamp(r.MeasureDateTime);
        key.Execute();
        st.Params().SetTimestamp(0, ts);
        st.Params().SetTimestamp(1, ts);
        st.Params().SetInt(2, r.MeasureNumber);
        st.Params().SetBlobId(
            3, qelfb::WriteBlob(tr, reinterpret_cast<const char *>(image.data()), image.size()));
        st.Params().SetNull(4);
        st.Params().SetInt(5, key.Row().GetInt(0));
        st.Execute();
    }
    // One commit for the whole range; nothing inserted is visible until here.
    tr.Commit();
}

namespace {

bool Create(const QString &path)
{
    // Any earlier file at this path is removed first, so the database is always created fresh.
    QFile::remove(path);
    TMainDataModule dm;
    if (!dm.CreateProjectDatabase(path)) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(path),
                     qPrintable(dm.LastError()));
        return false;
    }
    return true;
}

} // namespace

QString LargeProject(int rows, int samples)
{
    // Rows and samples are part of the name, so rows 100000 with samples 3000 give
    // bench-100000x3000.fdb, and projects of different sizes never collide.
    const QString path =
        QDir::temp().filePath(QStringLiteral("bench-%1x%2.fdb").arg(rows).arg(samples));
    if (QFile::exists(path))
        return path;
    // Built under another name: a run stopped halfway leaves no project to reuse.
    const QString building = path + QStringLiteral(".part");
    std::printf("building a project of %d results of %d samples...\n", rows, samples);
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    if (!Create(building))
        return QString();
    try {
        auto att = qelfb::Attachment::Attach(building, ProjectParams());
        constexpr int batch = 20000;
        // Rows 50000 give batches starting at 0, 20000 and 40000, the last holding 10000 rows.
        for (int first = 0; first < rows; first += batch)
            BareInsert(*att, first, std::min(batch, rows - first), samples);
        att->Detach();
    } catch (const EDatabaseError &e) {
        std::fprintf(stderr, "cannot fill %s: %s\n", qPrintable(building), qPrintable(e.Message));
        return QString();
    }
    // The file reaches its final name only after every batch has committed; a leftover .part file
    // is removed by Create on the next build.
    if (!QFile::rename(building, path))
        return QString();
    std::printf("  built in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return path;
}

QString EmptyProject()
{
    const QString path = QDir::temp().filePath(QStringLiteral("bench-empty.fdb"));
    if (QFile::exists(path) || Create(path))
        return path;
    return QString();
}

TProcessRun RunProcess(const QString &program, const QStringList &arguments,
                       const QString &stdoutFile)
{
    TProcessRun run;
    const QString stats = QDir::temp().filePath(QStringLiteral("bench-run-stats.txt"));
    // The helper's own arguments come first: the stats file, then the program it runs, then that
    // program's arguments.
    std::vector<QByteArray> args{QByteArray(QEL_MEASURE_RUN_PATH), QFile::encodeName(stats),
                                 QFile::encodeName(program)};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    // The pointers point into the byte arrays of args, which stay alive until posix_spawn has
    // returned.
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out =
        stdoutFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdoutFile);
    // Descriptor 1 of the child is opened on the chosen file and truncated, so each run's output
    // replaces the last one's.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    // Any failure here leaves Ok false and every figure zero.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    // Wall time covers the helper as well as the program; it is kept even when the stats file
    // cannot be read.
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    QFile file(stats);
    if (!file.open(QIODevice::ReadOnly))
        return run;
    // The helper writes peak kB, CPU seconds and exit status separated by spaces; for example
    // "20480 1.5 0" gives 20 MB, 1.5 s and Ok true.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() != 3)
        return run;
    run.PeakMb = fields[0].toDouble() / 1024.0;
    run.CpuSeconds = fields[1].toDouble();
    run.Ok = fields[2].toInt() == 0;
    return run;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value: {1, 2, 3, 4} gives 3. The vector is a
    // copy, so the caller's order is left as it was.
    return values[values.size() / 2];
}

int StartLabServer(const QString &dir, const QString &password)
{
    QProcess start;
    start.start(QStringLiteral("bash"),
                {QStringLiteral(QEL_LAB_SERVER_SCRIPT), QStringLiteral("start"), dir, password});
    // Waits at most 60 s; a script still running by then yields no port and counts as a failure.
    start.waitForFinished(60000);
    int port = 0;
    for (const QString &line : QString::fromUtf8(start.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QLatin1String("port=")))
            port = line.mid(5).toInt();
    if (start.exitCode() != 0 || port == 0) {
        std::fprintf(stderr, "the server did not start: %s\n",
                     start.readAllStandardError().constData());
        return 0;
    }
    return port;
}

void StopLabServer(const QString &dir)
{
    // Blocks until the script has finished.
    QProcess::execute(QStringLiteral("bash"),
                      {QStringLiteral(QEL_LAB_SERVER_SCRIPT), QStringLiteral("stop"), dir});
}

void DropResultsFrom(const QString &path, const qelfb::Attachment::Params &params, int first)
{
    auto att = qelfb::Attachment::Attach(path, params);
    {
        qelfb::Transaction tr(*att, ProjectTpb());
        qelfb::ExecuteImmediate(
            tr, QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER >= %1")
                    .arg(first));
        // Commits the delete but keeps the same transaction for the next statement.
        tr.CommitRetaining();
        // Visiting the rows collects the deleted versions now, not in the next run.
        qelfb::ExecuteImmediate(tr, QStringLiteral("UPDATE RDB$DATABASE SET RDB$DESCRIPTION = "
                                                   "RDB$DESCRIPTION WHERE (SELECT COUNT(*) FROM "
                                                   "MEASURE_RESULT_TABLE) < 0"));
        tr.Commit();
    }
    // The transaction is closed with its scope before the attachment detaches.
    att->Detach();
}

} // namespace bench
