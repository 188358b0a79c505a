// qel-cli calc: the values the results tables show, for stored result images.
#include "tools/qel-cli/CliCommand.h"

#include "measure/MsrResult.h"
#include "measure/ResultParams.h"
#include "measure/ValueFormat.h"

#include <QFile>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <span>

namespace {

// Shortest decimal that reads back as the same double; "nan" for no value.
QString ExactNumber(double v)
{
    // A parameter with no value is held as NaN and written as the fixed word "nan", so scripts can
    // test for one spelling.
    if (std::isnan(v))
        return QStringLiteral("nan");
    // 32 bytes is more than the longest shortest-round-trip form of a double (24 characters, as in
    // -2.2250738585072014e-308), so to_chars cannot run out of room here.
    char buf[32];
    // to_chars writes no terminator; res.ptr marks the end, and the length passed to fromLatin1 is
    // taken from it.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

// Gives a message for each failing status. Ok gives an empty string, but RunCalc calls this only
// after a failed decode.
QString DecodeError(TMsrImageStatus status)
{
    switch (status) {
    case TMsrImageStatus::Empty:
        return QStringLiteral("empty file, not a result image");
    case TMsrImageStatus::Truncated:
        return QStringLiteral("truncated result image");
    case TMsrImageStatus::Ok:
        break;
    }
    return {};
}

// Each image is handled on its own. A file that cannot be opened, read or decoded is reported on
// err, sets status 1 and is skipped, so the files after it still print. With no arguments it
// returns 2 before writing any output.
int RunCalc(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty()) {
        err << "usage: qel-cli calc IMAGE...\n";
        return 2;
    }
    // The same separator the program's tables use: the one of the user's locale.
    const std::string sep = QLocale::system().decimalPoint().toStdString();
    // The header is printed once, before any file, even if every file then fails. Its twelve
    // columns match the twelve fields of each data line below.
    out << "file\tmaterial\tobject\tduration\tperiod\tatm_pressure\tm\ta\tw\tm_value\ta_value\t"
           "w_value\n";
    int status = 0;
    for (const QString &name : args) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "qel-cli calc: " << name << ": " << file.errorString() << "\n";
            status = 1;
            continue;
        }
        const QByteArray bytes = file.readAll();
        // A successful open does not mean the whole file was read. The device error is checked so
        // that a partial image is never decoded.
        if (file.error() != QFileDevice::NoError) {
            err << "qel-cli calc: " << name << ": " << file.errorString() << "\n";
            status = 1;
            continue;
        }
        TMsrResult result;
        const TMsrImageStatus decoded =
            DecodeMsrImage(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                     std::size_t(bytes.size())),
                           result);
        if (decoded != TMsrImageStatus::Ok) {
            err << "qel-cli calc: " << name << ": " << DecodeError(decoded) << "\n";
            status = 1;
            continue;
        }
        // The first columns are the table texts in the locale's separator. The last three repeat
        // m, a and W in a form that does not depend on the locale.
        const TMsrParams params = CalcResultParams(result);
        const TMsrResultTexts t = GetResultTexts(result, params, sep);
        const QChar tab = QLatin1Char('\t');
        out << name << tab << QString::fromStdString(t.Stuff) << tab
            << QString::fromStdString(t.Object) << tab << QString::fromStdString(t.Duration) << tab
            << QString::fromStdString(t.Period) << tab << QString::fromStdString(t.AtmPressure)
            << tab << QString::fromStdString(t.AirPenetratResist) << tab
            << QString::fromStdString(t.AirPermeability) << tab
            << QString::fromStdString(t.WaterResistGrade) << tab
            << ExactNumber(params.AirPenetratResist) << tab << ExactNumber(params.AirPermeability)
            << tab << params.WaterResistGrade << "\n";
    }
    // Returns 1 if any file failed, even when other files printed, and 0 only when every file
    // printed.
    return status;
}

} // namespace

std::vector<TCliCommand> MeasureCommands()
{
    return {{"calc",
             {{"calc IMAGE...", "m, a and W of stored result images, tab-separated"}},
             "Prints a header line and one line per image: the table texts in the locale's\n"
             "decimal separator, then m, a and W as exact numbers (\"nan\" for no value).\n"
             "Exit status: 0 all images read, 1 an image could not be read, 2 usage.\n",
             RunCalc}};
}
