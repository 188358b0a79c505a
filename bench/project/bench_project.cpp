// Speed and memory of the project store on a large project: 10,000 results of 3,000
// samples each. Every figure is printed next to its target at the end.
#include "FbApi.h"
#include "FbTimestamp.h"
#include "MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <ibase.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <time.h>

namespace {

constexpr int kRows = 10000;
constexpr int kSamples = 3000;
constexpr int kNewRows = 1000;
const std::vector<std::uint8_t> kTpb = {isc_tpb_write, isc_tpb_nowait, isc_tpb_rec_version,
                                        isc_tpb_read_committed};

using Clock = std::chrono::steady_clock;

// What the run measured, for the summary: best time of each benchmark (ms).
struct TFigures
{
    std::map<std::string, double> BestMs;
    double HeapBytes = 0;
    double ApplyRatioMedian = 0;
    double OpenRatioMedian = 0;
    double ImageBytes = 0;

    void Record(const std::string &name, double ms)
    {
        auto it = BestMs.find(name);
        if (it == BestMs.end() || ms < it->second)
            BestMs[name] = ms;
    }
};

TFigures &Figures()
{
    static TFigures figures;
    return figures;
}

QString ProjectPath()
{
    return QDir::temp().filePath(QStringLiteral("bench-project.fdb"));
}

TMsrResult MakeResult(int i)
{
    TMsrResult r;
    // One result a minute, starting on 1 March 2024.
    r.MeasureDateTime = 45352.0 + double(i) * 60000.0 / 86400000.0;
    r.DataVersion = kMsrDataVersion;
    r.MeasureNumber = i;
    r.SampleCount = kSamples;
    r.SampleRate = 10;
    r.Scale = 0.01;
    r.Samples.resize(kSamples);
    for (int s = 0; s < kSamples; ++s)
        r.Samples[s] = 10.0f + float(s) * 0.01f;
    return r;
}

qelfb::Attachment::Params Params()
{
    qelfb::Attachment::Params p;
    p.Password = "pinecrest";
    p.LcCtype = "ASCII";
    return p;
}

// Inserts results first..first+count-1 with a prepared statement in one transaction:
// the floor for saving.
void BareInsert(qelfb::Attachment &att, int first, int count)
{
    qelfb::Transaction tr(att, kTpb);
    qelfb::Statement st(tr, "INSERT INTO MEASURE_RESULT_TABLE (MEASURE_DATE, MEASURE_TIME, "
                            "MEASURE_NUMBER, MEASURE_DATA, MEASURE_COMMENT, "
                            "MEASURE_RESULT_TABLE_PK) VALUES (?, ?, ?, ?, ?, ?)");
    qelfb::Statement key(tr, "SELECT GEN_ID(MEASURE_RESULT_TABLE_GEN, 1) FROM RDB$DATABASE");
    for (int i = first; i < first + count; ++i) {
        TMsrResult r = MakeResult(i);
        const auto image = EncodeMsrImage(r);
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
    tr.Commit();
}

void Execute(const QString &sql)
{
    auto att = qelfb::Attachment::Attach(ProjectPath(), Params());
    {
        qelfb::Transaction tr(*att, kTpb);
        qelfb::ExecuteImmediate(tr, sql);
        tr.Commit();
    }
    att->Detach();
}

void DropRowsFrom(int number)
{
    Execute(
        QStringLiteral("DELETE FROM MEASURE_RESULT_TABLE WHERE MEASURE_NUMBER >= %1").arg(number));
    // Visiting the rows collects the deleted versions now, not during the next run.
    Execute(QStringLiteral("UPDATE RDB$DATABASE SET RDB$DESCRIPTION = RDB$DESCRIPTION WHERE "
                           "(SELECT COUNT(*) FROM MEASURE_RESULT_TABLE) < 0"));
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool BuildProject()
{
    QFile::remove(ProjectPath());
    TMainDataModule dm;
    if (!dm.CreateProjectDatabase(ProjectPath())) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(ProjectPath()),
                     qPrintable(dm.LastError()));
        return false;
    }
    auto att = qelfb::Attachment::Attach(ProjectPath(), Params());
    BareInsert(*att, 0, kRows);
    att->Detach();
    return true;
}

std::size_t HeapInUse()
{
    return mallinfo2().uordblks; // bytes handed out by malloc and not freed
}

// Every row with its blobs through the same client, without the data module: the
// floor for opening.
double BareSelectAll()
{
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    auto att = qelfb::Attachment::Attach(ProjectPath(), Params());
    std::size_t bytes = 0;
    {
        qelfb::Transaction tr(*att, kTpb);
        qelfb::Statement st(tr, "SELECT * FROM MEASURE_RESULT_TABLE\nORDER BY MEASURE_DATE, "
                                "MEASURE_TIME, MEASURE_NUMBER DESC");
        std::vector<std::pair<QByteArray, QByteArray>> rows;
        auto rs = st.Open();
        while (rs->Next()) {
            const auto &row = st.Row();
            QByteArray data, comment;
            if (!row.IsNull(4))
                data = qelfb::ReadBlob(tr, row.GetBlobId(4));
            if (!row.IsNull(5))
                comment = qelfb::ReadBlob(tr, row.GetBlobId(5));
            bytes += data.size();
            rows.emplace_back(std::move(data), std::move(comment));
        }
        rs->Close();
        benchmark::DoNotOptimize(rows.data());
        tr.Commit();
    }
    att->Detach();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("bare select cpu", (CpuSeconds() - c0) * 1000);
    Figures().ImageBytes = double(bytes);
    return s;
}

double OpenProject()
{
    TMainDataModule dm;
    const std::size_t before = HeapInUse();
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    if (!dm.OpenProjectDatabase(ProjectPath()))
        return -1;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("open cpu", (CpuSeconds() - c0) * 1000);
    Figures().HeapBytes = double(HeapInUse() - before);
    dm.CloseProjectDatabase();
    return s;
}

// Opening through the data module and the bare select, in turns.
void BM_OpenProject(benchmark::State &state)
{
    std::vector<double> ratios;
    bool moduleFirst = true;
    for (auto _ : state) {
        double open, bare;
        if (moduleFirst) {
            open = OpenProject();
            bare = BareSelectAll();
        } else {
            bare = BareSelectAll();
            open = OpenProject();
        }
        moduleFirst = !moduleFirst;
        if (open < 0) {
            state.SkipWithError("open failed");
            return;
        }
        state.SetIterationTime(open);
        Figures().Record("open", open * 1000);
        Figures().Record("bare select", bare * 1000);
        ratios.push_back(open / bare);
        if (qEnvironmentVariableIsSet("QEL_BENCH_VERBOSE"))
            std::printf("open %.1f ms, bare select %.1f ms\n", open * 1000, bare * 1000);
    }
    std::sort(ratios.begin(), ratios.end());
    Figures().OpenRatioMedian = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["median_ratio"] = Figures().OpenRatioMedian;
}

void BM_AddAndSort(benchmark::State &state)
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(ProjectPath())) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // Interleaved with the existing ones, so sorting has real work.
        std::vector<TMsrResult> offered;
        for (int i = 0; i < kNewRows; ++i) {
            offered.push_back(MakeResult(kRows + i));
            offered.back().MeasureDateTime -= double(i * 10) * 60000.0 / 86400000.0 + 1e-6;
        }
        const auto t0 = Clock::now();
        dm.DisableDataControls();
        int added = 0;
        for (TMsrResult &r : offered)
            added += dm.AddResult(r) == -1;
        dm.SortResults();
        dm.ResultDataSet->Last();
        dm.EnableDataControls();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        Figures().Record("add+sort", s * 1000);
        if (added != kNewRows)
            state.SkipWithError("results were not added");
        dm.CancelChanges();
    }
}

