// The controller simulator, driven from outside over loopback UDP with the
// frame codec, and its archives read back with the tool's own independent
// readers (zip reader, allocation parser).
#include "sim/uSimulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "abus/uABus.h"
#include "hostutil/uMemoryStream.h"
#include "hostutil/uZipFile.h"
#include "vars/uTavexVars.h"

namespace tavex::sim {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- helpers

json Variables() {
  // A controller carrying one variable of each kind the tests need. Packed from 0x0100, the
  // archive test finds enable at 0x100, speed at 0x102, trim at 0x104, total at 0x108, setpoint at
  // 0x10C, relay at 0x110 to 0x113 and t1 at 0x114. The const takes no variable memory, and the
  // local word is not among the ten global elements the archive reader returns.
  return json::parse(R"([
    {"name": "enable", "type": "bit", "value": 1},
    {"name": "speed", "type": "word", "value": 1500, "comment": "Motor speed rpm"},
    {"name": "trim", "type": "int", "value": -12},
    {"name": "total", "type": "long", "value": -100000},
    {"name": "setpoint", "type": "real", "value": 1.5},
    {"name": "relay", "type": "bit", "count": 4, "value": [1, 0, 1, 1], "flags": 3},
    {"name": "t1", "type": "timer"},
    {"name": "limit", "type": "const", "address": 500},
    {"name": "tmp", "type": "word", "scope": "local"}
  ])");
}

json Controller(uint32_t Nad, const std::string& Ip) {
  // Port 0 is passed as given, so the simulator tests look the real port up through Sim->Port
  // instead of assuming the 8442 default.
  return {{"nad", Nad}, {"ip", Ip}, {"port", 0}, {"variables", Variables()}};
}

json OneController() { return {{"controllers", {Controller(1000, "127.0.0.2")}}}; }

// Three controllers on three loopback host addresses with consecutive NADs, so the broadcast and
// crosstalk tests can tell the answers apart by source address.
json ThreeControllers() {
  return {{"controllers",
           {Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3"), Controller(1002, "127.0.0.4")}}};
}

// Builds a request frame from station 1, which is why answers come back with Dest 1. Hash carries
// the password checksum and stays 0 when the controller has no password.
Bytes Request(uint32_t Dest, uint8_t Command, Bytes Data = {}, uint16_t Hash = 0) {
  const auto n = static_cast<uint16_t>(Data.size());
  // BuildFrame writes header and checksum in place, so the vector needs room for kFrameOverhead
  // extra bytes before the call.
  Data.resize(Data.size() + kFrameOverhead);
  // Goes in as the payload length and comes back as the length of the whole frame.
  uint16_t len = n;
  EXPECT_TRUE(BuildFrame(1, Dest, Command, 0, 0, Data, len, Hash));
  // Cuts the spare room down to the frame BuildFrame reported. If the build failed, the EXPECT
  // marks the test failed but the bytes are still returned.
  Data.resize(len);
  return Data;
}

// Little-endian, low byte first: 0x1234 becomes 34 12, matching how the answers are decoded with
// U16.
void Put16(Bytes& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}

// Data for command 33: a 16-bit page number, where a page is 256 bytes as ReadMemory shows, then a
// 16-bit byte count.
Bytes ReadBlockData(uint16_t Page, uint16_t Count) {
  Bytes b;
  Put16(b, Page);
  Put16(b, Count);
  return b;
}

// Counts, then addresses, then (for a write) the packed values.
Bytes VarsData(uint16_t NB, uint16_t NW, uint16_t NL, const std::vector<uint16_t>& Addresses,
               const Bytes& Values = {}) {
  // Example: VarsData(1, 2, 0, {0x100, 0x102, 0x104}) gives 01 00 02 00 00 00 00 01 02 01 04 01.
  // The first NB addresses are read or written as bytes, the next NW as words and the next NL as
  // longs.
  Bytes b;
  Put16(b, NB);
  Put16(b, NW);
  Put16(b, NL);
  for (uint16_t a : Addresses) Put16(b, a);
  b.insert(b.end(), Values.begin(), Values.end());
  return b;
}

// The header fields of an answer that ParseFrame reports, plus the payload decoded back to bytes.
struct TAnswer {
  uint32_t Source = 0, Dest = 0;
  uint8_t Direction = 0, Aux = 0;
  Bytes Payload;
};

// Parses with the codec's own validator; nullopt for anything but one whole valid frame.
std::optional<TAnswer> Parse(const Bytes& Frame) {
  // ParseFrame works on hex text and consumes what it parses from rx, so the frame is turned into
  // hex first.
  std::string rx = BytesToHex(Frame.data(), Frame.size());
  std::string frameText, payloadText;
  TAnswer a;
  // Anything left in rx after one frame means trailing bytes. Such input is refused, so a split or
  // junk-prefixed datagram does not count as an answer.
  if (!ParseFrame(rx, frameText, a.Source, a.Dest, a.Direction, a.Aux, payloadText) || !rx.empty())
    return std::nullopt;
  // Room for every decoded byte plus one. The real count comes back in n and trims the vector
  // below.
  a.Payload.resize(payloadText.size() / 2 + 1);
  int n = 0;
  HexToBytes(payloadText, a.Payload, n, false);
  a.Payload.resize(static_cast<size_t>(n));
  return a;
}

// At is taken when the datagram is received, so the delay and late-duplicate cases can measure
// gaps on the wire.
struct TDatagram {
  Bytes Data;
  std::string FromIp;
  std::chrono::steady_clock::time_point At;
};

// A station on 127.0.0.1, like the tool: sends requests, collects datagrams.
class TClient {
 public:
  TClient() : Socket_(Io_) {
    Socket_.open(asio::ip::udp::v4());
    Socket_.set_option(asio::socket_base::broadcast(true));
    Socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    // receive_from runs only after poll reports data, and the non-blocking mode keeps a spurious
    // wakeup from hanging the loop. That case shows up as an error code and is skipped.
    Socket_.non_blocking(true);
  }

  void Send(const std::string& Ip, uint16_t Port, const Bytes& Frame) {
    Socket_.send_to(asio::buffer(Frame), {asio::ip::make_address_v4(Ip), Port});
  }

  // Datagrams that arrive within Window; returns early once Max have come.
  std::vector<TDatagram> Receive(std::chrono::milliseconds Window, size_t Max = SIZE_MAX) {
    std::vector<TDatagram> out;
    const auto end = std::chrono::steady_clock::now() + Window;
    while (out.size() < Max) {
      // duration_cast truncates, so less than a millisecond left counts as zero and ends the loop
      // rather than polling with a zero timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{Socket_.native_handle(), POLLIN, 0};
      // A poll timeout or error just loops back, and the remaining-time check then decides whether
      // to stop.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::array<uint8_t, 4096> buf;
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      const size_t n = Socket_.receive_from(asio::buffer(buf), from, 0, ec);
      // A failed receive is dropped without ending the window.
      if (ec) continue;
      out.push_back({Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)),
                     from.address().to_string(), std::chrono::steady_clock::now()});
    }
    return out;
  }

  // One request, one datagram back (or nullopt after Window).
  std::optional<TDatagram> Transact(const std::string& Ip, uint16_t Port, const Bytes& Frame,
                                    std::chrono::milliseconds Window = 1000ms) {
    // Only the first datagram is taken. A duplicate stays queued on the socket and would be seen
    // by the next Receive on this client.
    Send(Ip, Port, Frame);
    auto got = Receive(Window, 1);
    if (got.empty()) return std::nullopt;
    return got.front();
  }

 private:
  asio::io_context Io_;
  asio::ip::udp::socket Socket_;
};

class SimTest : public ::testing::Test {
 protected:
  // ParseScenario throws on an invalid scenario, and Start reports its reason through error, which
  // the assertion prints.
  void StartWith(const json& Scenario) {
    Sim = std::make_unique<TSimulator>(ParseScenario(Scenario));
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
  }
  // Controllers sharing a port all report the same number, as the broadcast test checks.
  uint16_t Port(uint32_t Nad = 1000) const { return Sim->Port(Nad); }

  // Sends one request to a controller and returns the parsed answer.
  std::optional<TAnswer> Ask(const Bytes& Frame, const std::string& Ip = "127.0.0.2", uint32_t Nad = 1000) {
    // Returns nullopt both when nothing arrived within a second and when what arrived is not
    // exactly one valid frame.
    auto d = Client.Transact(Ip, Port(Nad), Frame);
    if (!d) return std::nullopt;
    return Parse(d->Data);
  }

  // The last log entry, once the simulator has logged at least Count entries.
  json LastLog(size_t Count) {
    // Count is the total number of entries logged since start or since the last ClearLog, not the
    // number of new ones. Passing the size already reached returns at once.
    EXPECT_TRUE(Sim->WaitForLog(Count, 1000ms));
    auto log = Sim->Log();
    // An empty log yields a null json, so field checks fail instead of crashing.
    return log.empty() ? json() : log.back();
  }

  // Reads any range of code memory page by page, as a tool would.
  Bytes ReadMemory(uint32_t Address, uint32_t Size) {
    // Always asks NAD 1000 at the default address. Any short or missing answer gives an empty
    // result, which the callers' size assertions catch.
    Bytes out;
    uint32_t a = Address;
    while (a < Address + Size) {
      // Requests always start at a page boundary, so the wanted bytes sit at offset off in the
      // answer.
      const uint32_t page = a / 256, off = a % 256;
      // Example: Address 0x1F0, Size 0x30. The first pass has page 1, off 0xF0 and n = min(256,
      // 0x120) = 256, keeping 16 bytes. The second pass has page 2, off 0 and n = 0x20, keeping 32
      // bytes, for 48 in all.
      const uint32_t n = std::min<uint32_t>(256, off + (Address + Size - a));
      auto ans = Ask(Request(1000, 33, ReadBlockData(static_cast<uint16_t>(page), static_cast<uint16_t>(n))));
      if (!ans || ans->Payload.size() != n) return {};
      out.insert(out.end(), ans->Payload.begin() + off, ans->Payload.end());
      // Later passes begin at the next page with offset 0.
      a = (page + 1) * 256;
    }
    return out;
  }

  TClient Client;
  std::unique_ptr<TSimulator> Sim;
};

// Little-endian readers with no bounds check. The caller must make sure At+1 or At+3 lies inside
// B.
uint16_t U16(const Bytes& B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
uint32_t U32(const Bytes& B, size_t At) {
  return static_cast<uint32_t>(B[At] | (B[At + 1] << 8) | (B[At + 2] << 16)) | (static_cast<uint32_t>(B[At + 3]) << 24);
}

// ---------------------------------------------------------------- scenario

TEST(Scenario, DefaultsOfAMinimalController) {
  // A controller with only nad and ip gets port 8442, no password, status bytes 1 and 2, stamp 1,
  // a program, the local clock, no variables and no faults.
  const TScenario s = ParseScenario(json::parse(R"({"controllers": [{"nad": 1000, "ip": "127.0.0.2"}]})"));
  ASSERT_EQ(s.Controllers.size(), 1u);
  const TControllerConfig& c = s.Controllers[0];
  EXPECT_EQ(c.Port, 8442);
  EXPECT_FALSE(c.Password.has_value());
  EXPECT_EQ(c.Status[0], 1);
  EXPECT_EQ(c.Status[1], 2);
  EXPECT_EQ(c.Stamp, 1u);
  EXPECT_TRUE(c.HasProgram);
  EXPECT_TRUE(c.ClockLocal);
  EXPECT_TRUE(c.Variables.empty());
  EXPECT_EQ(c.Faults.Drop, 0);
  EXPECT_FALSE(c.Faults.Silent);
}

TEST(Scenario, TheDocumentedExampleParses) {
  // An empty password string is kept as a present but empty password, which differs from leaving
  // the key out as in the test above.
  const TScenario s = ParseScenario(json::parse(R"({"controllers": [{"nad": 1000, "ip": "127.0.0.2",
      "port": 8442, "password": "", "status": [1, 2], "stamp": 1,
      "variables": [{"name": "speed", "type": "word", "count": 1, "scope": "global", "value": 0}]}]})"));
  ASSERT_EQ(s.Controllers[0].Variables.size(), 1u);
  EXPECT_EQ(s.Controllers[0].Variables[0].Address, 0x0100u);
  EXPECT_EQ(s.Controllers[0].Password, std::optional<std::string>(""));
}

