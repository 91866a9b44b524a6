/*
 * Reads and checks what tavexctl takes in: the INI configuration file, ENTRY=VALUE arguments and
 * CSV value files, throwing TUsageError with a sentence that names the file and line, and
 * collecting what can be passed over as warnings. LoadIni turns the configuration reader's notes
 * into warnings. ParseValueArgs and ParseValueFile both end in CheckValue, which uses
 * EntryTextProblem and ValidValueText. ReadCsvRows finds the header and separator and trims the
 * rows. ParseValueFile then checks each row, drops or refuses "?" values and duplicates, and
 * groups values by NAD. AddCappedWarnings and LineOf keep the messages short and uniform.
 */
#include "cli/uCliInputs.h"

#include <algorithm>
#include <cctype>

#include "cli/uCliOutput.h"
#include "cli/uInventory.h"
#include "plc/uOperations.h"
#include "vars/uConfigFile.h"
#include "vars/uNumberText.h"

namespace tavex {

namespace {

// Bounds on what the tool reads: a configuration file is a few lines, a
// value file a few thousand rows.
constexpr size_t kMaxIniBytes = TConfigFile::kMaxBytes;
// 8u << 20 is 8,388,608 bytes, the most LoadValueFile reads before it parses anything.
constexpr size_t kMaxCsvBytes = 8u << 20;
// Rows of data only; ReadCsvRows allows one more record when the file has a header.
constexpr size_t kMaxValueRows = 100000;
// Passed to ParseCsv as MaxFields, both for a header candidate and for the whole file.
constexpr size_t kMaxCsvFields = 64;
// Warnings of one kind for one file named one by one; the rest are counted.
constexpr size_t kMaxNamedWarnings = 10;

// The end of CheckValue's sentence after "is not", so the message reads "... for X is not a
// number: ...".
constexpr char kNumberHint[] =
    "a number: digits with an optional point and exponent, or hexadecimal after $ or 0x";

// Takes a copy and casts each char to unsigned char first, since std::tolower on a negative char
// value is undefined.
std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

// Checks one value; Where begins the sentence ("Argument \"x=1\"").
void CheckValue(const TWriteValue& V) {
  // The checks run in a fixed order and the first failure throws: the entry text, then an empty
  // value, then whether the value is a number.
  const std::string problem = EntryTextProblem(V.Entry);
  if (!problem.empty())
    throw TUsageError{V.Where + ": " + Quoted(V.Entry) + " is not an entry: " + problem + "."};
  // An empty value gets its own message here rather than the number hint that ValidValueText would
  // lead to.
  if (V.Value.empty())
    throw TUsageError{V.Where + " has no value for " + TerminalSafe(V.Entry) + "."};
  if (!ValidValueText(V.Value))
    throw TUsageError{V.Where + ": " + Quoted(V.Value) + " for " + TerminalSafe(V.Entry) +
                      " is not " + kNumberHint + "."};
}

// The fields of one line split by Separator (a header candidate).
std::vector<std::string> HeaderFields(std::string_view Line, char Separator) {
  // Only one record is parsed (MaxRecords = 1). A failed parse, or any count but one, gives no
  // fields, so ReadCsvRows cannot take the line as a header.
  std::vector<std::vector<std::string>> records;
  std::string error;
  TCsvSyntax syntax;
  syntax.Separator = Separator;
  syntax.MaxRecords = 1;
  syntax.MaxFields = kMaxCsvFields;
  if (!ParseCsv(Line, records, error, nullptr, syntax) || records.size() != 1) return {};
  std::vector<std::string> fields = records[0];
  // Lowercased so that a header of "NAD;Entry;Value" matches the column names "nad", "entry",
  // "value".
  for (auto& f : fields) f = Lower(f);
  return fields;
}

// A spreadsheet's decimal comma as a point: "1,5" -> "1.5". Only a text
// with one comma and no point; anything else stays as it is (and is refused
// when it is no number).
std::string DecimalPoint(std::string Text) {
  // "21,5" becomes "21.5", but "1,000.5" and "1,2,3" stay unchanged and then fail CheckValue.
  if (std::count(Text.begin(), Text.end(), ',') == 1 && Text.find('.') == std::string::npos)
    std::replace(Text.begin(), Text.end(), ',', '.');
  return Text;
}

}  // namespace

// --- The configuration file ---------------------------------------------------------

TIniContents LoadIni(const std::string& Path) {
  std::string text, error;
  // The error text that ReadSmallFile fills in becomes the usage error as it is.
  if (!ReadSmallFile(Path, kMaxIniBytes, text, error)) throw TUsageError{error};
  // The desktop tool's reader, so that both take the same file alike.
  TConfigFile config;
  if (!LoadConfigText(text, config)) throw TUsageError{"Cannot read " + Quoted(Path) + "."};
  TIniContents out;
  out.Password = std::move(config.Password);
  for (const TConfigNote& n : config.Notes) {
    // Each note carries its line number, so every warning starts "Line N of "path"".
    const std::string where = LineOf(static_cast<size_t>(n.Line), Path);
    switch (n.Kind) {
      case TConfigNote::TKind::BadLine:
        out.Warnings.push_back(where + " is no setting (" + Quoted(n.Text) +
                               "): neither [SECTION] nor KEY=VALUE; it is ignored.");
        break;
      case TConfigNote::TKind::EmptyEntry:
        out.Warnings.push_back(where + ": " + TerminalSafe(n.Text) +
                               " is empty; it is skipped, and the entries after it are read.");
        break;
      // config.Numbered goes into the text as the first missing number. The message reads "up to
      // the first missing number (VarN)" with that value as N.
      case TConfigNote::TKind::NotRead:
        out.Warnings.push_back(where + ": " + TerminalSafe(n.Text) +
                               " in [Variables] is not read: the entries are Var0, Var1, ... up to "
                               "the first missing number (Var" +
                               std::to_string(config.Numbered) + ").");
        break;
    }
  }
  // Notes that config.NotesLeftOut counts get one summary line, with singular or plural: 1 gives
  // "1 more such line".
  if (config.NotesLeftOut > 0)
    out.Warnings.push_back(Quoted(Path) + " has " + std::to_string(config.NotesLeftOut) +
                           " more such line" + (config.NotesLeftOut == 1 ? "" : "s") + ".");
  // Every entry the desktop tool shows, as it shows it: one that names no
  // variable (whatever its text) shows "?" there and here.
  out.Entries = std::move(config.Entries);
  return out;
}

// --- Entries and values -------------------------------------------------------------

std::string EntryTextProblem(std::string_view Text) {
  // The order decides which problem is named: an empty text, then the length, then all blanks,
  // then control characters.
  if (Text.empty()) return "it is empty";
  if (Text.size() > kMaxEntryChars)
    return "it is longer than " + std::to_string(kMaxEntryChars) + " characters";
  // Only spaces count as blanks here; a text of tabs fails the control-character test below, since
  // a tab is below 0x20.
  if (std::all_of(Text.begin(), Text.end(), [](char c) { return c == ' '; }))
    return "it holds only blanks";
  for (const char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are not refused, so names in UTF-8 pass this check.
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
  }
  return {};
}

bool ValidValueText(std::string_view Text) {
  // A leading space is refused before either parser sees the text. The integer parser is tried
  // first and the real parser only when it fails.
  if (Text.empty() || Text.front() == ' ') return false;
  int64_t i = 0;
  double r = 0;
  return TryParseInteger(Text, i) || TryParseReal(Text, r);
}

std::vector<TWriteValue> ParseValueArgs(const std::vector<std::string>& Args) {
  std::vector<TWriteValue> out;
  // Keyed by EntryKey of the entry, not its raw text, and it holds the whole first argument so the
  // error can quote both.
  std::map<std::string, std::string> seen;  // entry key -> the argument that gave it
  for (const auto& a : Args) {
    // The split is at the first '=': in "a=b=c" the entry is "a" and the value "b=c". When eq is 0
    // the entry would be empty.
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0)
      throw TUsageError{"write needs ENTRY=VALUE, not " + Quoted(a) + " (see 'tavexctl --help')."};
    TWriteValue v{a.substr(0, eq), a.substr(eq + 1), "Argument " + Quoted(a)};
    CheckValue(v);
    // Unlike the value file, a second argument for the same key is refused even when both values
    // are equal.
    const auto [it, fresh] = seen.emplace(EntryKey(v.Entry), a);
    if (!fresh)
      throw TUsageError{"Arguments " + Quoted(it->second) + " and " + Quoted(a) +
                        " both give a value for " + TerminalSafe(v.Entry) + "."};
    out.push_back(std::move(v));
  }
  return out;
}

