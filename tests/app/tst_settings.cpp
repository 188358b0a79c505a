// The settings file: number forms, defaults, the round trip and a file that cannot
// be written.
#include "app/Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<std::int32_t>)

class TestSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

    // Writes the given bytes to a new file in the temporary folder and returns its path. The
    // static counter gives each call its own name (s1.ini, s2.ini, ...), so no test can pick up a
    // file that an earlier one left behind. A file that cannot be opened stops the whole run
    // through qFatal, not just one test. The QFile closes when it goes out of scope, so the bytes
    // are on disk before the path is returned.
    QString WriteIni(const QByteArray &content)
    {
        static int n = 0;
        const QString path = Dir.filePath(QStringLiteral("s%1.ini").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(content);
        return path;
    }

private slots:
    // Each row pairs input text with the value ParseIniInteger must give, and an empty optional
    // means the text is refused. The rows cover decimals with blanks around them, and '$', '0x'
    // and '0X' hexadecimal prefixes with digits in either case. At the 32-bit edge, eight hex
    // digits fill the int and come back signed, so FFFFFFFF reads as -1. A ninth hex digit, or
    // decimal 2147483648, is refused rather than wrapped.
    void parse_data()
    {
        using V = std::optional<std::int32_t>;
        QTest::addColumn<QString>("text");
        QTest::addColumn<V>("value");
        QTest::newRow("decimal") << "255" << V(255);
        QTest::newRow("negative") << "-1" << V(-1);
        QTest::newRow("blanks around") << "  42 " << V(42);
        QTest::newRow("dollar hex") << "$FF" << V(255);
        QTest::newRow("dollar lower") << "$ff" << V(255);
        QTest::newRow("0x hex") << "0xFF" << V(255);
        QTest::newRow("0X hex") << "0XfF" << V(255);
        QTest::newRow("white") << "$FFFFFF" << V(16777215);
        QTest::newRow("eight digits wrap") << "$FFFFFFFF" << V(-1);
        QTest::newRow("int max") << "2147483647" << V(2147483647);
        QTest::newRow("decimal overflow") << "2147483648" << V();
        QTest::newRow("nine hex digits") << "$1FFFFFFFF" << V();
        QTest::newRow("empty") << "" << V();
        QTest::newRow("bare dollar") << "$" << V();
        QTest::newRow("bare 0x") << "0x" << V();
        QTest::newRow("word") << "red" << V();
        QTest::newRow("trailing junk") << "12px" << V();
        // Hex digits need a prefix. A sign after the prefix, a second prefix, a fraction or any
        // text after the number (12px) makes the whole value invalid.
        QTest::newRow("hex without prefix") << "FF" << V();
        QTest::newRow("signed hex") << "$-1" << V();
        QTest::newRow("double prefix") << "$0x1" << V();
        QTest::newRow("fraction") << "1.5" << V();
    }
    // Whole optionals are compared, so both the accept or refuse decision and the number itself
    // are checked.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int32_t>, value);
        QCOMPARE(ParseIniInteger(text), value);
    }

    // The path was never written, so loading must not fail: the first series colour and the
    // screenshot pen come back black and the background white.
    void missingFileGivesDefaults()
    {
        const TQelSettings s = LoadSettings(Dir.filePath(QStringLiteral("none.ini")));
        QCOMPARE(s.SeriesColors[0], kColorBlack);
        QCOMPARE(s.ScreenShotPenColor, kColorBlack);
        QCOMPARE(s.ScreenShotBackgroundColor, kColorWhite);
    }

    // The parser's forms work inside the file as well: '$FF' gives 255, '0x00FF00' gives 65280,
    // and a plain decimal is kept as written. Each key is read only from its own section.
    void valuesAsWritten()
    {
        const QString path = WriteIni("[Graphics]\nSeriesColor0=$FF\n"
                                      "[DeviceScreenShot]\nPenColor=0x00FF00\n"
                                      "BackgroundColor=8421504\n");
        const TQelSettings s = LoadSettings(path);
        QCOMPARE(s.SeriesColors[0], 255);
        QCOMPARE(s.ScreenShotPenColor, 0x00FF00);
        QCOMPARE(s.ScreenShotBackgroundColor, 8421504);
    }

    void badValuesGiveDefaults()
    {
        // A comma makes the INI reader return a list; a key in the wrong section or
        // with another index is not the key.
        const QString path = WriteIni("[Graphics]\nSeriesColor0=blue\nSeriesColor1=255\n"
                                      "[DeviceScreenShot]\nPenColor=1,2\n"
                                      "[Other]\nBackgroundColor=0\n");
        const TQelSettings s = LoadSettings(path);
        // The result is compared with a default object as a whole, so none of the bad or misplaced
        // keys may have changed any value.
        QCOMPARE(s, TQelSettings());
    }

    // The saved file is read back line by line with blank lines dropped. The expected list fixes
    // the section order, the key order inside a section and the decimal form of each value:
    // 0x123456 is written as 1193046. No other keys may appear.
    void roundTripWritesExactlyTheThreeKeys()
    {
        const QString path = Dir.filePath(QStringLiteral("round.ini"));
        TQelSettings s;
        s.SeriesColors[0] = 255;
        s.ScreenShotPenColor = -16777201; // a system colour: high byte set
        s.ScreenShotBackgroundColor = 0x123456;
        QVERIFY(SaveSettings(path, s));
        // Loading what was saved must give an equal object, the negative pen colour included.
        QCOMPARE(LoadSettings(path), s);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines;
        // Trimming each line also drops a '\r', so the comparison holds whichever line ending the
        // file was written with.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                lines << QString::fromLatin1(line.trimmed());
        QCOMPARE(lines, QStringList({"[DeviceScreenShot]", "BackgroundColor=1193046",
                                     "PenColor=-16777201", "[Graphics]", "SeriesColor0=255"}));
    }

    // The servers allowed without encryption: a hand-edited list with gaps, repeats,
    // upper case and an empty entry reads as the distinct servers; writing it back
    // numbers them from 1, and an empty list leaves no section.
    void plainServersReadAndWritten()
    {
        // Server3 and Server7 differ only in letter case and Server8 is empty. The result shows
        // that entries come back in lower case, so those two merge and the empty one is dropped.
        const QString path = WriteIni("[PlainConnections]\nServer3=Lab/3050\nServer7=lab/3050\n"
                                      "Server8=\nServer9=10.0.0.5/3051\n");
        TQelSettings s = LoadSettings(path);
        QCOMPARE(s.PlainServers, QStringList({"lab/3050", "10.0.0.5/3051"}));
        QVERIFY(SaveSettings(path, s));
        // The renumbered keys must read back as the same list.
        QCOMPARE(LoadSettings(path).PlainServers, s.PlainServers);
        s.PlainServers.clear();
        QVERIFY(SaveSettings(path, s));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Once the list is cleared and saved, the section must be gone, not left empty.
        QVERIFY(!f.readAll().contains("PlainConnections"));
    }

    // The window's placement and the folders last saved to go to sections of their
    // own, and come back as written; the keys above stay as they were.
    void windowAndFoldersRoundTrip()
    {
        const QString path = Dir.filePath(QStringLiteral("window.ini"));
        TQelSettings s;
        s.SeriesColors[0] = 255;
        // The binary values hold zero bytes, a comma, '=' and a newline, all of which must survive
        // the INI file unchanged.
        s.MainWindow.Geometry = QByteArray("\x01\xd9\xd0\xcb\x00\x03geometry,=\n", 17);
        s.MainWindow.DataSplitter = QByteArray(40, '\xff');
        s.MainWindow.ChartSplitter = QByteArray("\x00\x00\x00\xff", 4);
        // The folder paths have non-Latin letters and a comma. The Report entry has no format, so
        // LastFormats ends up with only the SeriesTable key.
        s.LastFolders[QStringLiteral("Report")] = {QStringLiteral("/tmp/Отчёты, 2024"), {}};
        s.LastFolders[QStringLiteral("SeriesTable")] = {QStringLiteral("/home/lab/серии"),
                                                        QStringLiteral("csv")};
        QVERIFY(SaveSettings(path, s));
        QCOMPARE(LoadSettings(path), s);

        // A separate QSettings reader checks the file's layout: the colour keeps its plain decimal
        // text, and exactly these five sections are present.
        QSettings ini(path, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Graphics/SeriesColor0")).toString(),
                 QStringLiteral("255"));
        QStringList groups = ini.childGroups();
        groups.sort();
        QCOMPARE(groups, QStringList({"DeviceScreenShot", "Graphics", "LastFolders", "LastFormats",
                                      "MainWindow"}));
        QCOMPARE(ini.value(QStringLiteral("LastFormats/SeriesTable")).toString(),
                 QStringLiteral("csv"));

        // Cleared again: the sections go, the rest stays.
        s.MainWindow = {};
        s.LastFolders.clear();
        QVERIFY(SaveSettings(path, s));
        QCOMPARE(LoadSettings(path), s);
        // sync() lets this reader, opened before the second save, see the file as it is now.
        ini.sync();
        groups = ini.childGroups();
        groups.sort();
        QCOMPARE(groups, QStringList({"DeviceScreenShot", "Graphics"}));
    }

    void unwritableFileIsReported()
    {
        // A directory where the file should be: nothing can be written there.
        const QString path = Dir.filePath(QStringLiteral("blocked.ini"));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(!SaveSettings(path, TQelSettings()));
        // The error text must name the file using the platform's own separators, as the user would
        // see the path.
        QVERIFY(SettingsWriteErrorText(path).contains(QDir::toNativeSeparators(path)));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
