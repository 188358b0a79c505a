// qel-cli new / add / list / image: project files from the command line, through the
// same data module the program uses.
#include "CliCommand.h"

#include "CliProject.h"
#include "MainDataModuleUnit.h"
#include "MsrResult.h"
#include "ResultParams.h"
#include "ValueFormat.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <span>

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &a)
{
    return {reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size())};
}

int runNew(const QStringList &args, QTextStream &, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: qel-cli new PROJECT.fdb\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    UseCliLogin(dm, args[0]);
    try {
        if (dm.CreateProjectDatabase(args[0]))
            return 0;
    } catch (const EDatabaseError &e) {
        err << args[0] << ": " << e.Message << "\n";
    }
    err << QStringLiteral("Не удалось создать проект!") << "\n";
    if (!dm.LastError().isEmpty())
        err << args[0] << ": " << dm.LastError() << "\n";
    return kCliExitProject;
}

int runAdd(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2) {
        err << "usage: qel-cli add PROJECT.fdb IMAGE...\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err))
        return kCliExitProject;
    int status = 0;
    int added = 0;
    const int offered = int(args.size()) - 1;
    bool saving = false;
    try {
        dm.DisableDataControls();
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
            if (dm.AddResult(result) == -1)
                ++added;
        }
        dm.SortResults();
        dm.ResultDataSet->Last();
        dm.EnableDataControls();
        if (CliInterrupted())
            return kCliExitInterrupted;
        saving = true;
        dm.ApplyChanges();
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        if (saving)
            ReportFailedSave(dm, e.Message, err);
        else
            err << "qel-cli add: " << e.Message << "\n";
        return 1;
    }
    // Results another client stored between our open and our save are not ours.
    added -= dm.LastApplyCounts().AlreadyStored;
    out << "added " << added << " of " << offered << "\n";
    ReportAlreadyStored(dm, QStringLiteral("add"), err);
    return status;
}

// A comment on one line of tab-separated text.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return text;
}

int runList(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: qel-cli list PROJECT.fdb\n";
        return kCliExitUsage;
    }
    TMainDataModule dm;
    // One pass over the file: each row is written as it is read, with its image.
    if (!OpenCliProject(dm, args[0], err, true))
        return kCliExitProject;
    const std::string sep = QLocale::system().decimalPoint().toStdString();
    const QChar tab = QLatin1Char('\t');
    out << "row\tdate\ttime\tnumber\tmaterial\tobject\tduration\tperiod\tatm_pressure\tm\ta\tw\t"
           "comment\n";
    const TCachedDataSet *d = dm.ResultDataSet; // for the texts of the values
    int row = 0;
    try {
        dm.ReadStoredResults([&](const TCachedDataSet::TRow &values) {
            if (CliInterrupted())
                return false;
            out << ++row << tab << d->DisplayTextOf(rfMeasureDate, values[rfMeasureDate]) << tab
                << d->DisplayTextOf(rfMeasureTime, values[rfMeasureTime]) << tab
                << d->DisplayTextOf(rfMeasureNumber, values[rfMeasureNumber]);
            TMsrResult result;
            const QByteArray image = values[rfMeasureData].toByteArray();
            if (DecodeMsrImage(bytesOf(image), result) == TMsrImageStatus::Ok) {
                const TMsrResultTexts t = GetResultTexts(result, CalcResultParams(result), sep);
                for (const std::string *s :
                     {&t.Stuff, &t.Object, &t.Duration, &t.Period, &t.AtmPressure,
                      &t.AirPenetratResist, &t.AirPermeability, &t.WaterResistGrade})
                    out << tab << QString::fromStdString(*s);
            } else {
                // No usable image in this row: its values are unknown.
                for (int i = 0; i < 8; ++i)
                    out << tab;
            }
            out << tab << oneLine(d->DisplayTextOf(rfMeasureComment, values[rfMeasureComment]))
                << "\n";
            return true;
        });
        dm.CloseProjectDatabase();
    } catch (const EDatabaseError &e) {
        out.flush();
        err << "qel-cli list: " << e.Message << "\n";
        return 1;
    }
    if (CliInterrupted())
        return kCliExitInterrupted;
    return 0;
}

int runImage(const QStringList &args, QTextStream &, QTextStream &err)
{
    if (args.size() != 3) {
        err << "usage: qel-cli image PROJECT.fdb ROW OUT\n";
        return kCliExitUsage;
    }
    bool ok = false;
    const int row = args[1].toInt(&ok);
    TMainDataModule dm;
    if (!OpenCliProject(dm, args[0], err))
        return kCliExitProject;
    if (!ok || row < 1 || row > dm.GetResultCount()) {
        err << "qel-cli image: no row " << args[1] << " (the project has " << dm.GetResultCount()
            << ")\n";
        return 1;
    }
    QByteArray image;
    try {
        image = dm.ResultDataSet->Value(row - 1, rfMeasureData).toByteArray();
    } catch (const EDatabaseError &e) {
        err << "qel-cli image: " << e.Message << "\n";
        return 1;
    }
    QSaveFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit()) {
        err << "qel-cli image: " << args[2] << ": " << file.errorString() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

std::vector<CliCommand> projectCommands()
{
    return {
        {"new",
         {{"new PROJECT.fdb", "create an empty project"}},
         "An existing file is not replaced.\n"
         "Exit status: 0 created, 2 usage, 4 the project could not be created.\n",
         runNew},
        {"add",
         {{"add PROJECT.fdb IMAGE...", "add result images (duplicates skipped) and save"}},
         "Prints \"added K of N\".\n"
         "Exit status: 0 done, 1 an image could not be read or the project not saved,\n"
         "2 usage, 4 the project could not be opened.\n",
         runAdd},
        {"list",
         {{"list PROJECT.fdb", "the results of a project, tab-separated"}},
         "Prints a header line and one line per result, in the project's order.\n"
         "Exit status: 0 done, 2 usage, 4 the project could not be opened.\n",
         runList},
        {"image",
         {{"image PROJECT.fdb ROW OUT", "the stored image of a row (from 1), byte for byte"}},
         "Exit status: 0 written, 1 no such row or OUT not written, 2 usage,\n"
         "4 the project could not be opened.\n",
         runImage},
    };
}
