// tavex-config: the desktop tool.
#include <QIcon>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/uCliPlatform.h"
#include "ui/fEditValue.h"
#include "ui/fMain.h"
#include "ui/fOptions.h"
#include "ui/uApplication.h"
#include "ui/uCommandLine.h"
#include "ui/uScript.h"
#include "vars/uConfigFile.h"

namespace {

// The configuration file's name in the user's configuration folder.
constexpr char kUserIniName[] = "tavex-config.ini";

// A windowed Windows program has no console: --version, --help and a
// command-line error go to the console of the one who started it, if any.
void AttachParentConsole() {
#ifdef _WIN32
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // --version and --help answer without a display.
  const tavex::TCommandLine commandLine = tavex::ParseCommandLine(argc, argv);
  if (commandLine.Action != tavex::TCommandLine::TAction::Run) AttachParentConsole();
  switch (commandLine.Action) {
    case tavex::TCommandLine::TAction::Version:
      std::fputs("tavex-config " TAVEX_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case tavex::TCommandLine::TAction::Help:
      std::fputs(tavex::HelpText(tavex::ConfigFilePlaces(tavex::ProgramPath(), kUserIniName)).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case tavex::TCommandLine::TAction::Error:
      std::fprintf(stderr, "tavex-config: %s See tavex-config --help.\n", commandLine.Error.c_str());
      return 2;
    case tavex::TCommandLine::TAction::Run:
      break;
  }

  tavex::TApplication app(argc, argv);
  // The menu entry and the icon of an installed program.
  QGuiApplication::setDesktopFileName("com.velmarcon.TavexConfigTool");
#ifndef _WIN32
  // On Windows the windows take the executable's own icon (its resource).
  QApplication::setWindowIcon(QIcon::fromTheme("tavex-config"));
#endif

  std::vector<tavex::TScriptCommand> script;
  if (!commandLine.ScriptPath.empty()) {
    QString error;
    if (!tavex::LoadScript(QString::fromLocal8Bit(commandLine.ScriptPath.c_str()), script, error)) {
      AttachParentConsole();
      std::fprintf(stderr, "tavex-config: --script: %s\n", error.toUtf8().constData());
      return 2;
    }
  }

  // The configuration file: the program's own path with ".ini", else the
  // one in the user's configuration folder.
  QSettings settings("Velmarcon", "TavexConfigTool");
  tavex::TMainOptions options;
  options.IniPath = QString::fromStdString(tavex::FindConfigFile(
      tavex::ConfigFilePlaces(QCoreApplication::applicationFilePath().toStdString(), kUserIniName)));
  options.Settings = &settings;

  tavex::TfmMain fmMain(options);
  tavex::TfmEditValue fmEditValue(&fmMain);
  tavex::TfmOptions fmOptions(&fmMain);
  fmMain.SetDialogs(&fmEditValue, &fmOptions);
  fmMain.show();
  if (commandLine.QuitAfterMs >= 0) QTimer::singleShot(commandLine.QuitAfterMs, &fmMain, [&fmMain] { fmMain.close(); });
  std::unique_ptr<tavex::TScriptRunner> runner;
  if (!commandLine.ScriptPath.empty()) {
    runner = std::make_unique<tavex::TScriptRunner>(fmMain, std::move(script));
    runner->Start();
  }
  const int code = app.exec();
  return runner ? runner->ExitCode() : code;
}
