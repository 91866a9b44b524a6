// The journal's records, its reader and its times; where the file lives
// and how it is appended to: uJournalLinux.cpp, uJournalWindows.cpp.
#include "plc/uJournal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "plc/uClock.h"

namespace tavex {

namespace {

using Json = nlohmann::ordered_json;

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Uses the reentrant form, which fills the caller's Out instead of a shared static struct; false
// when the conversion fails.
bool LocalFields(std::time_t T, std::tm& Out) {
#ifdef _WIN32
  return localtime_s(&Out, &T) == 0;
#else
  return localtime_r(&T, &Out) != nullptr;
#endif
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, int M, int D) {
  // Counts years from March, so the leap day is the last day of a year: for 1970-01-01, Y becomes
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
  Y -= M <= 2;
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t yoe = Y - era * 400;
  const int64_t doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t Z, int64_t& Y, int& M, int& D) {
  Z += 719468;
  // Floors the era for negative day counts, so dates before 0000-03-01 still land in the right
  // 400-year cycle.
  const int64_t era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t doe = Z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  D = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  M = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Y = yoe + era * 400 + (M <= 2);
}

// M must be 1..12; the parsers check that before calling, since kDays has no guard.
int DaysInMonth(int64_t Y, int M) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (M == 2 && ((Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0)) return 29;
  return kDays[M - 1];
}

// The local time's offset from UTC at T, in seconds.
int64_t LocalOffsetS(std::time_t T) {
  std::tm l{};
  // When the local fields cannot be had, the offset is 0 and local time is taken as UTC.
  if (!LocalFields(T, l)) return 0;
  return FieldSeconds(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec) -
         static_cast<int64_t>(T);
}

std::string OffsetText(int64_t S) {
  char buf[16];
  const char sign = S < 0 ? '-' : '+';
  // Whole minutes of the magnitude: 3600 gives "+01:00", −19800 gives "-05:30"; seconds below a
  // minute are dropped.
  const int64_t a = (S < 0 ? -S : S) / 60;
  std::snprintf(buf, sizeof buf, "%c%.2d:%.2d", sign, static_cast<int>(a / 60 % 100), static_cast<int>(a % 60));
  return buf;
}

std::string UtcText(int64_t Ms, bool Compact) {
  // Floor division, so times before 1970 keep 0..999 ms: Ms = −1 gives s = −1 and ms = 999, one
  // millisecond before midnight.
  int64_t s = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
  const int ms = static_cast<int>(Ms - s * 1000);
  // Floors again so sod stays 0..86399 for negative seconds.
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const int64_t sod = s - days * 86400;
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  char buf[48];
  // The compact form has no separators and no milliseconds; NewOperationId puts it at the head of
  // an id.
  if (Compact)
    std::snprintf(buf, sizeof buf, "%.4lld%.2d%.2dT%.2d%.2d%.2dZ", static_cast<long long>(y), m, d,
                  static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  else
    std::snprintf(buf, sizeof buf, "%.4lld-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", static_cast<long long>(y), m, d,
                  static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60), ms);
  return buf;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A text key: absent or null is "", a string is itself; anything else
// makes the line no record.
bool TextKey(const Json& J, const char* Key, std::string& Out) {
  // Absent or null leaves Out as it was, which is "" because ParseJournalLine resets the record
  // first.
  const auto it = J.find(Key);
  if (it == J.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  Out = it->get<std::string>();
  return true;
}

// The inverse of TextKey: an empty text is written as null and read back as "".
Json TextOrNull(const std::string& Text) { return Text.empty() ? Json(nullptr) : Json(Text); }

// Fixed-width decimal digits at Text[At..At+N); false when any is not one.
bool Digits(const std::string& Text, size_t At, size_t N, int& Value) {
  // The bounds are checked before any index, so a short Text fails here rather than reading past
  // its end.
  if (At + N > Text.size()) return false;
  Value = 0;
  for (size_t i = At; i < At + N; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
    Value = Value * 10 + (Text[i] - '0');
  }
  return true;
}

}  // namespace

void JournalNow(std::string& Time, std::string& Offset) {
  const int64_t ms = NowMs();
  Time = UtcText(ms, false);
  // The offset is taken at the same whole second as Time, so the two fields agree with each other.
  Offset = OffsetText(LocalOffsetS(static_cast<std::time_t>(ms / 1000)));
}

std::string NewOperationId() {
  uint32_t r = 0;
  try {
    std::random_device device;
    // std::random_device may throw when it has no source; the catch below falls back to the clock.
    r = device();
  } catch (...) {
    // No source of randomness: the clock's low bits still differ per run.
    r = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char tail[32];
  // The pid is written in decimal and only the low 16 bits of r are kept, as four hex digits, e.g.
  // "-4711-9f3c".
  std::snprintf(tail, sizeof tail, "-%d-%.4x", ProcessId(), r & 0xffffu);
  return UtcText(NowMs(), true) + tail;
}

std::string JournalLine(const TJournalRecord& R) {
  Json j;
  j["time"] = R.Time;
  j["offset"] = R.Offset;
  j["user"] = R.User;
  j["host"] = R.Host;
  j["program"] = R.Program;
  j["version"] = R.Version;
  j["op"] = R.Op;
  j["adapter"] = TextOrNull(R.Adapter);
  // A Nad of −1 is written as null, which ParseJournalLine leaves at −1, so the value round-trips.
  j["nad"] = R.Nad >= 0 ? Json(R.Nad) : Json(nullptr);
  j["ip"] = TextOrNull(R.Ip);
  j["stamp"] = TextOrNull(R.Stamp);
  j["entry"] = R.Entry;
  j["before"] = TextOrNull(R.Before);
  j["written"] = TextOrNull(R.Written);
  j["read_back"] = TextOrNull(R.ReadBack);
  j["verdict"] = R.Verdict;
  // A controller's text is not to be trusted to be UTF-8.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseJournalLine(const std::string& Line, TJournalRecord& R) {
  // Resets first, so every field missing from the line reads as its default and a rejected line
  // leaves no partial values.
  R = TJournalRecord{};
  // Checks the size before parsing, so an oversized line costs no JSON work.
  if (Line.size() > kMaxJournalLine) return false;
  // With exceptions off, bad JSON yields a discarded value instead of throwing, which keeps this
  // function free of exceptions.
  const Json j = Json::parse(Line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  const std::pair<const char*, std::string*> texts[] = {
      {"time", &R.Time},       {"offset", &R.Offset},   {"user", &R.User},       {"host", &R.Host},
      {"program", &R.Program}, {"version", &R.Version}, {"op", &R.Op},           {"adapter", &R.Adapter},
      {"ip", &R.Ip},           {"stamp", &R.Stamp},     {"entry", &R.Entry},     {"before", &R.Before},
      {"written", &R.Written}, {"read_back", &R.ReadBack}, {"verdict", &R.Verdict}};
  for (const auto& [key, out] : texts)
    if (!TextKey(j, key, *out)) return false;
  const auto nad = j.find("nad");
  if (nad != j.end() && !nad->is_null()) {
    // Negative numbers and fractions fail is_number_unsigned, and anything above 32 bits is
    // rejected as well.
    if (!nad->is_number_unsigned() || nad->get<uint64_t>() > 0xffffffffull) return false;
    R.Nad = static_cast<int64_t>(nad->get<uint64_t>());
  }
  int64_t ms = 0;
  // Time must have a record's form, but it is kept as text; the computed ms is thrown away.
  return !R.Op.empty() && !R.Entry.empty() && JournalTimeMs(R.Time, ms);
}

bool ReadJournal(const std::string& Path, TJournalContents& Contents, std::string& Error) {
  Contents = TJournalContents{};
  // errno is cleared so that a message comes only from fopen, never from an earlier call.
  errno = 0;
  std::FILE* f = std::fopen(Path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return true;  // nothing journalled yet
    Error = errno != 0 ? std::error_code(errno, std::generic_category()).message() : "cannot open it";
    return false;
  }
  std::string line;
  bool tooLong = false;  // the line under way is past the bound: skipped to its end
  // Sorts each finished line: an over-bound line is skipped, a whitespace-only line is ignored,
  // and anything else is either parsed or counted as skipped. Then the state is reset for the next
  // line.
  auto finish = [&] {
    TJournalRecord r;
    if (tooLong) ++Contents.Skipped;
    else if (line.find_first_not_of(" \t\r") == std::string::npos) {
    }  // an empty line is no record, and no damage either
    else if (ParseJournalLine(line, r)) Contents.Records.push_back(std::move(r));
    else ++Contents.Skipped;
    line.clear();
    tooLong = false;
  };
  char buf[65536];
  size_t n = 0;
  errno = 0;
  // Reads in 64 KiB chunks; a line that spans two chunks simply keeps growing in line.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        finish();
      } else if (!tooLong) {
        // A line reaching kMaxJournalLine chars with more still to come is dropped, and the rest
        // up to the next '\n' is ignored. A line of exactly kMaxJournalLine chars is still parsed.
        if (line.size() >= kMaxJournalLine) {
          tooLong = true;
          line.clear();
        } else {
          line.push_back(buf[i]);
        }
      }
    }
  }
  // errno is captured before fclose, which may change it.
  const int readErrno = errno;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    Error = readErrno != 0 ? std::error_code(readErrno, std::generic_category()).message() : "read error";
    return false;
  }
  if (!line.empty() || tooLong) finish();  // a last line without its end: torn unless it parses
  return true;
}

bool JournalTimeMs(const std::string& Time, int64_t& Ms) {
  // YYYY-MM-DDTHH:MM:SS[.f...]Z
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The fields sit at fixed offsets, and the size check of at least 20 makes index 19 below valid.
  if (Time.size() < 20 || !Digits(Time, 0, 4, y) || Time[4] != '-' || !Digits(Time, 5, 2, mo) ||
      Time[7] != '-' || !Digits(Time, 8, 2, d) || Time[10] != 'T' || !Digits(Time, 11, 2, h) ||
      Time[13] != ':' || !Digits(Time, 14, 2, mi) || Time[16] != ':' || !Digits(Time, 17, 2, s))
    return false;
  size_t i = 19;
  int ms = 0, places = 0;
  if (Time[i] == '.') {
    // Only three fraction digits count: ".25" gives 250 ms and ".1234" gives 123 ms. A dot with no
    // digits fails.
    for (++i; i < Time.size() && Time[i] >= '0' && Time[i] <= '9'; ++i, ++places)
      if (places < 3) ms = ms * 10 + (Time[i] - '0');
    if (places == 0) return false;
    for (int p = places; p < 3; ++p) ms *= 10;
  }
  // Exactly one 'Z' must end the text; any trailing character fails.
  if (i + 1 != Time.size() || Time[i] != 'Z') return false;
  // A seconds value of 60 is accepted and simply adds 60 s, landing on the next minute's first
  // second.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) return false;
  Ms = (DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms;
  return true;
}

bool ParseUserTime(const std::string& Text, bool EndOfDay, int64_t& Ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (Text.size() < 10 || !Digits(Text, 0, 4, y) || Text[4] != '-' || !Digits(Text, 5, 2, mo) ||
      Text[7] != '-' || !Digits(Text, 8, 2, d))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) return false;
  size_t i = 10;
  // At index 10, a date alone ends the text or is followed directly by a zone. A '-' counts as a
  // zone only when something follows it.
  const bool dateOnly = i == Text.size() || Text[i] == 'Z' || Text[i] == '+' ||
                        (Text[i] == '-' && Text.size() > i + 1);
  if (!dateOnly) {
    if (Text[i] != 'T' && Text[i] != 't' && Text[i] != ' ') return false;
    // Hours and minutes are required; ":SS" is optional and defaults to 0.
    if (!Digits(Text, i + 1, 2, h) || Text.size() < i + 6 || Text[i + 3] != ':' || !Digits(Text, i + 4, 2, mi))
      return false;
    i += 6;
    if (i < Text.size() && Text[i] == ':') {
      if (!Digits(Text, i + 1, 2, s)) return false;
      i += 3;
    }
    if (h > 23 || mi > 59 || s > 59) return false;
  }
  // The zone: none (local), Z, or +HH:MM, +HHMM, +HH.
  bool local = true;
  int64_t offset = 0;
  if (i < Text.size()) {
    local = false;
    if (Text[i] == 'Z' || Text[i] == 'z') {
      if (i + 1 != Text.size()) return false;
    } else if (Text[i] == '+' || Text[i] == '-') {
      int oh = 0, om = 0;
      const std::string z = Text.substr(i + 1);
      // Zone digits come as HH, HHMM or HH:MM; any other length fails.
      if (z.size() == 2 ? !Digits(z, 0, 2, oh)
          : z.size() == 4 ? !(Digits(z, 0, 2, oh) && Digits(z, 2, 2, om))
          : z.size() == 5 ? !(Digits(z, 0, 2, oh) && z[2] == ':' && Digits(z, 3, 2, om))
                          : true)
        return false;
      if (oh > 23 || om > 59) return false;
      // The offset is east-positive: "10:00+01:00" has offset 3600, and fields − offset gives
      // 09:00 UTC.
      offset = (Text[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
      return false;
    }
  }
  int64_t days = DaysFromCivil(y, mo, d);
  // EndOfDay applies only to a date alone; with a time given, that time is used as it stands.
  if (dateOnly && EndOfDay) ++days;  // the whole day is in
  const int64_t fields = days * 86400 + h * 3600 + mi * 60 + s;
  if (!local) {
    Ms = (fields - offset) * 1000;
    return true;
  }
  // Local time: the offset that holds at that moment (near a change of
  // offset, the one before it counts).
  std::tm t{};
  int64_t cy = 0;
  int cm = 0, cd = 0;
  CivilFromDays(days, cy, cm, cd);
  t.tm_year = static_cast<int>(cy - 1900);
  t.tm_mon = cm - 1;
  t.tm_mday = cd;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // −1 lets mktime decide whether daylight saving time is in force at that moment.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  if (when == static_cast<std::time_t>(-1)) {
    Ms = fields * 1000;  // no zone to be had: taken as UTC
    return true;
  }
  // mktime works in whole seconds, so a local time never has a millisecond part.
  Ms = static_cast<int64_t>(when) * 1000;
  return true;
}

namespace {

// Ms (since 1970, UTC) as the local calendar's fields.
struct TLocalFields {
  int64_t Year = 0;
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milli = 0;
  int64_t OffsetS = 0;  // local time minus UTC
};

TLocalFields LocalFields(int64_t Ms) {
  TLocalFields f;
  // Floor division as in UtcText, so Milli is 0..999 for times before 1970.
  const int64_t s = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
  f.Milli = static_cast<int>(Ms - s * 1000);
  // The offset is looked up at the UTC instant and then added, which gives the local wall clock at
  // that instant.
  f.OffsetS = LocalOffsetS(static_cast<std::time_t>(s));
  const int64_t local = s + f.OffsetS;
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t sod = local - days * 86400;
  CivilFromDays(days, f.Year, f.Month, f.Day);
  f.Hour = static_cast<int>(sod / 3600);
  f.Minute = static_cast<int>(sod / 60 % 60);
  f.Second = static_cast<int>(sod % 60);
  return f;
}

}  // namespace

std::string LocalTimeText(int64_t Ms) {
  const TLocalFields f = LocalFields(Ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4lld-%.2d-%.2d %.2d:%.2d:%.2d", static_cast<long long>(f.Year), f.Month,
                f.Day, f.Hour, f.Minute, f.Second);
  return buf;
}

std::string LocalIsoTime(int64_t Ms) {
  const TLocalFields f = LocalFields(Ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4lld-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", static_cast<long long>(f.Year), f.Month,
                f.Day, f.Hour, f.Minute, f.Second, f.Milli);
  // Appends the offset that produced the fields, e.g. "+01:00", so the text names its own instant.
  return buf + OffsetText(f.OffsetS);
}

}  // namespace tavex