// --- CSV input files ----------------------------------------------------------------

void AddCappedWarnings(std::vector<std::string>& Warnings, const std::vector<std::string>& Items,
                       const std::string& MoreOf) {
  // At most kMaxNamedWarnings items are named: 13 items give 10 lines and then "3 more <MoreOf>.".
  for (size_t i = 0; i < Items.size() && i < kMaxNamedWarnings; ++i) Warnings.push_back(Items[i]);
  if (Items.size() > kMaxNamedWarnings)
    Warnings.push_back(std::to_string(Items.size() - kMaxNamedWarnings) + " more " + MoreOf + ".");
}

std::string LineOf(size_t Line, const std::string& Name) {
  return "Line " + std::to_string(Line) + " of " + Quoted(Name);
}

TCsvRows ReadCsvRows(std::string_view Text, const std::string& Name,
                     const std::vector<std::string>& Columns, size_t MaxRows,
                     std::vector<std::string>& Warnings) {
  // The UTF-8 byte order mark that spreadsheets write is dropped before the header search, so it
  // cannot spoil the first field name.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  TCsvRows out;

  // The header: the first line that is neither blank nor a comment, when
  // its first fields are the columns' names. Spreadsheets where the decimal
  // mark is a comma save with ';', and some with tabs.
  size_t at = 0;
  std::string_view header;
  // Lines split at CR or LF. A CR LF pair leaves an empty line between them, which is skipped as
  // blank, as are lines whose first non-blank character is '#'.
  while (at < Text.size()) {
    size_t end = Text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = Text.size();
    const std::string_view line = Text.substr(at, end - at);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] != '#') {
      header = line;
      break;
    }
    at = end + 1;
  }
  bool hasHeader = false;
  // The first separator whose fields begin with the column names wins, and further columns are
  // allowed. When none match, out.Separator keeps the value it started with and the first line is
  // parsed as data.
  for (const char separator : {',', ';', '\t'}) {
    const std::vector<std::string> fields = HeaderFields(header, separator);
    if (fields.size() >= Columns.size() &&
        std::equal(Columns.begin(), Columns.end(), fields.begin())) {
      out.Separator = separator;
      hasHeader = true;
      break;
    }
  }

  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  std::string error;
  TCsvSyntax syntax;
  syntax.Separator = out.Separator;
  syntax.Comments = true;
  // One more record than MaxRows when there is a header, because the header is parsed as a record
  // too.
  syntax.MaxRecords = MaxRows + (hasHeader ? 1 : 0);
  syntax.MaxFields = kMaxCsvFields;
  if (!ParseCsv(Text, records, error, &lines, syntax)) {
    // A failed parse that stopped with records at the cap is reported as too many rows, in place
    // of ParseCsv's own error.
    if (records.size() >= syntax.MaxRecords)
      error = "it has more than " + std::to_string(MaxRows) + " rows";
    throw TUsageError{"Cannot read " + Quoted(Name) + ": " + error + "."};
  }

  bool warned = false;
  // Record 0 is the header when one was found.
  for (size_t r = hasHeader ? 1 : 0; r < records.size(); ++r) {
    std::vector<std::string>& rec = records[r];
    // Spreadsheets end rows with the empty cells of wider rows (and save a
    // blank row as ",,").
    while (rec.size() > Columns.size() && rec.back().empty()) rec.pop_back();
    // Rows with no text at all, such as ",," or ";;", are skipped and never reach the caller.
    if (std::all_of(rec.begin(), rec.end(), [](const std::string& f) { return f.empty(); })) continue;
    // Extra fields that are not empty are cut off. Only the first such row is named in a warning,
    // and that warning covers every later one.
    if (rec.size() > Columns.size()) {
      if (!warned) {
        std::string names;
        for (size_t c = 0; c < Columns.size(); ++c) names += (c > 0 ? "," : "") + Columns[c];
        Warnings.push_back(LineOf(lines[r], Name) + " has more fields than " + names +
                           "; the fields after them are ignored, in this row and in every other.");
        warned = true;
      }
      rec.resize(Columns.size());
    }
    // Lines stays parallel to Rows, so callers can name the source line of each row.
    out.Rows.push_back(std::move(rec));
    out.Lines.push_back(lines[r]);
  }
  return out;
}

