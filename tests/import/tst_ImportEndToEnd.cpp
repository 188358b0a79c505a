// "Считать из прибора" and "Снимок экрана" as a user meets them: the real main window,
// real project files, and the virtual instrument on the real libusb path.
#include "app/DayEdit.h"
#include "app/ResultListFilter.h"
#include "app/import/DeviceScreenShotUnit.h"
#include "app/import/DownloadForm.h"
#include "app/import/DownloadSummaryUnit.h"
#include "app/import/ImportUnit.h"
#include "app/views/WinColor.h"
#include "device/DeviceProtocol.h"
#include "measure/ResultParams.h"
#include "tests/app/AppTestFixture.h"
#include "tools/virtual-instrument/InstrumentModel.h"
#include "tools/virtual-instrument/VirtualInstrument.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cmath>

Q_DECLARE_METATYPE(const TMsrResult *)

namespace {

// A seepage curve of `count` raw samples (0.01 kPa each) that gives a usable m.
std::vector<std::uint16_t> Curve(int count, double tau)
{
    std::vector<std::uint16_t> raw;
    for (int i = 0; i < count; ++i)
        raw.push_back(std::uint16_t(std::lround((101.3 - 80.0 * std::exp(-i / tau)) / 0.01)));
    return raw;
}

TScenarioResult Stored(int number, std::array<std::uint8_t, 6> date)
{
    TScenarioResult r;
    r.Number = number;
    r.Date = date;
    r.Stuff = number % 2;
    r.Object = number % 4;
    r.Samples = Curve(120, 200.0 + 20 * number);
    return r;
}

// Twelve tests in the order the instrument keeps them: by number, with the clock set
// back before number 5, and numbers 6 and 7 sharing a date-time.
TScenario Instrument12()
{
    TScenario s;
    const std::array<std::uint8_t, 6> dates[12] = {
        {7, 42, 9, 10, 3, 26},  {31, 58, 9, 10, 3, 26},  {12, 21, 10, 10, 3, 26},
        {49, 5, 11, 10, 3, 26}, {0, 0, 16, 9, 3, 26},    {3, 12, 10, 11, 3, 26},
        {3, 12, 10, 11, 3, 26}, {55, 3, 14, 11, 3, 26},  {40, 15, 9, 12, 3, 26},
        {2, 37, 9, 12, 3, 26},  {14, 50, 11, 13, 3, 26}, {45, 18, 12, 13, 3, 26}};
    for (int i = 0; i < 12; ++i)
        s.Results.push_back(Stored(i + 1, dates[i]));
    return s;
}

// A stored result as the download turns it into a record.
TMsrResult AsDownloaded(const TScenarioResult &stored)
{
    const std::vector<std::uint8_t> header = TInstrumentModel::EncodeHeader(stored);
    std::vector<std::uint8_t> samples;
    for (std::uint16_t v : stored.Samples) {
        samples.push_back(std::uint8_t(v));
        samples.push_back(std::uint8_t(v >> 8));
    }
    TMsrResult r;
    ConvertResult(DecodeResultHeader(header), samples, r);
    return r;
}

struct TRow
{
    double when;
    int number;
    bool operator==(const TRow &) const = default;
};

QList<TRow> Rows(const TMainDataModule &dm)
{
    QList<TRow> rows;
    const TCachedDataSet &ds = *dm.ResultDataSet;
    for (int i = 0; i < ds.RecordCount(); ++i)
        rows.append({ds.Value(i, rfMeasureDate).toDouble(), ds.Value(i, rfMeasureNumber).toInt()});
    return rows;
}

// Answers the modal windows the action opens, as the user would: closes the summary
// after reading its counts, and presses "Отмена" in the download window on request.
class TModalDriver : public QObject
{
public:
    QStringList Titles; // of every modal window met, in order
    QString InDevice, Added;
    bool CancelDownload = false;
    // Runs while the summary is open, before it is closed.
    std::function<void()> WhileSummaryOpen;

    TModalDriver()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &TModalDriver::Poll);
        m_timer.start();
    }

private:
    void Poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        if (auto *summary = qobject_cast<TDownloadSummaryForm *>(modal)) {
            m_last = modal;
            Titles << modal->windowTitle();
            InDevice = summary->ResultsInDeviceMemoryLabel->text();
            Added = summary->ResultsAddedToProjectLabel->text();
            if (WhileSummaryOpen)
                WhileSummaryOpen();
            QTest::mouseClick(summary->CloseButton, Qt::LeftButton);
        } else if (auto *download = qobject_cast<TDownloadForm *>(modal)) {
            m_last = modal;
            Titles << modal->windowTitle();
            if (CancelDownload)
                QTest::mouseClick(download->CancelButton, Qt::LeftButton);
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
};

} // namespace

class TestImportEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<TVirtualUsbBus> m_bus;
    std::unique_ptr<TVirtualInstrument> m_instrument;
    std::unique_ptr<TAppFixture> m_app;

    // Plugs in an instrument (before the main window opens its link, as at start-up).
    void Plug(TScenario scenario)
    {
        m_instrument = std::make_unique<TVirtualInstrument>(*m_bus, std::move(scenario));
        m_instrument->Start();
    }

    // The main window, shown, with a project holding `present` (saved).
    TMainForm &OpenWindow(const std::vector<TScenarioResult> &present)
    {
        m_app = std::make_unique<TAppFixture>(false);
        const QString path = m_app->PathOf(QStringLiteral("project.fdb"));
        {
            TMainDataModule maker;
            if (!maker.CreateProjectDatabase(path) || !maker.OpenProjectDatabase(path))
                qFatal("cannot make the project: %s", qPrintable(maker.LastError()));
            for (const TScenarioResult &stored : present) {
                TMsrResult r = AsDownloaded(stored);
                maker.AddResult(r);
            }
            maker.ApplyChanges();
            maker.CloseProjectDatabase();
        }
        TMainForm &form = m_app->CreateForm();
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("main window not exposed");
        m_app->OpenThroughForm(path);
        WaitIdle();
        return form;
    }

    TMainDataModule &DataModule() { return m_app->DataModule; }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<const TMsrResult *>();
        if (!TVirtualUsbBus::InMockEnvironment())
            QSKIP("needs the umockdev preload");
        m_bus = std::make_unique<TVirtualUsbBus>();
    }

    void cleanup()
    {
        m_app.reset();
        m_instrument.reset();
    }

    void addsWhatTheProjectLacks()
    {
        const TScenario scenario = Instrument12();
        Plug(scenario);
        const std::vector<TScenarioResult> &all = scenario.Results;
        TMainForm &form = OpenWindow({all[1], all[4], all[6], all[8], all[11]});
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());
        QVERIFY(form.ReadFromDeviceAction->isEnabled());
        int shownNumber = -1; // of the result the views show
        const auto follow =
            connect(&form, &TMainForm::CurrentResultShown, this,
                    [&](const TMsrResult *r) { shownNumber = r ? r->MeasureNumber : -1; });
        const auto unfollow = qScopeGuard([follow] { QObject::disconnect(follow); });

        auto driver = std::make_unique<TModalDriver>();
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(driver->Titles, (QStringList{QStringLiteral("Чтение из прибора"),
                                              QStringLiteral("Результаты чтения")}));
        QCOMPARE(driver->InDevice, QStringLiteral("12"));
        QCOMPARE(driver->Added, QStringLiteral("7"));
        driver.reset();
        QVERIFY(m_app->Dialogs.messages.isEmpty());

        const QList<TRow> rows = Rows(DataModule());
        QCOMPARE(rows.size(), 12);
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), [](const TRow &a, const TRow &b) {
            return a.when < b.when || (a.when == b.when && a.number < b.number);
        }));
        QCOMPARE(rows.first().number, 5); // the one from before the clock was set back
        QCOMPARE(DataModule().ResultDataSet->CurrentRow(), 11);
        QVERIFY(DataModule().IsModified());
        // The views show the newest result, and the list has the keyboard.
        QCOMPARE(shownNumber, 12);
        QCOMPARE(form.focusWidget(), form.MainDBGrid);

        // The same download again: the instrument still holds twelve, none is new.
        TModalDriver again;
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(again.InDevice, QStringLiteral("12"));
        QCOMPARE(again.Added, QStringLiteral("0"));
        QCOMPARE(Rows(DataModule()), rows);
    }

    void sameDateTimeAndNumberInOneDownloadAddsOne()
    {
        TScenario scenario;
        scenario.Results = {Stored(3, {0, 30, 8, 2, 3, 26}), Stored(3, {0, 30, 8, 2, 3, 26})};
        Plug(scenario);
        TMainForm &form = OpenWindow({});
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());

        TModalDriver driver;
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(driver.InDevice, QStringLiteral("2"));
        QCOMPARE(driver.Added, QStringLiteral("1"));
        QCOMPARE(DataModule().GetResultCount(), 1);
    }

    // A link failure at any point of the download: the status is shown, no summary,
    // and the project's rows, current row and change state are as they were.
    void failureLeavesProjectAsItWas_data()
    {
        QTest::addColumn<quint32>("command");
        QTest::addColumn<quint32>("occurrence");
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("status");
        QTest::newRow("command 1 silent")
            << 1u << 1u << int(TFaultKind::Timeout) << kUsbStatusTimeout;
        QTest::newRow("command 2 short") << 2u << 1u << int(TFaultKind::Short) << kStatusShortReply;
        QTest::newRow("unplugged at command 3")
            << 3u << 1u << int(TFaultKind::Unplug) << kUsbStatusNoDevice;
        QTest::newRow("command 4 silent at the sixth result")
            << 4u << 6u << int(TFaultKind::Timeout) << kUsbStatusTimeout;
        QTest::newRow("command 5 late") << 5u << 3u << int(TFaultKind::Late) << kUsbStatusTimeout;
        QTest::newRow("wrong instrument") << 0u << 0u << 0 << kStatusWrongDevice;
    }

    void failureLeavesProjectAsItWas()
    {
        QFETCH(quint32, command);
        QFETCH(quint32, occurrence);
        QFETCH(int, kind);
        QFETCH(quint32, status);
        TScenario scenario = Instrument12();
        if (command != 0)
            scenario.Faults.push_back({command, occurrence, TFaultKind(kind)});
        else
            scenario.NameReply = QByteArray("\0QEL-2.0", 8);
        const std::vector<TScenarioResult> present = {scenario.Results[0], scenario.Results[3],
                                                      scenario.Results[9]};
        Plug(scenario);
        TMainForm &form = OpenWindow(present);
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());
        DataModule().ResultDataSet->SetRecNo(2);
        const QList<TRow> before = Rows(DataModule());

        TModalDriver driver;
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(driver.Titles, QStringList{QStringLiteral("Чтение из прибора")});
        QCOMPARE(m_app->Dialogs.messageTexts(), QStringList{DownloadErrorText(status)});
        QCOMPARE(m_app->Dialogs.messages[0].caption, QStringLiteral("QEL-1.0"));
        QCOMPARE(m_app->Dialogs.messages[0].icon, QMessageBox::Critical);
        QCOMPARE(Rows(DataModule()), before);
        QCOMPARE(DataModule().ResultDataSet->RecNo(), 2);
        QVERIFY(!DataModule().IsModified());
    }

    // A download under a filter: the new rows are judged by it as they come, so that
    // the list, the count and the bar agree also while the summary is open; the date
    // "по", ticked alone and never set, follows the newest test; the status bar says
    // how many of the new results the filter hides.
    void downloadUnderFilter()
    {
        const TScenario scenario = Instrument12();
        Plug(scenario);
        const std::vector<TScenarioResult> &all = scenario.Results;
        TMainForm &form = OpenWindow({all[1], all[4]}); // 10.03.2026 and 09.03.2026
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());
        form.FilterAction->trigger();
        TResultFilterBar &bar = *form.ResultFilterBar;
        QCOMPARE(bar.ToEdit->date(), QDate(2026, 3, 10));
        bar.ToCheck->setChecked(true);
        bar.NumberFromEdit->setText("1");
        bar.NumberToEdit->setText("6");
        QTest::keyClick(bar.NumberToEdit, Qt::Key_Return); // applies the filter
        WaitIdle();
        QCOMPARE(ShownNumbers(form), (QList<int>{5, 2}));

        // New: 1, 3, 4, 6 within the numbers (6 on 11.03), 7 to 12 outside them.
        const auto agree = [&] {
            QCOMPARE(ShownNumbers(form), (QList<int>{5, 1, 2, 3, 4, 6}));
            QCOMPARE(bar.ToEdit->date(), QDate(2026, 3, 13));
            QCOMPARE(form.StatusPanels[2]->text(), QStringLiteral("Показано 6 из 12"));
            QCOMPARE(form.StatusPanels[0]->text(),
                     QStringLiteral("Фильтр скрывает 6 из 10 новых результатов"));
            QVERIFY(form.CurrentRowShown());
        };
        bool seen = false;
        {
            TModalDriver driver;
            driver.WhileSummaryOpen = [&] {
                agree();
                seen = true;
            };
            form.ReadFromDeviceAction->trigger();
            QCOMPARE(driver.Added, QStringLiteral("10"));
        }
        QVERIFY(seen);
        WaitIdle();
        agree();
    }

    void cancelAddsNothing()
    {
        TScenario scenario = Instrument12();
        scenario.ReplyDelayMs = 150; // a download of several seconds
        Plug(scenario);
        TMainForm &form = OpenWindow({});
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());

        TModalDriver driver;
        driver.CancelDownload = true;
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(driver.Titles, QStringList{QStringLiteral("Чтение из прибора")});
        QCOMPARE(DataModule().GetResultCount(), 0);
        QVERIFY(!DataModule().IsModified());
        // The stopped worker reports -1, as a download that had not ended.
        QCOMPARE(m_app->Dialogs.messageTexts(), QStringList{DownloadErrorText(0xFFFFFFFFu)});
    }

    void noInstrument()
    {
        TMainForm &form = OpenWindow({});
        QVERIFY(!form.UsbLink().IsDeviceAttached());
        form.PageControl->setFocus();
        QWidget *focused = form.focusWidget();
        QVERIFY(focused && focused != form.MainDBGrid);

        TModalDriver driver;
        form.ReadFromDeviceAction->trigger();
        QVERIFY(driver.Titles.isEmpty());
        QCOMPARE(m_app->Dialogs.messageTexts(),
                 QStringList{QStringLiteral("Прибор не подключен!")});
        QCOMPARE(form.focusWidget(), focused);
    }

    // The demo's instrument imports whole, and every test in it has an m and a grade.
    void demoScenarioImports()
    {
        QFile file(QStringLiteral(QEL_DEMO_SCENARIO));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        std::optional<TScenario> scenario = ParseScenario(file.readAll(), error);
        QVERIFY2(scenario, qPrintable(error));
        QCOMPARE(scenario->Results.size(), std::size_t(12));
        Plug(*scenario);
        TMainForm &form = OpenWindow({});
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());

        TModalDriver driver;
        form.ReadFromDeviceAction->trigger();
        QCOMPARE(driver.Added, QStringLiteral("12"));
        TCachedDataSet &rows = *DataModule().ResultDataSet;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            TMsrResult r;
            QCOMPARE(DataModule().GetCurrentResult(r), crRead);
            const TMsrParams p = CalcResultParams(r);
            QVERIFY2(p.AirPenetratResist > 1 && p.AirPenetratResist < 100,
                     qPrintable(QString::number(r.MeasureNumber)));
            QVERIFY(p.WaterResistGrade >= 2);
        }
    }

    // "Снимок экрана": the window opens with the colours of the settings, reads the
    // display into "sceenshot.bmp" in the program's directory, and a colour picked
    // there goes back into the settings.
    void screenShotThroughMainWindow()
    {
        TScenario scenario;
        for (std::size_t k = 0; k < scenario.Screen.size(); ++k)
            scenario.Screen[k] = std::uint8_t(k * 7);
        Plug(scenario);
        TMainForm &form = OpenWindow({});
        QTRY_VERIFY(form.UsbLink().IsDeviceAttached());
        form.Settings().ScreenShotPenColor = 0x800000;        // navy
        form.Settings().ScreenShotBackgroundColor = 0xC0C0C0; // silver

        bool read = false;
        QTimer::singleShot(0, this, [&] {
            auto *shot = qobject_cast<TDeviceScreenShotForm *>(QApplication::activeModalWidget());
            QVERIFY(shot);
            QCOMPARE(ColorFromTColor(shot->PenColor()), QColor(0, 0, 128));
            QSignalSpy finished(shot, &TDeviceScreenShotForm::PictureReadFinished);
            QTest::mouseClick(shot->GetPictureButton, Qt::LeftButton);
            read = finished.wait(5000) && finished.at(0).at(0).toBool();
            QTest::keyClick(shot->PenColorComboBox, Qt::Key_Up); // navy -> olive
            QTest::mouseClick(shot->CloseButton, Qt::LeftButton);
        });
        form.ScreenShotAction->trigger();
        QVERIFY(read);
        QCOMPARE(form.Settings().ScreenShotPenColor, 0x008080); // olive
        QCOMPARE(form.Settings().ScreenShotBackgroundColor, 0xC0C0C0);

        TScreenBuffer expected = EmptyScreenBuffer();
        UnpackScreenImage(scenario.Screen, expected);
        const QImage file(m_app->PathOf(ScreenShotFileName()), "BMP");
        QCOMPARE(file.size(), QSize(102, 68));
        QCOMPARE(file.convertToFormat(QImage::Format_RGB32),
                 RenderScreenBuffer(expected, QColor(128, 128, 0), QColor(192, 192, 192)));
        QVERIFY(m_app->Dialogs.messages.isEmpty());
    }
};

QTEST_MAIN(TestImportEndToEnd)
#include "tst_ImportEndToEnd.moc"