// Each message names the path of the offending key. Only a substring is compared, so the full
// message may carry more text, as in the silent_spells requests case, which checks only its path.
TEST(Scenario, ErrorsNameThePath) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"controllers": [{"ip": "127.0.0.2"}]})", R"(controllers[0]: missing key "nad")"},
      {R"({"controllers": [{"nad": 1}]})", R"(controllers[0]: missing key "ip")"},
      {R"({"controlers": []})", R"(scenario: unknown key "controlers")"},
      {R"({"seed": 1})", R"(scenario: missing key "controllers")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"dorp": 0.3}}]})",
       R"(controllers[0].faults: unknown key "dorp")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2"}, {"nad": 2, "ip": "127.0.0.3", "pasword": "x"}]})",
       R"(controllers[1]: unknown key "pasword")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a", "type": "word"},
          {"name": "x", "type": "float"}]}]})",
       R"(controllers[0].variables[1].type: unknown type "float")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"type": "word"}]}]})",
       R"(controllers[0].variables[0]: missing key "name")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a", "typ": "word"}]}]})",
       R"(controllers[0].variables[0]: unknown key "typ")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a b", "type": "word"}]}]})",
       R"(controllers[0].variables[0].name: must be one word)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a", "type": "word", "value": 70000}]}]})",
       R"(controllers[0].variables[0].value: out of range 0..65535)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a", "type": "int", "count": 2, "value": [1, 2, 3]}]}]})",
       R"(controllers[0].variables[0].value: more values than elements)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [{"name": "a", "type": "word", "address": "0xFFFF"}]}]})",
       R"(controllers[0].variables[0]: does not fit in the 64 KiB variable memory)"},
      {R"({"controllers": [{"nad": 1, "ip": "192.168.1.5"}]})", R"(controllers[0].ip: must be a loopback host address)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.255.255.255"}]})", R"(controllers[0].ip: must be a loopback host address)"},
      {R"({"controllers": [{"nad": 1, "ip": "localhost"}]})", R"(controllers[0].ip: not a dotted-quad address)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2"}, {"nad": 2, "ip": "127.0.0.2"}]})",
       R"(controllers[1]: another controller already uses 127.0.0.2 port 8442)"},
      {R"({"controllers": [{"nad": -1, "ip": "127.0.0.2"}]})", R"(controllers[0].nad: out of range)"},
      {R"({"controllers": [{"nad": 1.5, "ip": "127.0.0.2"}]})", R"(controllers[0].nad: must be an integer)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"drop": 1.5}}]})",
       R"(controllers[0].faults.drop: must be a probability)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"silent": 1}}]})",
       R"(controllers[0].faults.silent: must be true or false)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "clock": "2026-02-30T10:00:00"}]})",
       R"(controllers[0].clock: must be "local" or a date and time)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "status": [1]}]})", R"(controllers[0].status: must be two bytes)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "alc_zip_base64": "abc"}]})",
       R"(controllers[0].alc_zip_base64: base64 text length)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "memory_patches": [{"address": "0xFFFFFF", "hex": "0102"}]}]})",
       R"(controllers[0].memory_patches[0]: runs past the 24-bit code memory)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "memory_patches": [{"address": 0, "hex": "0G"}]}]})",
       R"(controllers[0].memory_patches[0].hex: not a hex digit)"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "extra_files": [{"name": "a", "sise": 3}]}]})",
       R"(controllers[0].extra_files[0]: unknown key "sise")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "stamp_changes": [{"after_requests": 3}]}]})",
       R"(controllers[0].stamp_changes[0]: missing key "stamp")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"silent_spells": [{"after_requests": 3}]}}]})",
       R"(controllers[0].faults.silent_spells[0]: missing key "requests")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"silent_spells": [{"after_requests": 3, "requests": 0}]}}]})",
       R"(controllers[0].faults.silent_spells[0].requests: )"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "faults": {"silent_spells": [{"after": 3, "requests": 2}]}}]})",
       R"(controllers[0].faults.silent_spells[0]: unknown key "after")"},
      {R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "header": {"magik": 1}}]})",
       R"(controllers[0].header: unknown key "magik")"},
  };
  // Every case must throw std::runtime_error. Any other exception type escapes the catch and fails
  // the test as an error.
  for (const Case& c : cases) {
    try {
      ParseScenario(json::parse(c.json));
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "message: " << e.what() << "\nexpected: " << c.message;
    }
  }
}

// Trace: b takes 0x100. w aligns to 0x102 and l to 0x104..0x107. fixed is given 0x108 and, with
// two words, covers 0x108..0x10B, so arr's three ints go to 0x10C..0x111. c is a const and takes
// no memory. r aligns past 0x112 to 0x114. low keeps its given 16, below the packed area.
TEST(Scenario, AddressesArePackedAlignedAndClearOfGivenOnes) {
  const TScenario s = ParseScenario(json::parse(R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [
      {"name": "b", "type": "bit"},
      {"name": "w", "type": "word"},
      {"name": "l", "type": "long"},
      {"name": "fixed", "type": "word", "address": "0x0108", "count": 2},
      {"name": "arr", "type": "int", "count": 3},
      {"name": "c", "type": "const", "address": 1234},
      {"name": "r", "type": "real", "stride": 8, "count": 2},
      {"name": "low", "type": "word", "address": 16}
  ]}]})"));
  const auto& v = s.Controllers[0].Variables;
  EXPECT_EQ(v[0].Address, 0x0100u);
  EXPECT_EQ(v[1].Address, 0x0102u);  // aligned to 2
  EXPECT_EQ(v[2].Address, 0x0104u);  // aligned to 4
  EXPECT_EQ(v[3].Address, 0x0108u);  // given: 0x0108..0x010B
  EXPECT_EQ(v[4].Address, 0x010Cu);  // pushed past the given range
  EXPECT_EQ(v[4].Stride, 2);          // default stride = element size
  EXPECT_EQ(v[5].Address, 1234u);     // const keeps its column value, takes no memory
  EXPECT_EQ(v[6].Address, 0x0114u);   // after arr (0x010C + 6), aligned to 4
  EXPECT_EQ(v[6].Stride, 8);
  EXPECT_EQ(v[7].Address, 16u);
}

