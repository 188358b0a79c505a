// The virtual instrument's scenario reader and its side of the protocol.
#include "tools/virtual-instrument/InstrumentModel.h"
#include "tools/virtual-instrument/Scenario.h"

#include <QTest>

// Checks that ParseScenario fills in defaults, reads every field and names the offending key or
// value when it fails, then calls TInstrumentModel command by command with no USB bus involved.
class TestVirtualInstrument : public QObject
{
    Q_OBJECT

private slots:
    // An empty object must parse, so every key is optional.
    void defaults()
    {
        QString error;
        const auto s = ParseScenario("{}", error);
        QVERIFY2(s, qPrintable(error));
        QVERIFY(s->Attached);
        QCOMPARE(s->NameLength, 8u);
        QCOMPARE(s->NameReply, QByteArray("\0QEL-1.0", 8));
        QCOMPARE(s->DataVersion, 65537u);
        QVERIFY(s->Results.empty());
    }

    void fullScenario()
    {
        // The second result gives a ramp instead of listed samples, and the late fault leaves out
        // its occurrence.
        const QByteArray json = R"({
            "attached": false, "plug_after_ms": 100, "unplug_after_ms": 900,
            "name_reply": "\u0000QEL-1.0\u00ff", "data_version": 65537, "reply_delay_ms": 5,
            "results": [
              {"date": [30, 15, 10, 29, 2, 24], "number": 7, "stuff": 0, "object": 3, "rate": 10,
               "aux": [1, 2, 3], "atm_raw": 10132, "resist_factor": 50, "scale": 0.01,
               "coeffs": [1.5, -0.0123], "samples": [2000, 2010]},
              {"ramp": {"count": 4, "first": 65530, "step": 3}}
            ],
            "faults": [{"command": 4, "occurrence": 6, "kind": "timeout"},
                       {"command": 5, "kind": "late"}]
        })";
        QString error;
        const auto s = ParseScenario(json, error);
        QVERIFY2(s, qPrintable(error));
        QVERIFY(!s->Attached);
        QCOMPARE(*s->PlugAfterMs, 100);
        QCOMPARE(*s->UnplugAfterMs, 900);
        QCOMPARE(s->NameReply, QByteArray("\0QEL-1.0\xff", 9));
        QCOMPARE(s->NameLength, 9u); // the reply's own length unless given
        QCOMPARE(s->Results.size(), std::size_t(2));
        QCOMPARE(s->Results[0].Aux[2], 3u);
        // A ramp of count 4 from 65530 with step 3 gives 65530, 65533, 65536 and 65539, and the
        // last two are held at 65535.
        QCOMPARE(s->Results[1].Samples, (std::vector<std::uint16_t>{65530, 65533, 65535, 65535}));
        QCOMPARE(s->Faults.size(), std::size_t(2));
        // An occurrence that is not given is 1, the command's first call.
        QCOMPARE(s->Faults[1].Occurrence, 1u);
        QCOMPARE(s->Faults[1].Kind, TFaultKind::Late);
    }

    // Each row pairs a rejected input with a word that the error text must contain, so the message
    // points at the key or value at fault.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not JSON") << QByteArray("{") << "JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "object";
        QTest::newRow("unknown key") << QByteArray(R"({"atached": true})") << "atached";
        QTest::newRow("unknown result key")
            << QByteArray(R"({"results": [{"nmber": 1}]})") << "nmber";
        QTest::newRow("attached not bool") << QByteArray(R"({"attached": 1})") << "attached";
        QTest::newRow("name beyond a byte")
            << QByteArray(R"({"name_reply": "\u0100"})") << "name_reply";
        QTest::newRow("negative count") << QByteArray(R"({"name_length": -1})") << "name_length";
        QTest::newRow("sample too big")
            << QByteArray(R"({"results": [{"samples": [65536]}]})") << "samples";
        // A result takes either listed samples or a ramp, never both.
        QTest::newRow("samples and ramp")
            << QByteArray(
                   R"({"results": [{"samples": [], "ramp": {"count": 1, "first": 0, "step": 0}}]})")
            << "ramp";
        QTest::newRow("short date") << QByteArray(R"({"results": [{"date": [1, 2]}]})") << "date";
        QTest::newRow("fault kind")
            << QByteArray(R"({"faults": [{"command": 4, "kind": "slow"}]})") << "slow";
        QTest::newRow("fault command")
            << QByteArray(R"({"faults": [{"command": 9, "kind": "short"}]})") << "command";
        QTest::newRow("screen length") << QByteArray(R"({"screen": "00ff"})") << "screen";
        QTest::newRow("fractional delay")
            << QByteArray(R"({"reply_delay_ms": 1.5})") << "reply_delay_ms";
    }
    void errors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        QString error;
        // A failed parse returns nothing and leaves its reason in error.
        QVERIFY(!ParseScenario(json, error));
        QVERIFY2(error.contains(mentions), qPrintable(error));
    }

    // Every fault fires at its command's second call, so the first pass over commands 1 to 5 gets
    // clean replies and the second pass gets the faults.
    void replies()
    {
        QString error;
        auto s = ParseScenario(R"({"results": [{"number": 7, "samples": [258, 65535]}],
                                   "faults": [{"command": 4, "occurrence": 2, "kind": "short"},
                                              {"command": 5, "occurrence": 2, "kind": "unplug"},
                                              {"command": 3, "occurrence": 2, "kind": "timeout"}]})",
                               error);
        QVERIFY2(s, qPrintable(error));
        // The model counts calls per command across OnCommand calls, so the order of the calls
        // below decides which replies carry faults.
        TInstrumentModel model(*s);
        const auto info = model.OnCommand(1).Bytes;
        QCOMPARE(info.size(), std::size_t(20));
        QCOMPARE(info[0], std::uint8_t(8));
        QCOMPARE(info[12], std::uint8_t(1)); // one result
        QCOMPARE(model.OnCommand(2).Bytes.size(), std::size_t(8));
        // Command 3 returns no bytes even without a fault. Its timeout fault shows up only in the
        // second round, as a refused request.
        QVERIFY(model.OnCommand(3).Bytes.empty());
        const auto header = model.OnCommand(4).Bytes;
        QCOMPARE(header.size(), std::size_t(72));
        QCOMPARE(header[8], std::uint8_t(7));
        QCOMPARE(header[12], std::uint8_t(2)); // sample count
        // Each sample goes out as two little-endian bytes: 258 becomes 2, 1 and 65535 becomes 255,
        // 255.
        QCOMPARE(model.OnCommand(5).Bytes, (std::vector<std::uint8_t>{2, 1, 255, 255}));

        // Second round: the faults.
        QVERIFY(model.OnCommand(3).RefuseRequest);
        // The short fault cuts the 72-byte header in half, to 36 bytes.
        QCOMPARE(model.OnCommand(4).Bytes.size(), std::size_t(36));
        // The unplug fault replaces the reply, so Unplug is set and no bytes come back.
        const TInstrumentReply gone = model.OnCommand(5);
        QVERIFY(gone.Unplug);
        QVERIFY(gone.Bytes.empty());
    }
};

QTEST_GUILESS_MAIN(TestVirtualInstrument)
#include "tst_VirtualInstrument.moc"