// Saving 1,000 new results through the data module, and the same rows through a bare
// prepared-insert loop, in turns, so that both meet the same disk and machine load.
double SaveThroughModule()
{
    TMainDataModule dm;
    if (!dm.OpenProjectDatabase(ProjectPath()))
        return -1;
    dm.DisableDataControls();
    for (int i = 0; i < kNewRows; ++i) {
        TMsrResult r = MakeResult(kRows + i);
        dm.AddResult(r);
    }
    dm.SortResults();
    dm.EnableDataControls();
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    dm.ApplyChanges();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("apply cpu", (CpuSeconds() - c0) * 1000);
    dm.CloseProjectDatabase();
    DropRowsFrom(kRows);
    return s;
}

double SaveThroughBareLoop()
{
    auto att = qelfb::Attachment::Attach(ProjectPath(), Params());
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    BareInsert(*att, kRows, kNewRows);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures().Record("bare insert cpu", (CpuSeconds() - c0) * 1000);
    att->Detach();
    DropRowsFrom(kRows);
    return s;
}

void BM_ApplyChanges(benchmark::State &state)
{
    std::vector<double> ratios;
    bool moduleFirst = true;
    for (auto _ : state) {
        double apply, bare;
        if (moduleFirst) {
            apply = SaveThroughModule();
            bare = SaveThroughBareLoop();
        } else {
            bare = SaveThroughBareLoop();
            apply = SaveThroughModule();
        }
        moduleFirst = !moduleFirst;
        if (apply < 0) {
            state.SkipWithError("open failed");
            return;
        }
        state.SetIterationTime(apply);
        Figures().Record("apply", apply * 1000);
        Figures().Record("bare insert", bare * 1000);
        ratios.push_back(apply / bare);
    }
    std::sort(ratios.begin(), ratios.end());
    Figures().ApplyRatioMedian = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["median_ratio"] = Figures().ApplyRatioMedian;
}