// --- The value file -----------------------------------------------------------------

TValueFile ParseValueFile(std::string_view Text, const std::string& Name, bool SkipUnknown) {
  TValueFile out;
  const TCsvRows csv = ReadCsvRows(Text, Name, {"nad", "entry", "value"}, kMaxValueRows, out.Warnings);
  // The decimal comma is read only in ';' and tab files.
  const bool decimalComma = csv.Separator != ',';

  struct TFirst {
    size_t Line;
    std::string Value;
  };
  // Keyed by NAD and EntryKey; it holds the first row's line and value for the duplicate messages.
  std::map<std::pair<uint32_t, std::string>, TFirst> seen;
  std::vector<std::string> repeats;
  std::vector<std::string> unknown;
  for (size_t r = 0; r < csv.Rows.size(); ++r) {
    const auto& rec = csv.Rows[r];
    const size_t line = csv.Lines[r];
    const std::string where = LineOf(line, Name);
    // ReadCsvRows has already cut wider rows to three fields, so this refuses only rows that are
    // too short.
    if (rec.size() != 3)
      throw TUsageError{where + " has " + std::to_string(rec.size()) + " field" +
                        (rec.size() == 1 ? "" : "s") + "; each row needs nad,entry,value."};
    uint32_t nad = 0;
    if (!ParseNad(rec[0], nad)) throw TUsageError{where + ": " + Quoted(rec[0]) + " is not a NAD."};
    if (rec[1].empty()) throw TUsageError{where + " has no entry name."};
    TWriteValue v{rec[1], decimalComma ? DecimalPoint(rec[2]) : rec[2], where};
    // "?" rows skip CheckValue, which would refuse "?" as no number, but the entry text is still
    // checked. They are refused, or listed and left out with SkipUnknown.
    if (v.Value == "?") {
      const std::string problem = EntryTextProblem(v.Entry);
      if (!problem.empty())
        throw TUsageError{where + ": " + Quoted(v.Entry) + " is not an entry: " + problem + "."};
      if (!SkipUnknown)
        throw TUsageError{where + ": the value of " + TerminalSafe(v.Entry) +
                          " is \"?\" (it could not be read when it was saved); give it a value, "
                          "or use --skip-unknown to leave out such rows and restore the others."};
      unknown.push_back("controller " + std::to_string(nad) + " " + TerminalSafe(v.Entry) +
                        " (line " + std::to_string(line) + ")");
      continue;
    }
    CheckValue(v);
    const auto [it, fresh] = seen.emplace(std::make_pair(nad, EntryKey(v.Entry)), TFirst{line, v.Value});
    // A repeat with the same value is only a warning and is left out. A different value for the
    // same NAD and entry is an error naming both lines.
    if (!fresh) {
      if (it->second.Value != v.Value)
        throw TUsageError{"Lines " + std::to_string(it->second.Line) + " and " + std::to_string(line) +
                          " of " + Quoted(Name) + " both give a value for " + TerminalSafe(v.Entry) +
                          " of controller " + std::to_string(nad) + "."};
      repeats.push_back(where + " repeats line " + std::to_string(it->second.Line) + " (controller " +
                        std::to_string(nad) + ", " + TerminalSafe(v.Entry) + " = " +
                        TerminalSafe(v.Value) + "); it is left out.");
      continue;
    }
    // Values are grouped by NAD, in file order within each controller.
    out.Values[nad].push_back(std::move(v));
  }
  AddCappedWarnings(out.Warnings, repeats, "rows of " + Quoted(Name) + " repeat an earlier one and are left out");
  if (!unknown.empty()) {
    std::string list;
    // Up to 2 × kMaxNamedWarnings rows are named: 25 unknown rows list 20 and then "and 5 more".
    for (size_t i = 0; i < unknown.size() && i < 2 * kMaxNamedWarnings; ++i)
      list += (i > 0 ? ", " : "") + unknown[i];
    if (unknown.size() > 2 * kMaxNamedWarnings)
      list += ", and " + std::to_string(unknown.size() - 2 * kMaxNamedWarnings) + " more";
    out.Warnings.push_back("Left out " + std::to_string(unknown.size()) + " row" +
                           (unknown.size() == 1 ? "" : "s") + " of " + Quoted(Name) +
                           " whose value is \"?\" (not read when saved): " + list + ".");
  }
  // A file left with no values is refused, and the message adds "but "?"" when only "?" rows were
  // there.
  if (out.Values.empty())
    throw TUsageError{Quoted(Name) + " holds no values" +
                      (unknown.empty() ? std::string(".") : std::string(" but \"?\"."))};
  return out;
}

