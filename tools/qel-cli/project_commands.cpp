// qel-cli new / add / list / image: project files from the command line, through the
// same data module the program uses.
#include "tools/qel-cli/CliCommand.h"

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"
#include "measure/ValueFormat.h"
#include "project/AtomicFile.h"
#include "project/MainDataModuleUnit.h"
#include "tools/qel-cli/CliProject.h"

#include <QFile>
#include <QLocale>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &a)
{
    return {reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size())};
}

int RunNew(const QStringList &args, QTextStream &, QTextStream &err)
{
    const bool replace = !args.isEmpty() && args.first() == QLatin1String("--replace");
    if (args.size() != (replace ? 2 : 1)) {
        err << "usage: qel-cli new [--replace] PROJECT.fdb\n";
        return kCliExitUsage;
    }
    const QString path = args.last();
    TMainDataModule dm;
    PrepareCliProject(dm, path);
    QString details;
    try {
        if (replace ? dm.ReplaceHalfBuiltProject(path) : dm.CreateProjectDatabase(path))
            return 0;
        details = dm.LastError();
    } catch (const EDatabaseError &e) {
        details = e.Message;
    }
    // The window's line, then the engine's words.
    err << QStringLiteral("Не удалось создать проект!") << "\n";
    if (!details.isEmpty())
        err << CliDetailsLine(QStringLiteral("new"), path, details);
    if (dm.LastCreateFoundHalfBuilt())
        err << "qel-cli new: " << path
            << " is a project whose creation was cut short (it holds no result); "
               "\"qel-cli new --replace\" builds it anew\n";
    return kCliExitProject;
}

int RunAdd(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2) {
        err << "usage: qel-cli add PROJECT.fdb IMAGE...\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err, QStringLiteral("add")))
        return kCliExitProject;
    int status = 0;
    int added = 0;
    const int offered = int(args.size()) - 1;
    bool saving = false;
    try {
        TDataControlsBlocker blocker(dm);
        // Every file's key in one statement on a server (a file that turns out to be
        // no result, or one already stored, leaves its key unused).
        dm.ReserveResultKeys(offered);
        for (const QString &name : args.mid(1)) {
            if (CliInterrupted())
                return kCliExitInterrupted; // nothing saved: the batch goes whole or not at all
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                err << "qel-cli add: " << name << ": " << file.errorString() << "\n";
                status = 1;
                continue;
            }
            TMsrResult result;
            if (DecodeMsrImage(bytesOf(file.readAll()), result) != TMsrImageStatus::Ok) {
                err << "qel-cli add: " << name << ": not a result image\n";
                status = 1;
                continue;
            }
            if (dm.AddResult(result) == arAdded)
                ++added;
        }
        dm.SortResults();
        dm.ResultDataSet->Last();
        blocker.Unblock();
        if (CliInterrupted())
            return kCliExitInterrupted;
        saving = true;
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        ReportFailedChange(dm, e, saving, QStringLiteral("add"), TCliSaves::Results, err);
        return 1;
    }
    // Results another client stored between our open and our save are not ours.
    added -= dm.LastApplyCounts().AlreadyStored;
    out << "added " << added << " of " << offered << "\n";
    ReportAlreadyStored(dm, QStringLiteral("add"), err);
    return status;
}

// A comment on one line of tab-separated text.
QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return text;
}

// Appends `text` as UTF-8; the list's dates, times and numbers are plain ASCII and are
// copied without a conversion.
void AppendUtf8(std::string &line, const QString &text)
{
    const qsizetype start = qsizetype(line.size());
    line.resize(line.size() + std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            line.resize(std::size_t(start));
            line += text.toStdString();
            return;
        }
        line[std::size_t(start + i)] = char(c);
    }
}

