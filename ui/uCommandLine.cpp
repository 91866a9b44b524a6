/*
 * Parses argv left to right into a TCommandLine. --version or --help returns at once, even after
 * other options. The first bad option returns an Error with its message. Any other argument is
 * skipped, so Qt's own options (and their values) pass through untouched. Repeated --script or
 * --quit-after options overwrite one another, so the last one wins.
 */
#include "ui/uCommandLine.h"

#include <charconv>
#include <string_view>

namespace tavex {

namespace {

// from_chars takes an optional '-' but no '+' or spaces. "-5" is refused by the range test,
// "1500ms" by the end test, and a number too large for int by the error code. Ms is left unchanged
// when the text is refused.
bool ParseMs(std::string_view Text, int& Ms) {
  int value = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (ec != std::errc() || end != Text.data() + Text.size() || value < 0 || value > kMaxQuitAfterMs)
    return false;
  Ms = value;
  return true;
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine result;
  // A null entry ends the scan early, as if argc stopped there.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      result.Action = TCommandLine::TAction::Version;
      return result;
    }
    if (arg == "-h" || arg == "--help") {
      result.Action = TCommandLine::TAction::Help;
      return result;
    }
    if (arg == "--script" || arg.starts_with("--script=")) {
      // The joined form is "--script=FILE"; the separate form takes the next argument, whatever it
      // is.
      const bool joined = arg != "--script";
      if (!joined && (i + 1 >= argc || argv[i + 1] == nullptr)) {
        result.Action = TCommandLine::TAction::Error;
        result.Error = "--script needs a file.";
        return result;
      }
      result.ScriptPath = joined ? std::string(arg.substr(std::string_view("--script=").size())) : argv[++i];
      // "--script=" with nothing after it ends up here.
      if (result.ScriptPath.empty()) {
        result.Action = TCommandLine::TAction::Error;
        result.Error = "--script needs a file.";
        return result;
      }
      continue;
    }
    std::string_view value;
    if (arg == "--quit-after") {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        result.Action = TCommandLine::TAction::Error;
        result.Error = "--quit-after needs a number of milliseconds.";
        return result;
      }
      value = argv[++i];
    } else if (arg.starts_with("--quit-after=")) {
      value = arg.substr(std::string_view("--quit-after=").size());
    } else {
      // This covers -platform NAME: both words are skipped, one at a time.
      continue;
    }
    if (!ParseMs(value, result.QuitAfterMs)) {
      result.Action = TCommandLine::TAction::Error;
      // The echoed value is cut to 40 characters so that a long argument cannot flood the message.
      result.Error = "--quit-after needs a number of milliseconds from 0 to " + std::to_string(kMaxQuitAfterMs) +
                     ", not \"" + std::string(value.substr(0, 40)) + "\".";
      return result;
    }
  }
  return result;
}

// Empty places are shown as the rule that finds them, so the help still reads when a folder is
// unknown.
std::string HelpText(const TConfigFilePlaces& Places) {
  std::string text =
      "Usage: tavex-config [--quit-after MS] [Qt options]\n"
      "Finds Tavex controllers on an Ethernet network, checks their status, and\n"
      "reads and writes their configuration variables and clocks.\n"
      "\n"
      "Options:\n"
      "  -h, --help         Print this help and exit\n"
      "  --version          Print the version and exit\n"
      "  --quit-after MS    Close the window MS milliseconds after the start\n"
#ifdef _WIN32
      "  -platform NAME     Qt's platform plugin (windows, or offscreen)\n"
#else
      "  -platform NAME     Qt's platform plugin (e.g. offscreen, xcb, wayland)\n"
#endif
      "\n"
      "Configuration file (password and the variables of the Configuration page),\n"
      "the first that exists:\n"
      "  " + (Places.Beside.empty() ? std::string("(the program's path with .ini)") : Places.Beside) + "\n"
#ifdef _WIN32
      "  " + (Places.User.empty() ? std::string("%LOCALAPPDATA%\\tavex\\tavex-config.ini") : Places.User) + "\n"
#else
      "  " + (Places.User.empty() ? std::string("$XDG_CONFIG_HOME/tavex/tavex-config.ini") : Places.User) + "\n"
#endif
#ifdef _WIN32
      "Settings (adapter, connection, window): the registry, under\n"
      "HKEY_CURRENT_USER\\Software\\Velmarcon\\TavexConfigTool.\n";
#else
      "Settings (adapter, connection, window): $XDG_CONFIG_HOME/Velmarcon/TavexConfigTool.conf\n"
      "(else ~/.config/Velmarcon/TavexConfigTool.conf).\n";
#endif
  return text;
}

}  // namespace tavex