TValueFile LoadValueFile(const std::string& Path, bool SkipUnknown) {
  std::string text, error;
  if (!ReadSmallInput(Path, kMaxCsvBytes, text, error)) throw TUsageError{error};
  // For "-" the messages say "standard input" instead of the path.
  return ParseValueFile(text, Path == "-" ? "standard input" : Path, SkipUnknown);
}

}  // namespace tavex

namespace tavex {

std::string FormatsHelp() {
  return R"(The files tavexctl reads. Each is checked before anything is sent: an error
names the file and the line (counted from 1) and ends the run with status 2;
what can be passed over is named in a warning on stderr.

Value file: write --from FILE ('-': standard input)
  CSV with the columns nad,entry,value, as 'read --format rows' prints it.
  The header line is optional; it tells the separator: ',', ';' or a tab
  (without a header: ','). A UTF-8 byte order mark, CR LF and quoted fields
  ("a,b", "say ""hi""") are read as spreadsheets save them. A line whose
  first non-blank character is '#' is a comment; empty lines and empty
  fields at the end of a row are ignored; further fields are ignored with a
  warning. ENTRY is NAME or NAME[INDEX] (INDEX decimal or $ hexadecimal);
  other text is a name as written, and one that names no variable is
  reported at run time. VALUE is an integer (decimal, or hexadecimal
  after $ or 0x) or a real (21.5, -2E-3); in a ';' or tab file a decimal
  comma is read as the point (21,5). A value "?" (not read when saved) is
  refused; --skip-unknown leaves such rows out and writes the others. A row
  given twice is a warning; two values for one entry of one controller are
  refused, naming both lines.

    nad;entry;value
    # the pumps of hall 2
    1000;setpoint;21,5
    1000;speed[2];1200

Hosts file: --hosts FILE ('-': standard input; not both files at once)
  CSV with the columns nad,ip, as 'detect --format csv' prints it, by the
  same rules. IP is ADDR or ADDR:PORT. A NAD listed at two addresses is
  pinged at both, with a warning; one address listed with two NADs is
  refused.

    nad,ip
    1000,192.168.1.20
    1001,192.168.1.21:8442

Configuration file: --ini FILE (or TAVEX_INI; else tavexctl.ini beside the
program, else in $XDG_CONFIG_HOME/tavex or ~/.config/tavex)
  INI, read as the desktop tool reads it: [General] Password=... and
  [Variables] Var0=..., Var1=..., the entries that read and watch take
  when no ENTRY is given, up to the first missing number. Section and key
  names in any letter case; a line beginning with ';' is a comment; a value
  is trimmed and one pair of quotes around it dropped. A line that is no
  setting is a warning, and so is an empty VarN= (skipped; the numbering
  goes on past it).

    [General]
    Password=secret
    [Variables]
    Var0=setpoint
    Var1=speed[2]
)";
}

}  // namespace tavex