// The list's lines, gathered as UTF-8 and handed to the stream's file in large pieces:
// a project of 100,000 rows is written without converting every field twice.
class TListWriter
{
public:
    explicit TListWriter(QTextStream &out) : Out(out) { Pending.reserve(kChunk + 4096); }
    ~TListWriter() { Flush(); }
    TListWriter(const TListWriter &) = delete;
    TListWriter &operator=(const TListWriter &) = delete;

    std::string &Line() { return Pending; }
    void EndLine()
    {
        Pending += '\n';
        if (Pending.size() >= kChunk)
            Flush();
    }
    // Writes what is gathered and, with `toTheEnd`, hands it on to the file (a full
    // disk or a closed pipe shows there). False once a write failed.
    bool Flush(bool toTheEnd = false)
    {
        if (Failure.isEmpty() && !Pending.empty()) {
            Out.flush();
            if (QIODevice *device = Out.device()) {
                if (device->write(Pending.data(), qint64(Pending.size())) != qint64(Pending.size()))
                    Failure = device->errorString();
            } else {
                Out << QString::fromStdString(Pending);
            }
        }
        Pending.clear();
        if (toTheEnd && Failure.isEmpty())
            if (auto *file = qobject_cast<QFileDevice *>(Out.device()); file && !file->flush())
                Failure = file->errorString();
        return Failure.isEmpty();
    }
    bool Ok() const { return Failure.isEmpty(); }
    QString Error() const { return Failure; }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    QTextStream &Out;
    std::string Pending;
    QString Failure;
};

// Rows handed from the thread reading the project to the one writing the list, a few
// hundred at a time and a bounded number of them in flight: reading (the engine) and
// formatting (the values and texts of every result) run side by side. Written batches
// come back to the reading thread, which puts each new row in the place of an old one:
// memory is given back by the thread that took it, one row as the next is made, the
// way a single thread would (freeing a whole batch at once, or in the other thread,
// costs the reader more than the formatting it hands over).
class TRowPipe
{
public:
    using TBatch = std::vector<TCachedDataSet::TRow>;
    static constexpr std::size_t kBatchRows = 256;

    // A written batch for the reader to fill again (its old rows are replaced one by
    // one), or a new one.
    TBatch Reusable()
    {
        std::lock_guard lock(Mutex);
        if (Spent.empty())
            return {};
        TBatch batch = std::move(Spent.back());
        Spent.pop_back();
        return batch;
    }
    // False once the writer has stopped: nothing more is wanted.
    bool Push(TBatch &&batch)
    {
        std::unique_lock lock(Mutex);
        NotFull.wait(lock, [&] { return Batches.size() < kMaxBatches || Stopped; });
        if (Stopped)
            return false;
        Batches.push_back(std::move(batch));
        NotEmpty.notify_one();
        return true;
    }
    // No more rows come.
    void Close()
    {
        std::lock_guard lock(Mutex);
        Closed = true;
        NotEmpty.notify_all();
    }
    // False when closed and empty.
    bool Pop(TBatch &batch)
    {
        std::unique_lock lock(Mutex);
        NotEmpty.wait(lock, [&] { return !Batches.empty() || Closed; });
        if (Batches.empty())
            return false;
        batch = std::move(Batches.front());
        Batches.pop_front();
        NotFull.notify_one();
        return true;
    }
    // A written batch, back to the reader.
    void GiveBack(TBatch &&batch)
    {
        std::lock_guard lock(Mutex);
        Spent.push_back(std::move(batch));
    }
    // The writer takes no more rows.
    void Stop()
    {
        std::lock_guard lock(Mutex);
        Stopped = true;
        for (TBatch &batch : Batches)
            Spent.push_back(std::move(batch));
        Batches.clear();
        NotFull.notify_all();
    }

private:
    static constexpr std::size_t kMaxBatches = 4;
    std::mutex Mutex;
    std::condition_variable NotEmpty, NotFull;
    std::deque<TBatch> Batches;
    std::vector<TBatch> Spent;
    bool Closed = false;
    bool Stopped = false;
};