TEST(Scenario, ValuesTakeTheWireFormOfTheirType) {
  const TScenario s = ParseScenario(json::parse(R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "variables": [
      {"name": "i", "type": "int", "value": -1},
      {"name": "r", "type": "real", "value": 1.5},
      {"name": "l", "type": "long", "count": 3, "value": [-2, 7]},
      {"name": "b", "type": "bit", "count": 2, "value": true}
  ]}]})"));
  const auto& v = s.Controllers[0].Variables;
  // An int of -1 is stored as its 16-bit two's complement.
  EXPECT_EQ(v[0].RawValues, std::vector<uint32_t>({0xFFFF}));
  // A real is stored as its IEEE single-precision bit pattern, and 1.5 is 0x3FC00000.
  EXPECT_EQ(v[1].RawValues, std::vector<uint32_t>({0x3FC00000}));
  // With count 3 and two values, only the two given values appear as raw values. A long of -2
  // becomes its 32-bit two's complement.
  EXPECT_EQ(v[2].RawValues, std::vector<uint32_t>({0xFFFFFFFE, 7}));
  // A single value for an array fills every element, here both bits.
  EXPECT_EQ(v[3].RawValues, std::vector<uint32_t>({1, 1}));
}

// duplicate, split and junk take either a probability or a boolean. true becomes 1.0 and false
// 0.0, as the checks below show.
TEST(Scenario, FaultsAcceptProbabilitiesAndFlags) {
  const TFaults f = ParseFaults(json::parse(
      R"({"drop": 0.3, "duplicate": true, "split": false, "delay_ms": 20, "junk": 1, "junk_bytes": 7,
          "silent_after_requests": 5, "only_commands": [51, 52], "ignore_writes": true,
          "delay_chance": 0.25, "duplicate_delay_ms": 300})"));
  EXPECT_DOUBLE_EQ(f.Drop, 0.3);
  EXPECT_DOUBLE_EQ(f.DelayChance, 0.25);
  EXPECT_EQ(f.DuplicateDelayMs, 300u);
  EXPECT_EQ(f.Duplicate, 1.0);
  EXPECT_EQ(f.Split, 0.0);
  EXPECT_EQ(f.DelayMs, 20u);
  EXPECT_EQ(f.Junk, 1.0);
  EXPECT_EQ(f.JunkBytes, 7u);
  EXPECT_EQ(f.SilentAfterRequests, std::optional<uint64_t>(5));
  EXPECT_EQ(f.OnlyCommands, std::vector<uint8_t>({51, 52}));
  EXPECT_TRUE(f.IgnoreWrites);
}

TEST(Scenario, Base64RoundTripsAndRejectsJunk) {
  for (size_t n = 0; n < 8; ++n) {
    Bytes b;
    // n from 0 to 7 covers every length remainder modulo 3, so each padding case is encoded and
    // decoded. The byte values wrap in uint8_t.
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0xF0 + i * 37));
    EXPECT_EQ(Base64Decode(Base64Encode(b)), b);
  }
  EXPECT_EQ(Base64Encode({'M', 'a'}), "TWE=");
  // Padding in the middle of the text and a character outside the alphabet are both refused.
  EXPECT_THROW(Base64Decode("TW=E"), std::runtime_error);
  EXPECT_THROW(Base64Decode("TW*E"), std::runtime_error);
}

TEST(Scenario, CivilTimeRoundTrips) {
  const TCivilTime t = SecondsToCivil(CivilToSeconds({2026, 12, 6, 9, 5, 3, 0}));
  EXPECT_EQ(t.Year, 2026);
  EXPECT_EQ(t.Month, 12);
  EXPECT_EQ(t.Day, 6);
  EXPECT_EQ(t.Hour, 9);
  EXPECT_EQ(t.Minute, 5);
  EXPECT_EQ(t.Second, 3);
  EXPECT_EQ(t.Weekday, 0);  // a Sunday
  // 2024 is a leap year, so one second after 29 February 23:59:59 is in March.
  EXPECT_EQ(SecondsToCivil(CivilToSeconds({2024, 2, 29, 23, 59, 59, 0}) + 1).Month, 3);
  // 29 February in a non-leap year is not a valid civil time.
  EXPECT_FALSE(IsValidCivil({2025, 2, 29, 0, 0, 0, 0}));
}

// Loads the scenario files shipped in the directory named by TAVEX_SIM_SCENARIOS. Each demo
// controller must declare every name in kClockVarNames, and the controllers together must cover
// all eight variable types.
TEST(Scenario, ShippedScenariosLoad) {
  const TScenario demo = LoadScenarioFile(std::string(TAVEX_SIM_SCENARIOS) + "/demo.json");
  ASSERT_EQ(demo.Controllers.size(), 3u);
  std::set<uint8_t> types;
  for (const auto& c : demo.Controllers) {
    std::set<std::string> names;
    for (const auto& v : c.Variables) {
      names.insert(v.Name);
      types.insert(v.VarType);
    }
    for (const char* clock : kClockVarNames) EXPECT_TRUE(names.count(clock)) << clock;
  }
  for (uint8_t t : {vtBit, vtWord, vtInt, vtLong, vtReal, vtTimer, vtCounter, vtConst}) EXPECT_TRUE(types.count(t));
  const TScenario faults = LoadScenarioFile(std::string(TAVEX_SIM_SCENARIOS) + "/faults.json");
  EXPECT_GE(faults.Controllers.size(), 3u);
  // Constructing without Start checks that every controller's layout and archive can be built.
  TSimulator a(demo), b(faults);  // every controller can be built
}

// ---------------------------------------------------------------- code memory and archive

TEST(CodeMemory, SparseReadsZerosAndClipsAtTheTop) {
  TCodeMemory m;
  // Only 0xFFFFFE and 0xFFFFFF exist of these four bytes, so 3 and 4 fall off the top of the
  // 24-bit space.
  m.Write(0xFFFFFE, Bytes{1, 2, 3, 4}.data(), 4);
  // The two bytes asked for beyond 0xFFFFFF come back as zero, as do the unwritten bytes before
  // the write.
  EXPECT_EQ(m.Read(0xFFFFFC, 6), Bytes({0, 0, 1, 2, 0, 0}));
  EXPECT_EQ(m.Read(0x123456, 3), Bytes({0, 0, 0}));
  // Memory is mapped in 256-byte pages. The write at the top mapped just one page, and the read of
  // an untouched address mapped none.
  EXPECT_EQ(m.MappedBytes(), 256u);
}

TEST(Archive, RoundTripsThroughTheToolsReaders) {
  const TScenario s = ParseScenario(OneController());
  TSimController c(s.Controllers[0], s.Seed);
  // The generated text uses CRLF line ends and comment lines starting with ';', which the finds
  // below rely on.
  const std::string& text = c.AlcText();
  EXPECT_NE(text.find("\r\n;CPU Tavex-2 SIM\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n;Addr "), std::string::npos);

  TMemoryStream stream;
  stream.Write(c.AlcZip().data(), c.AlcZip().size());
  // The zip reader reads from the current position, so the stream is rewound after writing.
  stream.SetPosition(0);
  TZipFile zip;
  zip.LoadFromStream(stream);
  ASSERT_EQ(zip.Count(), 1);
  EXPECT_EQ(zip.LocalFiles()[0].FileName, "alc.txt");
  // Method 8 is deflate, so the reader must actually inflate the entry to match the text.
  EXPECT_EQ(zip.LocalFiles()[0].CompressionMethod, 8);  // deflate
  std::string unpacked;
  zip.ExtractFile(0, unpacked);
  EXPECT_EQ(unpacked, text);

  TTavexVarList list;
  // Read with 1000 as its second argument, the list holds only the global elements, which the
  // count below expects.
  list.LoadFromAlcText(unpacked, 1000);
  // Global elements only: enable, speed, trim, total, setpoint, relay x4, t1.
  ASSERT_EQ(list.Count(), 10);
  // Expected address and type of selected elements. Array elements appear once per index, each at
  // the base plus index times stride.
  struct Want {
    const char* name;
    int index;
    int32_t address;
    uint8_t type;
  };
  // total lands at 0x108, not 0x106, because longs align to 4 after trim's two bytes at 0x104.
  const Want want[] = {{"enable", 0, 0x100, vtBit}, {"speed", 0, 0x102, vtWord},   {"trim", 0, 0x104, vtInt},
                       {"total", 0, 0x108, vtLong}, {"setpoint", 0, 0x10C, vtReal}, {"relay", 0, 0x110, vtBit},
                       {"relay", 3, 0x113, vtBit},  {"t1", 0, 0x114, vtTimer}};
  for (const Want& w : want) {
    const TTavexVar* found = nullptr;
    for (int i = 0; i < list.Count(); ++i)
      if (list.Items(i)->Name == w.name && list.Items(i)->Index == w.index) found = list.Items(i);
    ASSERT_NE(found, nullptr) << w.name;
    EXPECT_EQ(found->GetAddress(), w.address) << w.name;
    EXPECT_EQ(found->VarType, w.type) << w.name;
  }
  // Item 1 is speed, in scenario order, and its comment text survives the round trip through the
  // archive.
  EXPECT_EQ(list.Items(1)->Comment, "Motor speed rpm");
  // Item 5 is relay[0]. Its flags value 3 sets the two lowest bits, read back as Flag0 and Flag1.
  EXPECT_TRUE(list.Items(5)->Flag0 && list.Items(5)->Flag1);
  // Even a reader that parses every line accepts the text.
  TTavexVarList all;
  // With -1 the reader goes through every line, including the const and local ones, and must not
  // throw on them.
  EXPECT_NO_THROW(all.LoadFromAlcText(unpacked, -1));
}

