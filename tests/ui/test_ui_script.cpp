// The scripted run (--script): what a script may say, and a whole run
// against simulated controllers on loopback as the Windows build's check
// drives it: Setup, Autodetect, the status check, Read, an edit and Write
// (proved from the simulator's log), the dump of both grids; a command
// that cannot be done stops the script with exit code 1.
#include <QFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "sim/uSimulator.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/UiWindow.h"
#include "ui/fMain.h"
#include "ui/fOptions.h"
#include "ui/uCommandLine.h"
#include "ui/uScript.h"

namespace tavex::test {

using nlohmann::json;

// The fixture's slots each start from init, which calls Begin and removes the stored
// EthernetAdapterID, so no adapter is chosen until a script's setup command chooses one; cleanup
// releases the options dialog before End.
class TestScript : public TWindowTest {
  Q_OBJECT

  std::unique_ptr<TfmOptions> Options_;

  // Runs Text in a window over the controllers running; the exit code.
  int Run(const QString& Text, QStringList* Trace = nullptr) {
    std::vector<TScriptCommand> commands;
    QString error;
    // A script that does not parse never opens a window and gives 2, apart from the runner's own 0
    // or 1 and the -1 of a timeout.
    if (!ParseScript(Text, commands, error)) {
      qWarning("%s", qPrintable(error));
      return 2;
    }
    // The configuration file names two entries, fan_speed and setpoint, which are the two value
    // columns the dumps below match in that order.
    TMainOptions o = WindowOptions(*Files_, "[Variables]\nVar0=fan_speed\nVar1=setpoint\n", Settings_.get());
    ShowWindow(o, Window_, &EditValue_, &Options_);
    int code = -1;
    TScriptRunner runner(*Window_, std::move(commands));
    // code starts at -1 and only Finished sets it, so the wait below ends on the first exit code
    // the runner reports.
    runner.Finished = [&code](int Code) { code = Code; };
    runner.Start();
    // The whole script gets two minutes; a run still going then returns -1, which no expected code
    // equals.
    if (!QTest::qWaitFor([&code] { return code >= 0; }, 120000)) return -1;
    // The trace is copied only after the runner has finished, so it holds every command's lines;
    // callers print it when a check fails.
    if (Trace != nullptr) *Trace = runner.Trace();
    return code;
  }
  // A missing or unreadable file gives an empty string, so the contains checks that follow fail
  // instead of stopping the test.
  QString ReadFile(const QString& Name) {
    QFile f(Files_->Path(Name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private slots:
  void init() {
    Begin();
    Settings_->remove("EthernetAdapterID");
  }
  // Options_ was filled by ShowWindow in Run; it is released here so the next slot's ShowWindow
  // starts without it.
  void cleanup() {
    Options_.reset();
    End();
  }

  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("every command") << "# comment\n\ntrace C:\\a b\\t.txt\nsetup 127.0.0.1 edited-only\n"
                                      "autodetect\ncheck\npage config\nrows all\nsync on\nread\n"
                                      "edit 1000 fan_speed 1 500\nwrite\nwait 10\ndump out file.txt\n"
                                      "screenshot s.png\n" << "";
    QTest::newRow("unknown") << "read\nreed\n" << "line 2: unknown command \"reed\"";
    QTest::newRow("too few") << "edit 1000 fan_speed\n" << "line 1: edit takes 3 argument(s)";
    QTest::newRow("too many") << "read now\n" << "line 1: read takes 0 argument(s)";
    QTest::newRow("page") << "page values\n" << "line 1: page is system or config";
    QTest::newRow("setup word") << "setup 127.0.0.1 some\n" << "line 1: setup's second word is edited-only or all";
    // The wait bound is checked from both sides: -1 here and 180001 next are each one step outside
    // 0 to 180000.
    QTest::newRow("wait") << "wait -1\n" << "line 1: wait needs 0 to 180000 milliseconds";
    QTest::newRow("wait long") << "wait 180001\n" << "line 1: wait needs 0 to 180000 milliseconds";
    QTest::newRow("nad") << "edit fan 1 2\n" << "line 1: edit needs a NAD first";
    QTest::newRow("live word") << "live maybe\n" << "line 1: live is on, on with 1 to 1000 rounds, or off";
    QTest::newRow("live none") << "live\n" << "line 1: live takes 2 argument(s)";
    // The count after "live on" must be 1 to 1000: 0 and 1001 are each just outside, and "live
    // off" takes no count.
    QTest::newRow("live rounds 0") << "live on 0\n" << "line 1: live is on, on with 1 to 1000 rounds, or off";
    QTest::newRow("live rounds many") << "live on 1001\n" << "line 1: live is on, on with 1 to 1000 rounds, or off";
    QTest::newRow("live off rounds") << "live off 3\n" << "line 1: live is on, on with 1 to 1000 rounds, or off";
  }
  void parse() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    std::vector<TScriptCommand> commands;
    QString e;
    // ParseScript's result must agree with whether an error is expected, and the message must
    // match exactly, so it stays empty on success.
    QCOMPARE(ParseScript(text, commands, e), error.isEmpty());
    QCOMPARE(e, error);
    if (!error.isEmpty()) {
      // A failed parse leaves no commands, so no runner ever gets part of a script.
      QVERIFY(commands.empty());
      return;
    }
    QCOMPARE(commands.size(), size_t(13));
    QCOMPARE(commands[0].Args, QStringList{"C:\\a b\\t.txt"});
    QCOMPARE(commands[8].Args, (QStringList{"1000", "fan_speed", "1 500"}));
    QCOMPARE(commands[8].Line, 11);
  }

  // --script on the command line: the file, or an error before any window.
  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");
    // Arguments after the script path, such as Qt's -platform, do not change the path taken.
    QTest::newRow("separate") << QStringList{"--script", "a b.txt", "-platform", "offscreen"} << "a b.txt" << "";
    QTest::newRow("joined") << QStringList{"--script=C:\\s.txt"} << "C:\\s.txt" << "";
    QTest::newRow("missing") << QStringList{"--script"} << "" << "--script needs a file.";
    QTest::newRow("empty") << QStringList{"--script="} << "" << "--script needs a file.";
    QTest::newRow("with quit-after") << QStringList{"--quit-after", "5", "--script", "s"} << "s" << "";
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, script);
    QFETCH(QString, error);
    // The first argument is the program name, as on a real command line. argv points into the
    // QByteArrays, so it is built only once bytes has stopped growing and can no longer move them.
    std::vector<QByteArray> bytes{"tavex-config"};
    for (const QString& a : args) bytes.push_back(a.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    const TCommandLine c = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    QCOMPARE(QString::fromStdString(c.Error), error);
    // Any error turns the action into Error; only without one is the script path compared.
    QCOMPARE(c.Action, error.isEmpty() ? TCommandLine::TAction::Run : TCommandLine::TAction::Error);
    if (error.isEmpty()) QCOMPARE(QString::fromStdString(c.ScriptPath), script);
  }