// The writing half of `list`: formats the rows that come through `pipe` and writes
// them to `out`. Returns what went wrong with the writing, or nothing.
QString WriteListRows(TRowPipe &pipe, QTextStream &out, const TCachedDataSet &d,
                      const std::string &sep)
{
    TListWriter writer(out);
    TRowPipe::TBatch batch;
    int row = 0;
    while (pipe.Pop(batch)) {
        for (const TCachedDataSet::TRow &values : batch) {
            if (CliInterrupted()) {
                pipe.GiveBack(std::move(batch));
                pipe.Stop();
                return QString();
            }
            AppendListLine(writer.Line(), ++row, d, values, sep);
            writer.EndLine();
        }
        pipe.GiveBack(std::move(batch));
        if (!writer.Ok()) {
            // Nobody reads the list any more (or the disk is full): stop reading.
            pipe.Stop();
            return writer.Error();
        }
    }
    if (!writer.Flush(true))
        return writer.Error();
    return QString();
}

// The reading half of `list`: gathers the rows as they are read into batches, each
// full one into the pipe.
class TBatchFiller
{
public:
    explicit TBatchFiller(TRowPipe &pipe) : Pipe(pipe) {}

    // Takes the row read; false once the writer wants no more.
    bool Add(TCachedDataSet::TRow &values)
    {
        if (Filled < Batch.size())
            Batch[Filled] = std::move(values);
        else
            Batch.push_back(std::move(values));
        if (++Filled < TRowPipe::kBatchRows)
            return true;
        Wanted = Pipe.Push(std::move(Batch));
        Batch = Pipe.Reusable();
        Filled = 0;
        return Wanted;
    }
    // The rows of the last batch, unless the writer wants no more.
    void PushRest()
    {
        if (Wanted && Filled > 0) {
            Batch.resize(Filled);
            Pipe.Push(std::move(Batch));
        }
    }

private:
    TRowPipe &Pipe;
    TRowPipe::TBatch Batch;
    std::size_t Filled = 0;
    bool Wanted = true;
};

// Closes a project that was only read; what went wrong, or nothing.
QString CloseReadProject(TMainDataModule &dm)
{
    try {
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        return ReadFailureText(e);
    }
    return QString();
}

int RunList(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: qel-cli list PROJECT.fdb\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    // One pass over the file: each row is written as it is read, with its image.
    if (!OpenCliProject(dm, args[0], err, QStringLiteral("list"), true))
        return kCliExitProject;
    const std::string sep = QLocale::system().decimalPoint().toStdString();
    out << kListHeader;
    const TCachedDataSet &d = *dm.ResultDataSet; // for the texts of the values

    // This thread reads, a second one formats and writes; every row read before a
    // failure or a signal is written before this command says so.
    TRowPipe pipe;
    QString writeFailure;
    std::thread writerThread([&] {
#ifdef Q_OS_LINUX
        pthread_setname_np(pthread_self(), "qel-cli list");
#endif
        writeFailure = WriteListRows(pipe, out, d, sep);
    });
    QString failure;
    TBatchFiller filler(pipe);
    try {
        dm.ReadStoredResults(
            [&](TCachedDataSet::TRow &values) { return !CliInterrupted() && filler.Add(values); });
    } catch (const EDatabaseError &e) {
        failure = ReadFailureText(e);
    } catch (...) {
        // Anything else (no memory) goes on up, but only after the writer has ended:
        // a thread still running when its std::thread goes would end the process.
        pipe.Close();
        writerThread.join();
        throw;
    }
    // The rows read before the end, also before a failure, are written before it is said.
    filler.PushRest();
    pipe.Close();
    writerThread.join();
    if (failure.isEmpty())
        failure = CloseReadProject(dm);
    if (failure.isEmpty() && !writeFailure.isEmpty())
        failure = QStringLiteral("cannot write the list: ") + writeFailure;
    if (!failure.isEmpty()) {
        out.flush();
        err << "qel-cli list: " << failure << "\n";
        return 1;
    }
    if (CliInterrupted())
        return kCliExitInterrupted;
    return 0;
}

