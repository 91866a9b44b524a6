#include "cli/uValueRows.h"

#include "vars/uNumberText.h"

#include <map>

namespace tavex {

// A cell text as JSON: a number when it is one, null for "?" (and for the
// texts of values that JSON cannot hold). A real's text has at most 9
// significant digits, so the double it reads as prints as the same digits.
nlohmann::ordered_json ValueJson(const std::string& Text) {
  int64_t i = 0;
  double r = 0;
  if (TryParseInteger(Text, i) && Text.find_first_of("xX$") == std::string::npos) {
    if (i == 0 && Text[0] == '-') return -0.0;  // a real's negative zero keeps its sign
    return i;
  }
  if (!TryParseReal(Text, r)) return nullptr;
  // A reader that takes the number as a double and then rounds it to single
  // precision rounds twice, and for a few singles (7.038531E-26) lands on
  // the neighbour. Those get the single's exact value, which reads back to
  // it either way.
  float f = 0;
  TSingleFit fit = TSingleFit::Overflow;
  if (TryParseSingle(Text, f, fit) && fit == TSingleFit::Fits && static_cast<float>(r) != f)
    return static_cast<double>(f);
  return r;
}


void TValueRowsFile::Add(const std::string& Nad, const std::string& Entry, const std::string& Value) {
  if (Nad.empty()) return;
  Table_.Rows.push_back({Nad, Entry, Value});
}

TValueRowsMatch MatchValueRows(const TFileValues& Values, const std::vector<int64_t>& RowNads,
                               const std::vector<std::string>& Entries) {
  TValueRowsMatch out;
  std::map<int64_t, std::vector<int>> rowsOf;
  for (size_t r = 0; r < RowNads.size(); ++r)
    if (RowNads[r] >= 0) rowsOf[RowNads[r]].push_back(static_cast<int>(r));
  std::vector<std::string> keys;
  keys.reserve(Entries.size());
  for (const auto& e : Entries) keys.push_back(EntryKey(e));

  for (const auto& [nad, values] : Values) {
    const auto it = rowsOf.find(static_cast<int64_t>(nad));
    const std::string who = "controller " + std::to_string(nad);
    if (it == rowsOf.end() || it->second.size() != 1) {
      const std::string why = it == rowsOf.end()
                                  ? " is not in the grid"
                                  : " is in " + std::to_string(it->second.size()) + " rows";
      out.Skipped.push_back(who + why + ": " + std::to_string(values.size()) + " value" +
                            (values.size() == 1 ? "" : "s") + " not applied");
      continue;
    }
    const int row = it->second.front();
    for (const TWriteValue& v : values) {
      std::vector<int> columns;
      for (size_t k = 0; k < Entries.size(); ++k)
        if (Entries[k] == v.Entry) columns.push_back(static_cast<int>(k));
      if (columns.empty()) {
        const std::string key = EntryKey(v.Entry);
        for (size_t k = 0; k < keys.size(); ++k)
          if (keys[k] == key) columns.push_back(static_cast<int>(k));
      }
      if (columns.empty()) {
        out.Skipped.push_back(who + ": " + TerminalSafe(v.Entry) + " is not configured (" + v.Where + ")");
        continue;
      }
      for (const int k : columns) out.Apply.push_back({row, k, v.Value});
    }
  }
  return out;
}

}  // namespace tavex
