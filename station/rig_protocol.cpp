#include "rig_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "retune.h"

namespace station {

namespace {

// Hamlib's return codes, as "RPRT -n" carries them.
constexpr int kOk = 0;
constexpr int kInvalid = 1;        // RIG_EINVAL: a bad or missing argument, a value out of range
constexpr int kNotAvailable = 11;  // RIG_ENAVAIL: not on this board

constexpr int kStepHz = 5000;

// The modes a client may store, and Hamlib's mask of them (AM, CW, USB, LSB,
// RTTY, FM, CWR, RTTYR, PKTLSB, PKTUSB, PKTFM).
constexpr std::array<std::string_view, 11> kModes = {"AM",  "CW",    "USB",    "LSB",    "RTTY", "FM",
                                                     "CWR", "RTTYR", "PKTLSB", "PKTUSB", "PKTFM"};
constexpr const char* kModeMask = "0x1dbf";

// rigctld's reply to \dump_state in protocol 0, line by line as Hamlib's
// NET rigctl backend reads it: the protocol version, the model (2, NET
// rigctl), the ITU region, the receive ranges (start and end in Hz, modes,
// low and high power, VFOs, antennas) and the transmit ranges, each list
// ended by a line of zeros; the tuning steps and the filters (modes, Hz),
// each ended by "0 0"; the largest RIT, XIT and IF shift; the announces; the
// preamp and attenuator lists (empty); and the function, level and parameter
// masks, get and set, all empty. The board receives from 500 kHz to 30 MHz
// on VFOA in steps of 5 kHz and cannot transmit.
std::string DumpState() {
  std::string m = kModeMask;
  return std::string("0\n") + "2\n" + "0\n" +
         "500000.000000 30000000.000000 " + m + " -1 -1 0x1 0x0\n" +
         "0 0 0 0 0 0 0\n" +
         "0 0 0 0 0 0 0\n" +
         m + " 5000\n" + "0 0\n" +
         "0 0\n" +
         "0\n" + "0\n" + "0\n" + "0\n" +
         "\n" + "\n" +
         "0x0\n" + "0x0\n" + "0x0\n" + "0x0\n" + "0x0\n" + "0x0\n";
}

// Hamlib's VFO names: the one this board has, and the others it knows.
bool IsThisVfo(std::string_view name) {
  return name == "VFOA" || name == "currVFO" || name == "VFO" || name == "Main" || name == "MainA" ||
         name == "A";
}
bool IsOtherVfo(std::string_view name) {
  for (std::string_view other : {"VFOB", "VFOC", "Sub", "MEM", "MainB", "MainC", "SubA", "SubB", "SubC",
                                 "TX", "RX", "Other", "B", "C"}) {
    if (name == other) return true;
  }
  return false;
}

bool ParseDouble(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && ptr == end && std::isfinite(*value);
}

bool ParseLong(std::string_view text, long* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && ptr == end;
}

struct Result {
  int code = kOk;
  std::vector<std::string> values;  // in the order of the command's labels
};

enum class Id { SetFreq, GetFreq, SetMode, GetMode, SetVfo, GetVfo, SetSplit, GetSplit, SetPtt, GetPtt,
                GetPowerstat, GetLockMode, ChkVfo, DumpState };

struct Command {
  Id id;
  char letter;  // 0: by name only
  const char* name;
  int arguments;
  bool answersValues;  // a getter: its values stand for "RPRT 0"
  std::array<const char*, 2> labels;
};

constexpr Command kCommands[] = {
    {Id::SetFreq, 'F', "set_freq", 1, false, {}},
    {Id::GetFreq, 'f', "get_freq", 0, true, {"Frequency"}},
    {Id::SetMode, 'M', "set_mode", 2, false, {}},
    {Id::GetMode, 'm', "get_mode", 0, true, {"Mode", "Passband"}},
    {Id::SetVfo, 'V', "set_vfo", 1, false, {}},
    {Id::GetVfo, 'v', "get_vfo", 0, true, {"VFO"}},
    {Id::SetSplit, 'S', "set_split_vfo", 2, false, {}},
    {Id::GetSplit, 's', "get_split_vfo", 0, true, {"Split", "TX VFO"}},
    {Id::SetPtt, 'T', "set_ptt", 1, false, {}},
    {Id::GetPtt, 't', "get_ptt", 0, true, {"PTT"}},
    {Id::GetPowerstat, 0, "get_powerstat", 0, true, {"Power Status"}},
    {Id::GetLockMode, 0, "get_lock_mode", 0, true, {"Locked"}},
    {Id::ChkVfo, 0, "chk_vfo", 0, true, {}},
    {Id::DumpState, 0, "dump_state", 0, true, {}},
};

// Hamlib's one-letter getters that take no argument: one not served here is
// answered and the line goes on. Any other command not served may carry
// arguments this server cannot tell from commands, so the rest of its line
// goes with it.
constexpr std::string_view kBareGetters = "fmixsnaerocdvtjz";

const Command* ByLetter(char letter) {
  if (letter == 0) return nullptr;  // the commands known by name only
  for (const Command& c : kCommands) {
    if (c.letter == letter) return &c;
  }
  return nullptr;
}

const Command* ByName(std::string_view name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::int64_t BarToHz(std::int16_t bar) { return std::int64_t{bar} * kStepHz; }

bool HzToBar(double hz, std::int16_t* bar) {
  if (!(hz >= 0) || hz > 1e12) return false;  // also refuses NaN
  const double steps = std::floor(hz / kStepHz + 0.5);
  if (steps < kBarMin || steps > kBarMax) return false;
  *bar = static_cast<std::int16_t>(steps);
  return true;
}

std::string RigProtocol::Answer(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto word = [&] {
    while (i < n && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < n && !IsBlank(line[i])) ++i;
    return line.substr(start, i - start);
  };

  while (i < n) {
    char c = line[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '#') break;  // a comment to the end of the line

    // The extended response: '+' answers one item a line, ';', '|' and ','
    // put everything on one line with that separator.
    bool extended = false;
    char separator = '\n';
    if (c == '+' || c == ';' || c == '|' || c == ',') {
      extended = true;
      separator = c == '+' ? '\n' : c;
      ++i;
      if (i == n || IsBlank(line[i])) {
        out += "RPRT -11\n";
        continue;
      }
      c = line[i];
    }

    if (c == 'q' || c == 'Q') {
      out += "RPRT 0\n";
      quit_ = true;
      return out;
    }

    const Command* command = nullptr;
    ++i;
    if (c == '\\') {
      command = ByName(word());
    } else {
      command = ByLetter(c);
    }
    if (!command) {
      out += "RPRT -11\n";
      if (c != '\\' && kBareGetters.find(c) != std::string_view::npos) continue;
      break;
    }

    std::array<std::string_view, 2> arguments{};
    bool missing = false;
    for (int a = 0; a < command->arguments; ++a) {
      arguments[static_cast<std::size_t>(a)] = word();
      missing = missing || arguments[static_cast<std::size_t>(a)].empty();
    }

    if (command->id == Id::ChkVfo) {  // no header, no RPRT, in every form
      out += "0\n";
      continue;
    }
    if (extended) {
      out += command->name;
      out += ':';
      for (int a = 0; a < command->arguments; ++a) {
        if (arguments[static_cast<std::size_t>(a)].empty()) break;
        out += ' ';
        out += arguments[static_cast<std::size_t>(a)];
      }
      out += separator;
    }
    if (command->id == Id::DumpState) {
      out += DumpState();
      if (extended) out += "RPRT 0\n";
      continue;
    }

    Result r;
    if (missing) {
      r.code = kInvalid;
    } else {
      switch (command->id) {
        case Id::SetFreq: {
          double hz = 0;
          std::int16_t bar = 0;
          if (ParseDouble(arguments[0], &hz) && HzToBar(hz, &bar)) {
            station_.SetBar(bar);
          } else {
            r.code = kInvalid;
          }
          break;
        }
        case Id::GetFreq: r.values = {std::to_string(BarToHz(station_.Bar()))}; break;
        case Id::SetMode: {
          long passband = 0;
          bool known = false;
          for (std::string_view m : kModes) known = known || arguments[0] == m;
          if (!known || !ParseLong(arguments[1], &passband)) {
            r.code = kInvalid;
          } else {
            memory_.mode = std::string(arguments[0]);
            if (passband >= 0) memory_.passband = passband;  // -1: leave it as it is
          }
          break;
        }
        case Id::GetMode: r.values = {memory_.mode, std::to_string(memory_.passband)}; break;
        case Id::SetVfo:
          r.code = IsThisVfo(arguments[0]) ? kOk : IsOtherVfo(arguments[0]) ? kNotAvailable : kInvalid;
          break;
        case Id::GetVfo: r.values = {"VFOA"}; break;
        case Id::SetSplit:
          if (!IsThisVfo(arguments[1]) && !IsOtherVfo(arguments[1])) {
            r.code = kInvalid;
          } else if (arguments[0] == "0") {
            r.code = kOk;
          } else {
            r.code = arguments[0] == "1" ? kNotAvailable : kInvalid;
          }
          break;
        case Id::GetSplit: r.values = {"0", "VFOA"}; break;
        case Id::SetPtt:
        case Id::GetPtt: r.code = kNotAvailable; break;
        case Id::GetPowerstat: r.values = {"1"}; break;  // on: 0 would make clients think it off
        case Id::GetLockMode: r.values = {"0"}; break;
        case Id::ChkVfo:
        case Id::DumpState: break;
      }
    }

    if (r.code == kOk && command->answersValues) {
      for (std::size_t v = 0; v < r.values.size(); ++v) {
        if (extended) {
          out += command->labels[v];
          out += ": ";
        }
        out += r.values[v];
        out += extended ? separator : '\n';
      }
      if (extended) out += "RPRT 0\n";
    } else {
      out += "RPRT " + std::to_string(-r.code) + "\n";
    }
  }
  return out;
}

}  // namespace station
