// What the change journal costs a local project: adding 1,000 results (each with its
// image) and saving 100 edited comments, with the journal and without it (the same
// project with the journal's objects dropped, as a project made before the journal
// is), in turns, so that both meet the same disk and machine load. Printed as the
// median of the ratios, pair by pair. Then the first page of a journal of 100,000
// entries (the large project every benchmark shares: each of its results was journaled
// as it was stored), as the journal's window reads it, and one test's entries.
#include "bench/support/BenchSupport.h"
#include "bench/support/BenchVerdict.h"
#include "project/MainDataModuleUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kAdded = 1000;
constexpr int kSamples = 3000;
constexpr int kComments = 100;
constexpr int kPairs = 7;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct TCost
{
    double Add = -1;
    double Comments = -1;
};

// One round on a fresh copy of `source`.
TCost Round(const QString &source, const QString &work)
{
    QFile::remove(work);
    if (!QFile::copy(source, work))
        return {};
    TMainDataModule dm;
    dm.SetJournalContext(QStringLiteral("Иванова"), QStringLiteral("bench"));
    if (!dm.OpenProjectDatabase(work))
        return {};
    TCost cost;
    auto t0 = Clock::now();
    bench::AddResults(dm, 0, kAdded, kSamples);
    dm.ApplyChanges();
    cost.Add = Seconds(t0);
    for (int row = 0; row < kComments; ++row) {
        dm.ResultDataSet->SetRecNo(row * (kAdded / kComments) + 1);
        dm.ResultDataSet->Edit();
        dm.ResultDataSet->SetFieldValue(rfMeasureComment,
                                        QStringLiteral("Комментарий %1").arg(row));
        dm.ResultDataSet->Post();
    }
    t0 = Clock::now();
    dm.ApplyChanges();
    cost.Comments = Seconds(t0);
    dm.CloseProjectDatabase();
    QFile::remove(work);
    return cost;
}

// The journal's window: the newest page of entries with their texts.
double FirstPage(TMainDataModule &dm, const TJournalQuery &query, int &read)
{
    const auto t0 = Clock::now();
    read = 0;
    dm.ReadJournal(query, [&read](TJournalEntry &&e) {
        read += JournalEntryTexts(e, false).size() > 0;
        return true;
    });
    return Seconds(t0);
}

void Print(const char *what, double value, const char *unit, const char *target, bool ok)
{
    std::printf("  %-52s %9.3f %-4s target %-10s %s\n", what, value, unit, target,
                bench::Verdict(ok));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-journal-XXXXXX"));
    const QString journaled = dir.filePath(QStringLiteral("journaled.fdb"));
    const QString plain = dir.filePath(QStringLiteral("plain.fdb"));
    {
        TMainDataModule maker;
        if (!maker.CreateProjectDatabase(journaled) || !QFile::copy(journaled, plain) ||
            !maker.OpenProjectDatabase(plain)) {
            std::fprintf(stderr, "bench_journal: cannot make the projects\n");
            return 1;
        }
        for (const char *sql :
             {"DROP TRIGGER CHANGE_JOURNAL_RESULTS", "DROP TRIGGER CHANGE_JOURNAL_SYSTEM",
              "DROP TABLE CHANGE_JOURNAL_NOTE", "DROP TABLE CHANGE_JOURNAL",
              "DROP GENERATOR CHANGE_JOURNAL_GEN"})
            maker.ExecuteSQL(QString::fromLatin1(sql));
        maker.CloseProjectDatabase();
    }
    const QString work = dir.filePath(QStringLiteral("work.fdb"));
    Round(journaled, work); // warm-up: the engine and the page cache
    std::vector<double> addRatios, commentRatios;
    std::vector<double> addJournal, addPlain, commentJournal, commentPlain;
    for (int pair = 0; pair < kPairs; ++pair) {
        TCost with, without;
        if (pair % 2 == 0) {
            with = Round(journaled, work);
            without = Round(plain, work);
        } else {
            without = Round(plain, work);
            with = Round(journaled, work);
        }
        if (with.Add < 0 || without.Add < 0) {
            std::fprintf(stderr, "bench_journal: a round failed\n");
            return 1;
        }
        addRatios.push_back(with.Add / without.Add);
        commentRatios.push_back(with.Comments / without.Comments);
        addJournal.push_back(with.Add * 1000);
        addPlain.push_back(without.Add * 1000);
        commentJournal.push_back(with.Comments * 1000);
        commentPlain.push_back(without.Comments * 1000);
    }
    std::printf("local project, %d pairs, %d samples a result (medians):\n", kPairs, kSamples);
    std::printf("  add of 1,000 results and save: %.0f ms with the journal, %.0f ms without\n",
                bench::Median(addJournal), bench::Median(addPlain));
    std::printf("  save of 100 edited comments:   %.1f ms with the journal, %.1f ms without\n",
                bench::Median(commentJournal), bench::Median(commentPlain));
    const double add = bench::Median(addRatios);
    const double comments = bench::Median(commentRatios);
    Print("add of 1,000 results, with / without the journal", add, "x", "<= 1.10", add <= 1.10);
    Print("save of 100 edited comments, with / without the journal", comments, "x", "<= 1.10",
          comments <= 1.10);

    constexpr int kEntries = 100000;
    const QString large = bench::LargeProject(kEntries, 100);
    TMainDataModule dm;
    if (large.isEmpty() || !dm.OpenProjectDatabase(large) || !dm.HasJournal()) {
        std::fprintf(stderr, "bench_journal: no journaled project of %d results\n", kEntries);
        return 1;
    }
    TJournalQuery page;
    page.Limit = 200;
    TJournalQuery oneTest;
    oneTest.OneTest = true;
    oneTest.TestDate = dm.ResultDataSet->Value(kEntries / 2, rfMeasureDate);
    oneTest.TestNumber = dm.ResultDataSet->Value(kEntries / 2, rfMeasureNumber);
    std::vector<double> pageMs, testMs;
    int pageRows = 0, testRows = 0;
    for (int i = 0; i < 5; ++i) {
        pageMs.push_back(FirstPage(dm, page, pageRows) * 1000);
        testMs.push_back(FirstPage(dm, oneTest, testRows) * 1000);
    }
    dm.CloseProjectDatabase();
    const double first = bench::Median(pageMs);
    const double test = bench::Median(testMs);
    std::printf("journal of %d entries: %d entries on the first page, %d of one test\n", kEntries,
                pageRows, testRows);
    Print("journal window, first 200 of 100,000 entries", first, "ms", "< 1000 ms",
          pageRows == 200 && first < 1000);
    Print("journal window, one test's entries of 100,000", test, "ms", "< 1000 ms",
          testRows >= 1 && test < 1000);
    return 0;
}