BENCHMARK(BM_OpenProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_AddAndSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void PrintFigure(const char *what, double value, const char *unit, const char *target, bool ok)
{
    std::printf("  %-44s %9.2f %-4s target %-18s %s\n", what, value, unit, target,
                ok ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("building a project of %d results of %d samples...\n", kRows, kSamples);
    std::fflush(stdout);
    if (!BuildProject())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const TFigures &f = Figures();
    auto best = [&f](const char *name) {
        auto it = f.BestMs.find(name);
        return it == f.BestMs.end() ? 0.0 : it->second;
    };
    std::printf("\nproject store, %d results x %d samples (best of the runs):\n", kRows, kSamples);
    const double open = best("open"), select = best("bare select");
    PrintFigure("open / bare SELECT * with blobs", f.OpenRatioMedian, "x", "<= 1.3",
                f.OpenRatioMedian > 0 && f.OpenRatioMedian <= 1.3);
    std::printf("    (median of paired runs; best open %.1f ms, best bare select %.1f ms;\n"
                "     processor time %.1f ms and %.1f ms)\n",
                open, select, best("open cpu"), best("bare select cpu"));
    const double add = best("add+sort");
    PrintFigure("AddResult x1000 + SortResults", add, "ms", "< 50 ms", add < 50);
    const double apply = best("apply"), insert = best("bare insert");
    // Judged on the median of the paired runs: the commit's wait for the disk varies
    // from run to run far more than the work itself.
    PrintFigure("ApplyChanges x1000 / bare insert loop", f.ApplyRatioMedian, "x", "<= 1.3",
                f.ApplyRatioMedian > 0 && f.ApplyRatioMedian <= 1.3);
    std::printf("    (median of paired runs; best apply %.1f ms, best bare insert %.1f ms;\n"
                "     processor time %.1f ms and %.1f ms, the rest is the commit's disk wait)\n",
                apply, insert, best("apply cpu"), best("bare insert cpu"));
    const double ratio = f.ImageBytes > 0 ? f.HeapBytes / f.ImageBytes : 0;
    PrintFigure("heap of the open project / image bytes", ratio, "x", "<= 1.3",
                f.ImageBytes > 0 && ratio <= 1.3);
    std::printf("    (heap %.1f MB, images %.1f MB)\n", f.HeapBytes / 1e6, f.ImageBytes / 1e6);
    QFile::remove(ProjectPath());
    return 0;
}