TEST(Archive, LayoutIsExpressibleIncludingHostileClaims) {
  json j = OneController();
  auto& c = j["controllers"][0];
  // prog.bin is placed before the generated alc.zip. The upper-case ALC.ZIP is a separate entry.
  // The last entry's name length, address and size are written into the directory as given, even
  // though they describe nothing real.
  c["extra_files"] = json::parse(R"([
      {"name": "prog.bin", "hex": "0102030405", "before_alc": true},
      {"name": "ALC.ZIP", "size": 10, "content": "not it"},
      {"name": "long", "name_length": 40, "address": "0xFFFFF0", "size": 2147483648}])");
  // The entry count is forced to 65535, whatever the number of directory entries.
  c["header"] = {{"entry_count", 65535}};
  c["memory_patches"] = json::parse(R"([{"address": "0x30000", "hex": "DEADBEEF"}])");
  const TScenario s = ParseScenario(j);
  TSimController sim(s.Controllers[0], 1);
  // Header fields read below: a 16-bit 0 at offset 0, 31415 at 2, the stamp as a 32-bit value at
  // 12, the directory address at 64 and the entry count at 68.
  const Bytes h = sim.ReadCode(kHeaderAddress, 70);
  EXPECT_EQ(U16(h, 0), 0);
  EXPECT_EQ(U16(h, 2), 31415);
  EXPECT_EQ(U32(h, 12), 1u);
  EXPECT_EQ(U32(h, 64), kDirectoryAddress);
  EXPECT_EQ(U16(h, 68), 65535);  // overridden after the layout
  // Directory entries are 46 bytes each: the name at offset 0, its 16-bit length at 32, the 32-bit
  // address at 34 and the 32-bit size at 38.
  const Bytes dir = sim.ReadCode(kDirectoryAddress, 4 * kDirEntrySize);
  // Cuts the name at the length field. It is only called for entries whose claimed length fits
  // within the entry.
  auto name = [&](int i) { return std::string(dir.begin() + i * 46, dir.begin() + i * 46 + U16(dir, i * 46 + 32)); };
  EXPECT_EQ(name(0), "prog.bin");
  EXPECT_EQ(name(1), "alc.zip");
  EXPECT_EQ(name(2), "ALC.ZIP");
  EXPECT_EQ(U16(dir, 3 * 46 + 32), 40);
  EXPECT_EQ(U32(dir, 3 * 46 + 34), 0xFFFFF0u);
  // 2147483648 in the scenario is stored as 0x80000000, its 32-bit form.
  EXPECT_EQ(U32(dir, 3 * 46 + 38), 0x80000000u);
  // The before_alc file's bytes are really present at the address its entry claims.
  EXPECT_EQ(sim.ReadCode(U32(dir, 0 * 46 + 34), 5), Bytes({1, 2, 3, 4, 5}));
  // The generated archive can be fetched from code memory by following its own directory entry.
  EXPECT_EQ(sim.ReadCode(U32(dir, 1 * 46 + 34), U32(dir, 1 * 46 + 38)), sim.AlcZip());
  // Memory patches are applied over the layout, here at 0x30000.
  EXPECT_EQ(sim.ReadCode(0x30000, 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));

  // The archive itself placed at the top of the space is cut off there.
  json top = OneController();
  // Places the archive at 0xFFFFF0 with a claimed size of 1000, so all but its first 16 bytes
  // would lie beyond the 24-bit space.
  top["controllers"][0]["alc_entry"] = {{"address", 0xFFFFF0}, {"size", 1000}};
  const TScenario ts = ParseScenario(top);
  TSimController t(ts.Controllers[0], 1);
  // Only the part below the top is stored, and it is the start of the archive.
  EXPECT_EQ(t.ReadCode(0xFFFFF0, 16), Bytes(t.AlcZip().begin(), t.AlcZip().begin() + 16));
  // The directory still claims the given size, not the part that fits.
  EXPECT_EQ(U32(t.ReadCode(kDirectoryAddress, 46), 38), 1000u);

  // No program: erased header, no directory.
  json none = OneController();
  // Without a program the header area reads as erased 0xFF bytes.
  none["controllers"][0]["has_program"] = false;
  const TScenario ns = ParseScenario(none);
  TSimController n(ns.Controllers[0], 1);
  EXPECT_EQ(n.ReadCode(kHeaderAddress, 4), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Archive, ReplacementTextAndArchiveAreUsedAsGiven) {
  json j = OneController();
  // A replacement text is kept exactly as given, even when its lines hold values a reader would
  // not expect.
  j["controllers"][0]["alc_text"] = ";CPU Tavex-2 X\r\n0100 0 2000000000 0 1 global bit huge\r\n";
  const TScenario s1 = ParseScenario(j);
  TSimController a(s1.Controllers[0], 1);
  EXPECT_EQ(a.AlcText(), *s1.Controllers[0].AlcText);

  // A replacement archive need not be a valid zip. These five bytes are stored as they are.
  j["controllers"][0]["alc_zip_base64"] = Base64Encode({'P', 'K', 3, 4, 0xFF});
  const TScenario s2 = ParseScenario(j);
  TSimController b(s2.Controllers[0], 1);
  EXPECT_EQ(b.AlcZip(), Bytes({'P', 'K', 3, 4, 0xFF}));
  // The given archive is placed at the layout's archive address and read back byte for byte.
  EXPECT_EQ(b.ReadCode(b.Layout().AlcAddress, 5), b.AlcZip());
}