int RunImage(const QStringList &args, QTextStream &, QTextStream &err)
{
    if (args.size() != 3) {
        err << "usage: qel-cli image PROJECT.fdb ROW OUT\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err, QStringLiteral("image")))
        return kCliExitProject;
    int row = 0;
    if (!ParseCliRow(args[1], dm, row, "image", err))
        return 1;
    QByteArray image;
    try {
        image = dm.ResultDataSet->Value(row - 1, rfMeasureData).toByteArray();
    } catch (const EDatabaseError &e) {
        err << "qel-cli image: " << ReadFailureText(e) << "\n";
        return 1;
    }
    QString reason;
    if (!WriteFileAtomically(args[2], image, &reason)) {
        err << "qel-cli image: " << args[2] << ": " << reason << "\n";
        return 1;
    }
    return 0;
}

} // namespace

// One line of the list for a stored row.
void AppendListLine(std::string &line, int row, const TCachedDataSet &d,
                    const TCachedDataSet::TRow &values, const std::string &sep)
{
    line += std::to_string(row);
    for (int field : {rfMeasureDate, rfMeasureTime, rfMeasureNumber}) {
        line += '\t';
        AppendUtf8(line, d.DisplayTextOf(field, values[field]));
    }
    TMsrResult result;
    const QByteArray image = values[rfMeasureData].toByteArray();
    if (DecodeMsrImage(bytesOf(image), result) == TMsrImageStatus::Ok) {
        const TMsrResultTexts t = GetResultTexts(result, CalcResultParams(result), sep);
        for (const std::string *s :
             {&t.Stuff, &t.Object, &t.Duration, &t.Period, &t.AtmPressure, &t.AirPenetratResist,
              &t.AirPermeability, &t.WaterResistGrade}) {
            line += '\t';
            line += *s;
        }
    } else {
        // No usable image in this row: its values are unknown.
        line.append(8, '\t');
    }
    line += '\t';
    AppendUtf8(line, OneLine(d.DisplayTextOf(rfMeasureComment, values[rfMeasureComment])));
}

std::vector<TCliCommand> ProjectCommands()
{
    return {
        {"new",
         {{"new [--replace] PROJECT.fdb", "create an empty project"}},
         "An existing file is not replaced. On a server, a project whose creation was cut\n"
         "short (the connection lost meanwhile) may stay: new says so, and with --replace\n"
         "removes such a file (nothing but a part of an empty project) and builds it anew.\n"
         "Exit status: 0 created, 2 usage, 4 the project could not be created.\n",
         RunNew},
        {"add",
         {{"add PROJECT.fdb IMAGE...", "add result images (duplicates skipped) and save"}},
         "Prints \"added K of N\".\n"
         "Exit status: 0 done, 1 an image could not be read or the project not saved,\n"
         "2 usage, 4 the project could not be opened, 5 no answer from the server\n"
         "(--timeout).\n",
         RunAdd,
         false,
         TCliSaves::Results},
        {"list",
         {{"list PROJECT.fdb", "the results of a project, tab-separated"}},
         "Prints a header line and one line per result, in the project's order.\n"
         "Exit status: 0 done, 1 the project could not be read to the end or the list\n"
         "not written, 2 usage, 4 the project could not be opened, 5 no answer from the\n"
         "server (--timeout).\n",
         RunList},
        {"image",
         {{"image PROJECT.fdb ROW OUT", "the stored image of a row (from 1), byte for byte"}},
         "Exit status: 0 written, 1 no such row or OUT not written, 2 usage,\n"
         "4 the project could not be opened, 5 no answer from the server (--timeout).\n",
         RunImage},
    };
}