  void oversizedScriptIsRefused() {
    const QString path = Files_->Path("big.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One byte over kMaxScriptBytes is enough to be refused, with a message naming the limit.
    f.write(QByteArray(kMaxScriptBytes + 1, '#'));
    f.close();
    std::vector<TScriptCommand> commands;
    QString error;
    QVERIFY(!LoadScript(path, commands, error));
    QVERIFY2(error.contains("larger than"), qPrintable(error));
    // A file that does not exist is refused as well.
    QVERIFY(!LoadScript(Files_->Path("none.txt"), commands, error));
  }

  // The sequence the Windows check runs, then what it reads from the dump.
  void wholeRun() {
    StartSim(json::array({SimController(1000, "127.0.0.1", FanAndSetpoint())}));
    const QString dump = Files_->Path("dump.txt");
    QStringList trace;
    // Setup picks the loopback adapter and edited-only writes, autodetect finds the controller,
    // read fills the configuration page, and write sends the edit of fan_speed to 1500.
    const int code = Run("setup 127.0.0.1 edited-only\nautodetect\ncheck\npage config\nread\n"
                         "edit 1000 fan_speed 1500\nwrite\ndump " + dump + "\nscreenshot " +
                             Files_->Path("shot.png") + "\n",
                         &trace);
    QVERIFY2(code == 0, qPrintable(trace.join('\n')));
    QCOMPARE(Window_->GetAdapterID(), std::string("lo"));
    QVERIFY(Window_->GetWriteEditedOnly());
    // Exactly one write reached the simulator, and it held fan_speed alone: with edited-only, the
    // unedited setpoint is not sent.
    const auto writes = Writes(*Sim_, "127.0.0.1");
    QCOMPARE(writes.size(), size_t(1));
    QCOMPARE(writes[0], (std::map<std::string, double>{{"fan_speed", 1500}}));
    const QString text = ReadFile("dump.txt");
    // The dump's settings lines follow setup's choices, with direct connection off.
    QVERIFY2(text.contains("adapter=lo\naddress=127.0.0.1\ndirect=0\nedited-only=1\n"), qPrintable(text));
    const QStringList sections = text.split('[');
    // Under [system], a header line is followed by the checked row, marked [x], for NAD 1000 with
    // an ok status.
    QVERIFY2(text.contains(QRegularExpression("\\[system\\]\n[^\n]*\n\\[x\\] [^\n]*1000[^\n]*ok")), qPrintable(text));
    // Under [config], the header ends with the two entries, and the checked row ends with the
    // written 1500 and the read 21.5, separated by tabs.
    QVERIFY2(text.contains(QRegularExpression("\\[config\\]\n[^\n]*fan_speed\tsetpoint\n\\[x\\] [^\n]*\t1500\t21.5\n")),
             qPrintable(text));
    // A width over 100 pixels shows the screenshot holds the window, not an empty or unreadable
    // image.
    QVERIFY(QImage(Files_->Path("shot.png")).width() > 100);
  }

  // Live in a script: on for three rounds (each read in the simulator's
  // log), an edit beside it that it leaves alone, the dump while it runs,
  // then off; nothing is written.
  void liveRun() {
    StartSim(json::array({SimController(1000, "127.0.0.1", FanAndSetpoint())}));
    // A 200 ms interval keeps the rounds short and appears in the dump as live-interval=200.
    Settings_->setValue("LiveIntervalMs", 200);
    const QString dump = Files_->Path("dump.txt");
    QStringList trace;
    // The edit is made while Live runs from "live on 3", and the dump is taken while Live is still
    // on after "live on 5"; "live off" is the last command.
    const int code = Run("autodetect\npage config\nlive on 3\nedit 1000 fan_speed 1600\nlive on 5\ndump " + dump +
                             "\nlive off\n",
                         &trace);
    QVERIFY2(code == 0, qPrintable(trace.join('\n')));
    QVERIFY(!Window_->IsLive());
    // The round count reached the five that the second "live on" asked for, and the simulator
    // logged at least that many reads from the controller.
    QVERIFY(Window_->LiveRounds() >= 5);
    QVERIFY(SimLog(*Sim_, sim::cmdReadVars, "127.0.0.1").size() >= 5);
    // Not a single write: Live only reads, and the 1600 edit is never written.
    QVERIFY(SimLog(*Sim_, sim::cmdWriteVars).empty());
    const QString text = ReadFile("dump.txt");
    QVERIFY2(text.contains("sync=0\nlive=1\nlive-interval=200\n"), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("\\[config\\]\n[^\n]*fan_speed\tsetpoint\n\\[x\\] [^\n]*\t1600\t21.5\n")),
             qPrintable(text));
    // The status bar's section names the interval and the round reached.
    QVERIFY2(text.contains("\n[bar]\nLive every 200 ms, round "), qPrintable(text));
  }