TEST(Archive, AnArchiveTooLargeForCodeMemoryIsRefused) {
  TScenario s = ParseScenario(OneController());
  // An archive this large, as big as everything from the directory address to the top of code
  // memory, must be refused when the simulator is constructed, with the message naming the
  // controller and alc.zip.
  s.Controllers[0].AlcZip = Bytes(kCodeMemorySize - kDirectoryAddress, 0);
  try {
    TSimulator sim(s);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("controllers[0]: \"alc.zip\""), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------- commands over UDP

TEST_F(SimTest, PingAndStatusAnswers) {
  json j = OneController();
  // Status bytes from the scenario are returned by command 17 until SetStatus changes them at run
  // time.
  j["controllers"][0]["status"] = {1, 5};
  StartWith(j);
  // Command 16 sends no data and gets an empty answer, which makes it the ping used throughout.
  auto d = Client.Transact("127.0.0.2", Port(), Request(1000, 16));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FromIp, "127.0.0.2");
  EXPECT_EQ(d->Data.size(), 16u);  // L = 2: header, direction, aux, checksum
  auto a = Parse(d->Data);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Source, 1000u);
  // The answer goes back to the request's source, station 1 as built by Request.
  EXPECT_EQ(a->Dest, 1u);
  EXPECT_EQ(a->Direction, 1);
  EXPECT_EQ(a->Aux, 0);
  EXPECT_TRUE(a->Payload.empty());

  a = Ask(Request(1000, 17));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Payload, Bytes({1, 5}));
  // Changes both status bytes while the controller runs. The next answer must already carry them.
  Sim->SetStatus(1000, 0, 2);
  a = Ask(Request(1000, 17));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Payload, Bytes({0, 2}));

  // The third entry of the log: ping, then two status requests.
  const json e = LastLog(3);
  EXPECT_EQ(e["command"], 17);
  EXPECT_EQ(e["nad"], 1000);
  EXPECT_EQ(e["ip"], "127.0.0.2");
  EXPECT_EQ(e["dest_nad"], 1000);
  EXPECT_EQ(e["outcome"], "answered");
  EXPECT_EQ(e["password_ok"], true);
  EXPECT_EQ(e["faults"], json::array());
  EXPECT_EQ(e["from"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  // seq counts from 1 across all entries of the log.
  EXPECT_EQ(e["seq"], 3);
}

TEST_F(SimTest, ArchiveFetchedThroughReadBlockParses) {
  StartWith(OneController());
  // Follows the same chain a tool does: header, then directory address and entry count, then the
  // archive through its directory entry, all by command 33.
  const Bytes header = ReadMemory(kHeaderAddress, 1104);
  ASSERT_EQ(header.size(), 1104u);
  EXPECT_EQ(U16(header, 0), 0);
  EXPECT_EQ(U16(header, 2), 31415);
  EXPECT_EQ(U32(header, 12), 1u);
  const uint32_t dirAddr = U32(header, 64);
  const uint16_t entries = U16(header, 68);
  ASSERT_EQ(entries, 1);
  // With one entry, 46 bytes cover the whole directory.
  const Bytes dir = ReadMemory(dirAddr, entries * 46u);
  ASSERT_EQ(std::string(dir.begin(), dir.begin() + U16(dir, 32)), "alc.zip");
  // U32 at 34 is the archive's address and U32 at 38 its size.
  const Bytes zipBytes = ReadMemory(U32(dir, 34), U32(dir, 38));
  EXPECT_EQ(zipBytes, Sim->AlcZip(1000));

  TMemoryStream stream;
  stream.Write(zipBytes.data(), zipBytes.size());
  stream.SetPosition(0);
  TZipFile zip;
  zip.LoadFromStream(stream);
  std::string text;
  ASSERT_EQ(zip.Count(), 1);
  zip.ExtractFile(0, text);
  TTavexVarList list;
  list.LoadFromAlcText(text, 1000);
  EXPECT_EQ(list.Count(), 10);

  // LogSize is already reached, so this returns the newest entry at once, the last block read.
  const json e = LastLog(Sim->LogSize());
  EXPECT_EQ(e["command"], 33);
  EXPECT_TRUE(e.contains("page") && e.contains("count"));
}

TEST_F(SimTest, ReadBlockIsCappedAndUnmappedMemoryReadsZero) {
  StartWith(OneController());
  // Asks for 2000 bytes but receives 1022, so the answer size is capped whatever the count.
  auto a = Ask(Request(1000, 33, ReadBlockData(0x0200, 2000)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Payload.size(), 1022u);
  // Page 0x0100 is code address 0x10000, where nothing is mapped, so it reads as zeros.
  a = Ask(Request(1000, 33, ReadBlockData(0x0100, 16)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Payload, Bytes(16, 0));
  // A zero count yields an empty payload, and the log still records the page and count as sent.
  a = Ask(Request(1000, 33, ReadBlockData(0xFFFF, 0)));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Payload.empty());
  const json e = LastLog(3);
  EXPECT_EQ(e["page"], 0xFFFF);
  EXPECT_EQ(e["count"], 0);
}

TEST_F(SimTest, ReadVarsPacksBytesWordsLongsInAddressOrder) {
  StartWith(OneController());
  // enable (bit), relay[2] (bit); speed (word), trim (int); total (long), setpoint (real).
  auto a = Ask(Request(1000, 51, VarsData(2, 2, 2, {0x100, 0x112, 0x102, 0x104, 0x108, 0x10C})));
  ASSERT_TRUE(a);
  // Trace: enable 1 and relay[2] 1 as bytes; speed 1500 = 0x05DC gives DC 05 and trim -12 = 0xFFF4
  // gives F4 FF; total -100000 = 0xFFFE7960 gives 60 79 FE FF and setpoint 1.5 = 0x3FC00000 gives
  // 00 00 C0 3F.
  const Bytes want = {1, 1, 0xDC, 0x05, 0xF4, 0xFF, 0x60, 0x79, 0xFE, 0xFF, 0x00, 0x00, 0xC0, 0x3F};
  EXPECT_EQ(a->Payload, want);
  const json e = LastLog(1);
  EXPECT_EQ(e["n_bytes"], 2);
  EXPECT_EQ(e["n_words"], 2);
  EXPECT_EQ(e["n_longs"], 2);
  EXPECT_EQ(e["addresses"], json({0x100, 0x112, 0x102, 0x104, 0x108, 0x10C}));
  EXPECT_EQ(e["names"], json({"enable", "relay[2]", "speed", "trim", "total", "setpoint"}));
  EXPECT_FALSE(e.contains("values"));
}

TEST_F(SimTest, WriteVarsChangesMemoryAndIsLogged) {
  StartWith(OneController());
  // 0x41200000 is 10.0 in single precision, hence the last four bytes 00 00 20 41.
  Bytes values = {0, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0x20, 0x41};  // enable 0, speed 0x1234, trim -1, setpoint 10
  // One byte, two words and one long, matching the ten value bytes above.
  auto a = Ask(Request(1000, 52, VarsData(1, 2, 1, {0x100, 0x102, 0x104, 0x10C}, values)));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Payload.empty());
  // ReadVarRaw gives the stored raw value, while ReadVarValue, used below, interprets it by type,
  // so trim's 0xFFFF reads as -1.
  EXPECT_EQ(Sim->ReadVarRaw(1000, "enable"), 0u);
  EXPECT_EQ(Sim->ReadVarRaw(1000, "speed"), 0x1234u);
  EXPECT_EQ(Sim->ReadVarValue(1000, "trim"), -1.0);
  EXPECT_EQ(Sim->ReadVarValue(1000, "setpoint"), 10.0);
  const json e = LastLog(1);
  // The log lists written values in raw form, not as typed numbers.
  EXPECT_EQ(e["values"], json({0, 0x1234, 0xFFFF, 0x41200000}));
  EXPECT_EQ(e["names"], json({"enable", "speed", "trim", "setpoint"}));

  // An address no variable starts at is written all the same and named null.
  a = Ask(Request(1000, 52, VarsData(0, 1, 0, {0x0103}, {0xAB, 0xCD})));
  ASSERT_TRUE(a);
  // The word written at 0x0103 overlaps speed's high byte and trim's low byte, while speed's low
  // byte 0x34 at 0x0102 stays as written before.
  EXPECT_EQ(Sim->ReadVarMemory(1000, 0x0102, 3), Bytes({0x34, 0xAB, 0xCD}));
  EXPECT_TRUE(LastLog(2)["names"][0].is_null());
}

TEST_F(SimTest, BadRequestsAreLoggedAndNotAnswered) {
  StartWith(OneController());
  struct Case {
    const char* name;
    Bytes frame;
    const char* outcome;
    const char* reason;
  };
  // A valid ping is the starting point for the checksum and truncation cases.
  const Bytes ping = Request(1000, 16);
  Bytes badSum = ping;
  badSum.back() ^= 1;
  // Byte 12 is set to 1, and the checksum over all but the last two bytes is rebuilt so the frame
  // still validates. The controller must then refuse it for its direction, not its checksum.
  Bytes answer = Request(1000, 16);
  answer[12] = 1;  // Direction 1: an answer, not a request
  {
    const uint16_t sum = FrameChecksum(answer.data(), static_cast<int>(answer.size()) - 2, 0);
    answer[answer.size() - 2] = static_cast<uint8_t>(sum);
    answer[answer.size() - 1] = static_cast<uint8_t>(sum >> 8);
  }
  // The first four cases fail frame validation and are logged as invalid. The rest are valid
  // frames the controller declines and logs as ignored. Short read vars has six count bytes but no
  // address for its one byte.
  const Case cases[] = {
      {"short", {0xAA, 0x55, 0x05}, "invalid", "shorter than a frame header"},
      {"no start", Bytes(19, 0x11), "invalid", "no frame start"},
      {"bad checksum", badSum, "invalid", "bad checksum"},
      {"incomplete", Bytes(ping.begin(), ping.end() - 1), "invalid", "frame incomplete"},
      {"direction 1", answer, "ignored", "not a request"},
      {"other nad", Request(999, 16), "ignored", "addressed to another controller"},
      {"short read vars", Request(1000, 51, {1, 0, 0, 0, 0, 0}), "ignored", "malformed request data"},
      {"oversized read", Request(1000, 51, VarsData(0, 0, 300, std::vector<uint16_t>(300, 0x100))), "ignored",
       "malformed request data"},
      {"unknown command", Request(1000, 99), "ignored", "unknown command"},
  };
  // Requests are sent without waiting for answers. LastLog(++n) waits for the nth entry, so each
  // check sees its own case's entry.
  size_t n = 0;
  for (const Case& c : cases) {
    Client.Send("127.0.0.2", Port(), c.frame);
    const json e = LastLog(++n);
    EXPECT_EQ(e["outcome"], c.outcome) << c.name;
    EXPECT_NE(e.value("reason", "").find(c.reason), std::string::npos) << c.name << ": " << e.dump();
  }
  // After all cases, nothing at all must have come back.
  EXPECT_TRUE(Client.Receive(100ms).empty());
  EXPECT_EQ(Sim->Requests(1000), 3u);  // only the three addressed to it count
}

// ---------------------------------------------------------------- addressing

TEST_F(SimTest, BroadcastReachesEveryControllerUnicastOnlyOne) {
  // All three controllers share one port on separate addresses, as the equal Port values confirm.
  StartWith(ThreeControllers());
  const uint16_t port = Port(1000);
  EXPECT_EQ(Port(1001), port);
  for (const char* bcast : {"127.255.255.255", "255.255.255.255"}) {
    // DestNad 0 addresses every controller, so each of the three answers. Up to three datagrams
    // are collected within a second.
    Client.Send(bcast, port, Request(0, 16));
    auto got = Client.Receive(1000ms, 3);
    std::set<std::string> from;
    for (const auto& d : got) from.insert(d.FromIp);
    EXPECT_EQ(from, (std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"})) << bcast;
  }
  // A broadcast to one NAD: only that controller answers, the others log it as ignored.
  Sim->ClearLog();
  // Every controller hears this broadcast and logs it, but only NAD 1001 answers, hence the wait
  // for three entries.
  Client.Send("127.255.255.255", port, Request(1001, 16));
  auto got = Client.Receive(300ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FromIp, "127.0.0.3");
  ASSERT_TRUE(Sim->WaitForLog(3, 1000ms));
  for (const json& e : Sim->Log()) {
    EXPECT_EQ(e["broadcast"], true);
    EXPECT_EQ(e["to"], "127.255.255.255");
    EXPECT_EQ(e["outcome"], e["nad"] == 1001 ? "answered" : "ignored");
  }
  // Unicast with DestNad 0 reaches the addressed controller only.
  Sim->ClearLog();
  // DestNad 0 sent to one address reaches only the controller bound there, which logs the single
  // entry.
  Client.Send("127.0.0.4", port, Request(0, 16));
  got = Client.Receive(300ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FromIp, "127.0.0.4");
  EXPECT_EQ(Sim->LogSize(), 1u);
  // Nobody lives at 127.0.0.9: nobody hears it.
  Sim->ClearLog();
  Client.Send("127.0.0.9", port, Request(0, 16));
  EXPECT_TRUE(Client.Receive(200ms).empty());
  EXPECT_EQ(Sim->LogSize(), 0u);
}

TEST_F(SimTest, PasswordGuardsEveryCommand) {
  json j = OneController();
  j["controllers"][0]["password"] = "secret";
  StartWith(j);
  // A request with hash 0 to a controller with a password goes unanswered and is logged as ignored
  // with password_ok false.
  EXPECT_FALSE(Client.Transact("127.0.0.2", Port(), Request(1000, 16, {}, 0), 150ms));
  json e = LastLog(1);
  EXPECT_EQ(e["password_ok"], false);
  EXPECT_EQ(e["outcome"], "ignored");
  // The hash TextChecksum gives for the password text is accepted.
  EXPECT_TRUE(Ask(Request(1000, 16, {}, TextChecksum("secret", 0))));
  e = LastLog(2);
  EXPECT_EQ(e["password_ok"], true);
  EXPECT_EQ(e["outcome"], "answered");
}

// ---------------------------------------------------------------- faults

struct FaultCase {
  const char* name;
  const char* faults;  // JSON
  uint8_t command;
  const char* logged;  // fault name in the log
  const char* outcome;
  size_t datagrams;  // expected datagrams back
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FaultCase& C, std::ostream* Os) { *Os << C.name; }

class FaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

// Each case sets one fault and sends one request: for command 52 a write of 12345 (0x3039) to
// speed at 0x102, otherwise a request with no data.
TEST_P(FaultTest, IsVisibleOnTheWireAndNamedInTheLog) {
  const FaultCase& fc = GetParam();
  json j = OneController();
  j["controllers"][0]["faults"] = json::parse(fc.faults);
  StartWith(j);
  const Bytes frame = fc.command == 52 ? Request(1000, 52, VarsData(0, 1, 0, {0x102}, {0x39, 0x30}))
                                       : Request(1000, fc.command);
  const auto sent = std::chrono::steady_clock::now();
  Client.Send("127.0.0.2", Port(), frame);
  // Waits for as many datagrams as the fault should produce, returning as soon as they have come.
  auto got = fc.datagrams ? Client.Receive(1000ms, fc.datagrams) : std::vector<TDatagram>();
  // Then listens a little longer for extras, and longer when none are expected at all, so a stray
  // answer is still caught.
  const auto more = Client.Receive(fc.datagrams ? 50ms : 150ms);  // nothing beyond what the fault produces
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_EQ(got.size(), fc.datagrams) << fc.name;
  const json e = LastLog(1);
  EXPECT_EQ(e["outcome"], fc.outcome);
  // The fault must be named in the entry's faults array. Other names may appear too.
  EXPECT_NE(std::find(e["faults"].begin(), e["faults"].end(), fc.logged), e["faults"].end()) << e.dump();

  const std::string f = fc.name;
  if (f == "duplicate") {
    EXPECT_EQ(got[0].Data, got[1].Data);
    EXPECT_TRUE(Parse(got[0].Data));
  } else if (f == "duplicate_late") {
    EXPECT_EQ(got[0].Data, got[1].Data);
    EXPECT_GE(got[1].At - got[0].At, 40ms);
    EXPECT_EQ(e["duplicate_delay_ms"], 60);
  } else if (f == "corrupt") {
    EXPECT_FALSE(Parse(got[0].Data));
    // Rebuilds the answer an unfaulted ping would get from 1000 to station 1. Only byte 5 may
    // differ from it.
    const Bytes good = BuildAnswerFrame(1000, 1, 1, nullptr, 0);
    ASSERT_EQ(got[0].Data.size(), good.size());
    for (size_t i = 0; i < good.size(); ++i) EXPECT_EQ(got[0].Data[i] != good[i], i == 5) << i;
    EXPECT_EQ(e["corrupt_at"], 5);
  } else if (f == "split") {
    // The two datagrams joined must form one valid frame, while the first alone, three bytes long,
    // must not.
    Bytes whole = got[0].Data;
    whole.insert(whole.end(), got[1].Data.begin(), got[1].Data.end());
    EXPECT_EQ(got[0].Data.size(), 3u);
    EXPECT_FALSE(Parse(got[0].Data));
    EXPECT_TRUE(Parse(whole));
    EXPECT_EQ(e["split_at"], 3);
  } else if (f == "junk") {
    const Bytes& d = got[0].Data;
    ASSERT_GT(d.size(), 16u + 6u);
    // Six junk bytes are twelve hex characters, so the first AA55 frame start must come right
    // after them.
    EXPECT_EQ(BytesToHex(d.data(), d.size()).find("AA55"), 12u);  // first frame start: right after the junk
    // Skipping the six junk bytes leaves one valid frame.
    EXPECT_TRUE(Parse(Bytes(d.begin() + 6, d.end())));
  } else if (f == "wrong_direction") {
    auto a = Parse(got[0].Data);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Direction, 0);
  } else if (f == "delay") {
    // The limit sits below the 80 ms configured, allowing for timer slack.
    EXPECT_GE(got[0].At - sent, 60ms);
    EXPECT_EQ(e["delay_ms"], 80);
  } else if (f == "ignore_writes") {
    EXPECT_TRUE(Parse(got[0].Data));
    EXPECT_EQ(Sim->ReadVarRaw(1000, "speed"), 1500u);
  } else if (f == "drop_answer") {
    EXPECT_EQ(Sim->ReadVarRaw(1000, "speed"), 12345u);  // carried out, answer lost
  } else if (f == "drop") {
    EXPECT_EQ(Sim->ReadVarRaw(1000, "speed"), 1500u);  // lost before it was carried out
  }
}

// The third argument names each instantiated case after its FaultCase name.
INSTANTIATE_TEST_SUITE_P(
    Sim, FaultTest,
    ::testing::Values(FaultCase{"drop", R"({"drop": 1})", 52, "drop", "dropped", 0},
                      FaultCase{"drop_answer", R"({"drop_answer": true})", 52, "drop_answer", "dropped", 0},
                      FaultCase{"duplicate", R"({"duplicate": 1})", 16, "duplicate", "answered", 2},
                      FaultCase{"duplicate_late", R"({"duplicate": 1, "duplicate_delay_ms": 60})", 16, "duplicate",
                                "answered", 2},
                      FaultCase{"corrupt", R"({"corrupt": 1, "corrupt_at": 5})", 16, "corrupt", "answered", 1},
                      FaultCase{"split", R"({"split": true, "split_at": 3})", 16, "split", "answered", 2},
                      FaultCase{"junk", R"({"junk": 1, "junk_bytes": 6})", 17, "junk", "answered", 1},
                      FaultCase{"wrong_direction", R"({"wrong_direction": true})", 16, "wrong_direction",
                                "answered", 1},
                      FaultCase{"delay", R"({"delay_ms": 80})", 16, "delay", "answered", 1},
                      FaultCase{"ignore_writes", R"({"ignore_writes": true})", 52, "ignore_writes", "answered", 1},
                      FaultCase{"silent", R"({"silent": true})", 16, "silent", "silent", 0}),
    [](const ::testing::TestParamInfo<FaultCase>& I) { return std::string(I.param.name); });

// Only controller 1001 has crosstalk, with probability 1.
TEST_F(SimTest, CrosstalkSendsACopyToAnotherControllersLatestAsker) {
  json j = ThreeControllers();
  j["controllers"][1]["faults"] = {{"crosstalk", 1}};
  StartWith(j);
  // A second client with its own port asks 1000 first, becoming the latest asker of a controller
  // other than 1001.
  TClient other;  // asks 1000 first: the latest asker of another controller
  ASSERT_TRUE(other.Transact("127.0.0.2", Port(1000), Request(1000, 16)));
  ASSERT_TRUE(Ask(Request(1001, 16), "127.0.0.3", 1001));
  // The asker of 1000 also gets 1001's answer, from 1001's address.
  const auto copies = other.Receive(500ms, 1);
  // The copy of 1001's answer arrives at the other client from 1001's address, carrying Source
  // 1001.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].FromIp, "127.0.0.3");
  const auto a = Parse(copies[0].Data);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Source, 1001u);
  const json e = LastLog(2);
  EXPECT_EQ(e["faults"], json({"crosstalk"}));
  EXPECT_EQ(e["crosstalk_nad"], 1000);
  EXPECT_EQ(e["crosstalk_to"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
}

TEST_F(SimTest, SilentAfterRequestsGoesQuietMidway) {
  json j = OneController();
  j["controllers"][0]["faults"] = {{"silent_after_requests", 2}};
  StartWith(j);
  EXPECT_TRUE(Ask(Request(1000, 16)));
  EXPECT_TRUE(Ask(Request(1000, 33, ReadBlockData(0x200, 16))));
  // With silent_after_requests 2, the first two requests are answered and the third is not. The
  // short window keeps the wait brief.
  EXPECT_FALSE(Client.Transact("127.0.0.2", Port(), Request(1000, 33, ReadBlockData(0x201, 16)), 150ms));
  const json e = LastLog(3);
  EXPECT_EQ(e["outcome"], "silent");
  EXPECT_EQ(e["faults"], json({"silent_after_requests"}));
  // request_no counts only requests to this controller, here the third.
  EXPECT_EQ(e["request_no"], 3);
}

// Two spells: requests 2-3 and 5 go unanswered; the others are answered,
// each spell's requests logged with its fault's name.
TEST_F(SimTest, SilentSpellsEndAndTheControllerAnswersAgain) {
  // after_requests 1 with requests 2 silences requests 2 and 3. after_requests 4 with requests 1
  // silences request 5.
  json j = OneController();
  j["controllers"][0]["faults"] = {{"silent_spells", {{{"after_requests", 1}, {"requests", 2}},
                                                      {{"after_requests", 4}, {"requests", 1}}}}};
  StartWith(j);
  const std::vector<bool> answered = {true, false, false, true, false, true, true};
  for (size_t i = 0; i < answered.size(); ++i) {
    SCOPED_TRACE(i);
    // A 150 ms window is enough for an answer on loopback and keeps the silent rounds short.
    EXPECT_EQ(Client.Transact("127.0.0.2", Port(), Request(1000, 16), 150ms).has_value(), answered[i]);
    const json e = LastLog(i + 1);
    EXPECT_EQ(e["request_no"], i + 1);
    EXPECT_EQ(e["outcome"], answered[i] ? "answered" : "silent");
    EXPECT_EQ(e.value("faults", json::array()), answered[i] ? json::array() : json({"silent_spell"}));
  }
}

// drop with probability 1 applies only to command 51, so the ping is answered with no fault logged
// while the read is dropped.
TEST_F(SimTest, OnlyCommandsLimitsTheAnswerFaults) {
  json j = OneController();
  j["controllers"][0]["faults"] = {{"drop", 1}, {"only_commands", {51}}};
  StartWith(j);
  EXPECT_TRUE(Ask(Request(1000, 16)));
  EXPECT_FALSE(Client.Transact("127.0.0.2", Port(), Request(1000, 51, VarsData(1, 0, 0, {0x100})), 150ms));
  const auto log = Sim->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["faults"], json::array());
  EXPECT_EQ(log[1]["faults"], json({"drop"}));
}

// SetFaults replaces a running controller's faults and returns false for a NAD the simulator does
// not have.
TEST_F(SimTest, SetFaultsAtRunTime) {
  StartWith(OneController());
  EXPECT_TRUE(Ask(Request(1000, 16)));
  TFaults f;
  f.Silent = true;
  EXPECT_TRUE(Sim->SetFaults(1000, f));
  EXPECT_FALSE(Sim->SetFaults(4242, f));
  EXPECT_FALSE(Client.Transact("127.0.0.2", Port(), Request(1000, 16), 150ms));
  EXPECT_EQ(LastLog(2)["outcome"], "silent");
}

// The draws repeat for the same seed and NAD, and the share matches the probability.
TEST(FaultDraws, AreDeterministicAndNearTheirProbability) {
  // Drives a TSimController directly through Handle, without sockets, and encodes each outcome as
  // a letter: d for dropped, a for answered with no fault, D for any other fault.
  auto outcomes = [](uint64_t Seed) {
    json j = OneController();
    j["seed"] = Seed;
    j["controllers"][0]["faults"] = {{"drop", 0.3}, {"duplicate", 0.05}};
    const TScenario s = ParseScenario(j);
    TSimController c(s.Controllers[0], s.Seed);
    // The same ping for all 2000 requests, so only the draws vary.
    const Bytes ping = Request(1000, 16);
    std::string seq;
    for (int i = 0; i < 2000; ++i) {
      TLogEntry e;
      c.Handle(ping.data(), ping.size(), e);
      seq += e.Outcome == "dropped" ? 'd' : e.Faults.empty() ? 'a' : 'D';
    }
    return seq;
  };
  // The same seed and NAD give the same sequence. Another seed gives a different one.
  const std::string a = outcomes(7), b = outcomes(7), c = outcomes(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const auto dropped = std::count(a.begin(), a.end(), 'd');
  const auto duplicated = std::count(a.begin(), a.end(), 'D');
  EXPECT_NEAR(dropped / 2000.0, 0.3, 0.05);
  // 1400 is the expected number of requests not dropped (2000 × 0.7), so the duplicate share is
  // measured against those.
  EXPECT_NEAR(duplicated / 1400.0, 0.05, 0.025);
}

// ---------------------------------------------------------------- clock and stamp

json ClockController(const char* Clock) {
  // Appends the clock variables after the usual ones, so their addresses come from the same
  // packing.
  json j = OneController();
  auto& vars = j["controllers"][0]["variables"];
  for (const char* n : {"rtc_year", "rtc_month", "rtc_date", "rtc_hour", "rtc_min", "rtc_sec"})
    vars.push_back({{"name", n}, {"type", "word"}});
  vars.push_back({{"name", "rtc_weekday"}, {"type", "bit"}});
  vars.push_back({{"name", "rtc_write_req"}, {"type", "bit"}});
  // Clock is either "local" or a date and time.
  j["controllers"][0]["clock"] = Clock;
  return j;
}

TEST_F(SimTest, ClockIsReadAndSetThroughTheClockVariables) {
  StartWith(ClockController("2026-12-06T09:05:03"));
  // The addresses are taken from a "local" copy of the scenario. This relies on the clock setting
  // not changing the variable layout.
  const auto lay = ParseScenario(ClockController("local")).Controllers[0].Variables;
  std::map<std::string, uint16_t> addr;
  for (const auto& v : lay) addr[v.Name] = static_cast<uint16_t>(v.Address);

  // One byte (weekday) and six words, so the answer is 1 + 6 × 2 = 13 bytes.
  auto a = Ask(Request(1000, 51,
                       VarsData(1, 6, 0, {addr["rtc_weekday"], addr["rtc_year"], addr["rtc_month"], addr["rtc_date"],
                                          addr["rtc_hour"], addr["rtc_min"], addr["rtc_sec"]})));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Payload.size(), 13u);
  EXPECT_EQ(a->Payload[0], 0);  // Sunday
  EXPECT_EQ(U16(a->Payload, 1), 2026);
  EXPECT_EQ(U16(a->Payload, 3), 12);
  EXPECT_EQ(U16(a->Payload, 5), 6);
  EXPECT_EQ(U16(a->Payload, 7), 9);
  EXPECT_EQ(U16(a->Payload, 9), 5);
  // The clock runs from 09:05:03, so the seconds may have moved on a little while the test ran.
  EXPECT_LE(U16(a->Payload, 11), 5);  // 3 s plus what the test took

  // The write the tool sends when synchronising: all eight in one request.
  Bytes values = {2, 1};  // weekday (Tuesday), write request
  // Bytes 2 and 1 are weekday 2 and the write request. The six words that follow are year, month,
  // date, hour, minute and second, in the address order below.
  for (uint16_t v : {2030, 1, 15, 23, 59, 58}) Put16(values, v);
  // Eight addresses with two bytes and six words.
  a = Ask(Request(1000, 52,
                  VarsData(2, 6, 0, {addr["rtc_weekday"], addr["rtc_write_req"], addr["rtc_year"], addr["rtc_month"],
                                     addr["rtc_date"], addr["rtc_hour"], addr["rtc_min"], addr["rtc_sec"]},
                           values)));
  ASSERT_TRUE(a);
  const TCivilTime t = *Sim->Clock(1000);
  EXPECT_EQ(t.Year, 2030);
  EXPECT_EQ(t.Month, 1);
  EXPECT_EQ(t.Day, 15);
  EXPECT_EQ(t.Hour, 23);
  // Set to 23:59:58, the clock may already have passed into the next minute.
  EXPECT_TRUE(t.Minute == 59 || t.Minute == 0);
  // The controller clears the write request once it has taken the new time.
  EXPECT_EQ(Sim->ReadVarRaw(1000, "rtc_write_req"), 0u);  // acknowledged
  json e = LastLog(2);
  ASSERT_TRUE(e.contains("clock_set")) << e.dump();
  // The log records what was requested, including the weekday, and whether it was applied.
  EXPECT_EQ(e["clock_set"], json({{"year", 2030}, {"month", 1}, {"date", 15}, {"hour", 23}, {"min", 59},
                                  {"sec", 58}, {"weekday", 2}, {"applied", true}}));

  // An impossible date is reported and leaves the clock running as it was.
  values = {1};
  // A write request with month 13 and the other fields left as they were.
  Put16(values, 13);
  a = Ask(Request(1000, 52, VarsData(1, 1, 0, {addr["rtc_write_req"], addr["rtc_month"]}, values)));
  ASSERT_TRUE(a);
  e = LastLog(3);
  EXPECT_EQ(e["clock_set"]["applied"], false);
  EXPECT_EQ(e["clock_set"]["month"], 13);
  // The refused setting leaves the clock as it was after the previous write.
  EXPECT_EQ(Sim->Clock(1000)->Year, 2030);
  // The stored 13 is not what reads show. They reflect the running clock, so the month reads 1
  // again.
  EXPECT_EQ(Sim->ReadVarRaw(1000, "rtc_month"), 1u);  // reads show the running clock again

  // Writing the clock variables without the request changes nothing.
  values.clear();
  // Only the year is written, without the write request, so no clock setting is logged.
  Put16(values, 2001);
  a = Ask(Request(1000, 52, VarsData(0, 1, 0, {addr["rtc_year"]}, values)));
  ASSERT_TRUE(a);
  EXPECT_FALSE(LastLog(4).contains("clock_set"));
  EXPECT_EQ(Sim->Clock(1000)->Year, 2030);
}

TEST_F(SimTest, StampChangesAfterNRequests) {
  json j = OneController();
  j["controllers"][0]["stamp"] = 5;
  // The stamp changes to 6 after two requests, so the third request already sees 6.
  j["controllers"][0]["stamp_changes"] = json::parse(R"([{"after_requests": 2, "stamp": 6}])");
  StartWith(j);
  // Reads 16 bytes of page 0x200 and takes the 32-bit value at offset 12, where the header tests
  // find the stamp. It returns 0 if the read fails.
  auto stamp = [&] {
    auto a = Ask(Request(1000, 33, ReadBlockData(0x200, 16)));
    return a && a->Payload.size() == 16 ? U32(a->Payload, 12) : 0u;
  };
  EXPECT_EQ(stamp(), 5u);
  EXPECT_EQ(stamp(), 5u);
  // The entry for the request that first sees the new stamp records the change.
  EXPECT_EQ(stamp(), 6u);
  auto log = Sim->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[1].contains("stamp_changed"));
  EXPECT_EQ(log[2]["stamp_changed"], 6);
  // SetStamp changes the stamp at run time, and both the wire and Stamp report it.
  EXPECT_TRUE(Sim->SetStamp(1000, 9));
  EXPECT_EQ(stamp(), 9u);
  EXPECT_EQ(Sim->Stamp(1000), 9u);
}

TEST_F(SimTest, LogKeepsTheNewestEntriesUpToItsLimit) {
  StartWith(OneController());
  // Keeps at most two entries and drops the oldest first.
  Sim->SetLogLimit(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Ask(Request(1000, 16)));
  const auto log = Sim->Log();
  ASSERT_EQ(log.size(), 2u);
  // seq keeps counting across dropped entries, so the survivors are 2 and 3, not 1 and 2.
  EXPECT_EQ(log[0]["seq"], 2);
  EXPECT_EQ(log[1]["seq"], 3);
  EXPECT_EQ(Sim->LogEntries().back().RequestNo, 3u);
}

// ---------------------------------------------------------------- start and stop

TEST(Simulator, StartFailsCleanlyWhenTheAddressIsTaken) {
  json j = OneController();
  // A fixed port, so the second simulator's bind collides with the first.
  j["controllers"][0]["port"] = 18442;
  TSimulator first(ParseScenario(j));
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  TSimulator second(ParseScenario(j));
  // The error names the address and port that could not be bound.
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("127.0.0.2:18442"), std::string::npos) << error;
  // Stop may be called again, and on a simulator that never started.
  second.Stop();
  second.Stop();
  first.Stop();
  // Everything was released: the port can be bound again.
  TSimulator third(ParseScenario(j));
  // Binding the same address again succeeds, so the first simulator's socket has been released.
  EXPECT_TRUE(third.Start(&error)) << error;
  // Start succeeds once per simulator. A second call returns false.
  EXPECT_FALSE(third.Start(&error));  // once only
}

