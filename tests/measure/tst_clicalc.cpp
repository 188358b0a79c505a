// qel-cli calc run as a process: the table it prints, the locale's separator, and
// files it cannot use.
#include "measure/MsrResult.h"
#include "measure/ResultParams.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// Builds a result with 601 samples rising by 0.1 from 20 at rate 10. Only the material index
// varies between callers, and the table expects this result's duration as 0:01:00.
TMsrResult workedExample(std::int32_t stuff)
{
    TMsrResult r;
    r.DataVersion = kMsrDataVersion;
    r.SampleCount = 601;
    r.SampleRate = 10;
    r.AtmPressureRaw = 100;
    r.Scale = 1.0;
    r.ResistFactor = 50;
    r.StuffIndex = stuff;
    r.ObjectIndex = 3;
    r.StuffCoeffs[0] = 1.5;
    r.StuffCoeffs[1] = -0.0123;
    for (int i = 0; i < 601; ++i)
        r.Samples.push_back(float(20 + 0.1 * i));
    return r;
}

// exitCode stays -1, and lines and errors stay empty, when the process fails to finish within a
// minute or does not exit normally.
struct Run
{
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

} // namespace

class TestCliCalc : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // A failed or short write stops the whole run with qFatal, so later checks never run against a
    // half-written file.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString writeImage(const QString &name, const TMsrResult &r)
    {
        const std::vector<std::uint8_t> image = EncodeMsrImage(r);
        return writeFile(name, QByteArray(reinterpret_cast<const char *>(image.data()),
                                          qsizetype(image.size())));
    }

    // LC_ALL and LC_NUMERIC take precedence over LANG in the POSIX locale order, so both are
    // removed so that the lang argument alone decides the number separator.
    static Run run(const QString &lang, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_NUMERIC"));
        env.insert(QStringLiteral("LANG"), lang);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QEL_CLI_PATH), QStringList{QStringLiteral("calc")} + args);
        Run r;
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        // Splitting on every newline leaves an empty last element after the output's final
        // newline, so three results come back as five lines.
        r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        r.errors = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void tableInTheLocalesNumbers_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("sep");
        QTest::newRow("ru_RU") << "ru_RU.UTF-8"
                               << ",";
        QTest::newRow("C") << "C"
                           << ".";
    }

    void tableInTheLocalesNumbers()
    {
        QFETCH(QString, lang);
        QFETCH(QString, sep);
        const QString concrete = writeImage(QStringLiteral("concrete.img"), workedExample(0));
        const QString material = writeImage(QStringLiteral("material.img"), workedExample(2));
        // With no samples and a rate of zero, this image gives a row of "?" fields, nan values and
        // a -1 grade, checked further down.
        TMsrResult bare = workedExample(7);
        bare.Samples.clear();
        bare.SampleCount = 0;
        bare.SampleRate = 0;
        bare.ObjectIndex = 8;
        const QString empty = writeImage(QStringLiteral("bare.img"), bare);

        const Run r = run(lang, {concrete, material, empty});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.errors, QString());
        QCOMPARE(r.lines.size(), 5); // header, three results, the final newline
        QCOMPARE(r.lines[0], QStringLiteral("file\tmaterial\tobject\tduration\tperiod\tatm_pressure"
                                            "\tm\ta\tw\tm_value\ta_value\tw_value"));
        // Turns the expected texts into the run's locale, so "0.513" becomes "0,513" under
        // ru_RU.UTF-8 and stays as it is under C.
        auto texts = [&sep](QString s) { return s.replace(QLatin1Char('.'), sep); };
        const QStringList c = r.lines[1].split(QLatin1Char('\t'));
        QCOMPARE(c.size(), 12);
        QCOMPARE(c.mid(0, 9),
                 (QStringList{concrete, QStringLiteral("Бетон"), QStringLiteral("Стена"),
                              QStringLiteral("0:01:00"), QStringLiteral("100"), texts("100.0"),
                              texts("1.95"), texts("0.513"), QStringLiteral("W2")}));
        // The raw values read back as exactly the computed doubles, always with a point.
        const TMsrParams p = CalcResultParams(workedExample(0));
        bool ok = false;
        QCOMPARE(c[9].toDouble(&ok), p.AirPenetratResist);
        QVERIFY(ok);
        QCOMPARE(c[10].toDouble(&ok), p.AirPermeability);
        QVERIFY(ok);
        QCOMPARE(c[11], QStringLiteral("2"));

        const QStringList m = r.lines[2].split(QLatin1Char('\t'));
        // value() returns an empty string when the row has fewer columns, so a short row fails the
        // comparison rather than indexing out of range.
        QCOMPARE(m.value(1), texts("Материал-2  [1.500E+00,  -1.230E-02]"));
        // x = 1.5 - 0.0123 log10(1.95) < 2: grade 2 by the material's formula.
        QCOMPARE(m.value(8), QStringLiteral("W2"));

        // Only the atmospheric pressure keeps a locale separator here; the raw nan columns and the
        // -1 do not.
        QCOMPARE(r.lines[3], empty + QStringLiteral("\t\t?\t?\t?\t100") + sep +
                                 QStringLiteral("0\t?\t?\tW?\tnan\tnan\t-1"));
        QCOMPARE(r.lines[4], QString());
    }

    void badFilesAreReportedAndSkipped()
    {
        const QString good = writeImage(QStringLiteral("good.img"), workedExample(0));
        const QString empty = writeFile(QStringLiteral("empty.img"), QByteArray());
        const QString shortImage = writeFile(QStringLiteral("short.img"), QByteArray(50, '\0'));
        // 80 zero bytes with the largest 32-bit value written at byte 16, in host byte order.
        QByteArray forged = QByteArray(80, '\0');
        const std::uint32_t count = 0xFFFFFFFFu;
        std::memcpy(forged.data() + 16, &count, 4);
        const QString forgedImage = writeFile(QStringLiteral("forged.img"), forged);
        const QString missing = dir.filePath(QStringLiteral("missing.img"));

        const Run r = run(QStringLiteral("C"), {empty, good, shortImage, missing, forgedImage});
        // Exit code 1 means at least one file failed while the good one was still printed: the
        // header, its row and the trailing empty line.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines.size(), 3);
        QVERIFY(r.lines[1].startsWith(good + QLatin1Char('\t')));
        for (const QString &bad : {empty, shortImage, missing, forgedImage})
            QVERIFY2(r.errors.contains(bad), qPrintable(r.errors));
        // Each of the four bad files is reported on exactly one line of standard error.
        QCOMPARE(r.errors.count(QLatin1Char('\n')), 4);
    }

    void noArguments()
    {
        const Run r = run(QStringLiteral("C"), {});
        // Calling with no files is told apart from bad files by exit code 2, with some message on
        // standard error.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(!r.errors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliCalc)
#include "tst_clicalc.moc"