  // Live without controllers cannot be turned on: the script stops there.
  void liveWithoutControllersStops() {
    StartSim(json::array({SimController(1000, "127.0.0.1", FanAndSetpoint())}));
    QStringList trace;
    // Without autodetect there are no controller rows, so "live on" fails and the script ends with
    // 1, although a controller is running.
    QCOMPARE(Run("live on\n", &trace), 1);
    QVERIFY2(trace.join('\n').contains("Live cannot be turned on"), qPrintable(trace.join('\n')));
  }

  // A command that cannot be done: the script stops there, exit code 1.
  void failedCommandStops_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("traced");
    // Each script fails at its last line; traced is the text the trace must then contain.
    QTest::newRow("no such controller") << "autodetect\nedit 9 fan_speed 1\n" << "no row for NAD 9";
    QTest::newRow("no such entry") << "autodetect\nedit 1000 pump 1\n" << "no column for entry pump";
    // A value of 70000 is refused for fan_speed, so the edit command itself fails.
    QTest::newRow("value refused") << "autodetect\nread\nedit 1000 fan_speed 70000\n" << "the value was refused";
    // An address that no adapter of this host has makes setup fail before anything is sent.
    QTest::newRow("no such adapter") << "setup 127.9.9.9\n" << "no adapter with address 127.9.9.9";
  }
  void failedCommandStops() {
    QFETCH(QString, script);
    QFETCH(QString, traced);
    StartSim(json::array({SimController(1000, "127.0.0.1", FanAndSetpoint())}));
    QStringList trace;
    // A dump is appended after each script, so a missing dump file shows the run stopped at the
    // failing command.
    QCOMPARE(Run(script + "dump " + Files_->Path("dump.txt") + "\n", &trace), 1);
    QVERIFY2(trace.join('\n').contains(traced), qPrintable(trace.join('\n')));
    QVERIFY(!QFile::exists(Files_->Path("dump.txt")));
    QVERIFY(SimLog(*Sim_, sim::cmdWriteVars).empty());
  }

  // The program's own end: the window closes after the last command, also
  // with an edit not written (the question answered Yes), and nothing is
  // sent for it.
  void windowClosesAtTheEnd() {
    StartSim(json::array({SimController(1000, "127.0.0.1", FanAndSetpoint())}));
    std::vector<TScriptCommand> commands;
    QString error;
    // The edit is left unwritten at the end, so the window's close asks whether to discard it.
    QVERIFY(ParseScript("autodetect\nread\nedit 1000 fan_speed 1600\n", commands, error));
    TMainOptions o = WindowOptions(*Files_, "[Variables]\nVar0=fan_speed\n", Settings_.get());
    ShowWindow(o, Window_, &EditValue_, &Options_);
    TScriptRunner runner(*Window_, std::move(commands));
    // No Finished callback is set: the test waits for the window itself, which the runner closes
    // after the last command.
    runner.Start();
    QVERIFY(QTest::qWaitFor([this] { return !Window_->isVisible(); }, 60000));
    QCOMPARE(runner.ExitCode(), 0);
    // The runner answers the discard question Yes, so the close goes through and nothing is
    // written.
    QVERIFY(runner.Trace().join('\n').contains("question answered Yes"));
    QVERIFY(SimLog(*Sim_, sim::cmdWriteVars).empty());
  }
};

}  // namespace tavex::test

TAVEX_UI_TEST_MAIN(tavex::test::TestScript)
#include "test_ui_script.moc"