// ---------------------------------------------------------------- the program

struct TProcess {
  // A child's pid and the read ends of its stdout and stderr pipes. The caller must close both
  // ends.
  pid_t Pid = -1;
  int Out = -1, Err = -1;
};

// Starts Args[0] as a path (execv does no PATH search) with its stdout and stderr redirected into
// pipes.
TProcess Spawn(const std::vector<std::string>& Args) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  TProcess p;
  p.Pid = fork();
  // In the child, the pipe write ends replace file descriptors 1 and 2 before exec.
  if (p.Pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. The child then exits with 127 without running the parent's
    // cleanup.
    _exit(127);
  }
  // The parent closes its write ends, so reads see end of file once the child has exited.
  close(out[1]);
  close(err[1]);
  p.Out = out[0];
  p.Err = err[0];
  return p;
}

// Reads a line (or what came) within the time limit.
std::string ReadLine(int Fd, std::chrono::milliseconds Limit) {
  // Returns at the first read holding a newline, so text after it from the same read is kept. It
  // also returns what has come so far on timeout or end of file.
  std::string s;
  const auto end = std::chrono::steady_clock::now() + Limit;
  while (s.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c[256];
    const ssize_t n = read(Fd, c, sizeof c);
    // End of file or a read error ends the loop with what was read.
    if (n <= 0) break;
    s.append(c, static_cast<size_t>(n));
  }
  return s;
}

// Polls about five seconds (500 × 10 ms). It returns the exit code, or 128 plus the signal number
// for a child ended by a signal.
int Wait(pid_t Pid) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(Pid, &status, WNOHANG) == Pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  // A child still running after the limit is killed and reaped, and -1 is returned.
  kill(Pid, SIGKILL);
  waitpid(Pid, &status, 0);
  return -1;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the process id, so concurrent runs of this test binary use
    // separate directories.
    Dir = std::filesystem::temp_directory_path() / ("tavex-sim-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string WriteFile(const std::string& Name, const std::string& Text) {
    const auto path = (Dir / Name).string();
    // Writes through a temporary stream that is closed at the end of the statement, so the file is
    // complete before the path is used.
    std::ofstream(path) << Text;
    return path;
  }
  std::filesystem::path Dir;
};

TEST_F(ProgramTest, RunsAnswersLogsAndStopsOnSigterm) {
  const std::string scenario =
      WriteFile("s.json", R"({"controllers": [{"nad": 1000, "ip": "127.0.0.2", "port": 18443}]})");
  const std::string logPath = (Dir / "log.jsonl").string();
  // Runs the program from TAVEX_SIM_EXE with a log file and a 30 second limit, long enough that
  // SIGTERM, not the limit, ends it.
  TProcess p = Spawn({TAVEX_SIM_EXE, "--log", logPath, "--seconds", "30", scenario});
  // The program prints "ready" on stdout once its sockets are open, so requests are sent only
  // after this line.
  ASSERT_EQ(ReadLine(p.Out, 5000ms), "ready\n");
  TClient client;
  auto d = client.Transact("127.0.0.2", 18443, Request(1000, 16), 2000ms);
  ASSERT_TRUE(d);
  EXPECT_TRUE(Parse(d->Data));
  // SIGTERM must lead to a normal exit with code 0.
  kill(p.Pid, SIGTERM);
  EXPECT_EQ(Wait(p.Pid), 0);
  std::ifstream in(logPath);
  std::string line;
  // The log holds one JSON object per line, one for each handled request.
  ASSERT_TRUE(std::getline(in, line));
  const json e = json::parse(line);
  EXPECT_EQ(e["command"], 16);
  EXPECT_EQ(e["outcome"], "answered");
  // Exactly one request was sent, so no second line may follow.
  EXPECT_FALSE(std::getline(in, line));
  close(p.Out);
  close(p.Err);
}

TEST_F(ProgramTest, EndsAfterTheGivenSeconds) {
  const std::string scenario = WriteFile("s.json", R"({"controllers": [{"nad": 7, "ip": "127.0.0.5", "port": 0}]})");
  // With --seconds 0 the program prints ready and then ends by itself.
  TProcess p = Spawn({TAVEX_SIM_EXE, "--seconds", "0", scenario});
  EXPECT_EQ(ReadLine(p.Out, 5000ms), "ready\n");
  EXPECT_EQ(Wait(p.Pid), 0);
  close(p.Out);
  close(p.Err);
}

TEST_F(ProgramTest, ArchiveFileIsFoundBesideTheScenario) {
  // Eight bytes that begin like a zip but are not one, written beside the scenario file.
  WriteFile("hostile.zip", std::string("PK\x03\x04\xff\xff\xff\xff", 8));
  const std::string scenario = WriteFile(
      "s.json", R"({"controllers": [{"nad": 1, "ip": "127.0.0.2", "alc_zip_file": "hostile.zip"}]})");
  // The archive file name is looked up in the scenario's own directory, and its bytes are loaded
  // as they are.
  const TScenario s = LoadScenarioFile(scenario);
  ASSERT_TRUE(s.Controllers[0].AlcZip);
  EXPECT_EQ(*s.Controllers[0].AlcZip, Bytes({'P', 'K', 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ProgramTest, RejectsBadScenariosAndUsage) {
  const std::string misspelt = WriteFile(
      "bad.json", R"({"controllers": [{"nad": 1000, "ip": "127.0.0.2", "faults": {"dorp": 0.3}}]})");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Bad scenario content, invalid JSON, a missing file, no file, a bad --seconds value and an
  // unknown option.
  const Case cases[] = {
      {{TAVEX_SIM_EXE, misspelt}, R"(controllers[0].faults: unknown key "dorp")"},
      {{TAVEX_SIM_EXE, WriteFile("notjson.json", "{")}, "is not valid JSON"},
      {{TAVEX_SIM_EXE, (Dir / "missing.json").string()}, "cannot open scenario file"},
      {{TAVEX_SIM_EXE}, "no scenario file given"},
      {{TAVEX_SIM_EXE, "--seconds", "soon", misspelt}, "--seconds needs a whole number"},
      {{TAVEX_SIM_EXE, "--verbose", misspelt}, "unknown option"},
  };
  // Each bad invocation must exit with code 2 and print its reason on stderr.
  for (const Case& c : cases) {
    TProcess p = Spawn(c.args);
    const std::string err = ReadLine(p.Err, 5000ms);
    EXPECT_EQ(Wait(p.Pid), 2) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The program must never get as far as printing "ready".
    EXPECT_EQ(ReadLine(p.Out, 100ms), "");  // never "ready"
    close(p.Out);
    close(p.Err);
  }
}

}  // namespace
}  // namespace tavex::sim
