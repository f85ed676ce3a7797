#include "rig_protocol.h"

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "reference.h"
#include "retune.h"

namespace station {

namespace {

// Hamlib's return codes, as "RPRT -n" carries them.
constexpr int kOk = 0;
constexpr int kInvalid = 1;        // RIG_EINVAL: a bad or missing argument, a value out of range
constexpr int kIoError = 6;        // RIG_EIO: the port is not open, so the chip cannot be reached or known
constexpr int kNotAvailable = 11;  // RIG_ENAVAIL: not on this board

constexpr int kStepHz = 5000;

// The modes a client may store, Hamlib's bit for each, and the normal
// passband the board announces for it (the filter list of \dump_state).
struct Mode {
  std::string_view name;
  unsigned bit;
  long normal;
};
constexpr std::array<Mode, 11> kModes = {{
    {"AM", 0x1, 6000},       {"CW", 0x2, 500},        {"USB", 0x4, 2400},      {"LSB", 0x8, 2400},
    {"RTTY", 0x10, 500},     {"FM", 0x20, 15000},     {"CWR", 0x80, 500},      {"RTTYR", 0x100, 500},
    {"PKTLSB", 0x400, 2400}, {"PKTUSB", 0x800, 2400}, {"PKTFM", 0x1000, 15000},
}};
constexpr const char* kModeMask = "0x1dbf";  // every mode above
constexpr const char* kModeNames = "AM CW USB LSB RTTY FM CWR RTTYR PKTLSB PKTUSB PKTFM ";

const Mode* FindMode(std::string_view name) {
  for (const Mode& m : kModes) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// rigctld's reply to \dump_state in protocol 1, as Hamlib's NET rigctl
// backend reads it: the protocol version, the model (2, NET rigctl), the ITU
// region; the receive ranges (start and end in Hz, modes, low and high power,
// VFOs, antennas) and the transmit ranges (none: the board cannot transmit),
// each list ended by a line of zeros; the tuning steps and the filters
// (modes, Hz), each ended by "0 0"; the largest RIT, XIT and IF shift; the
// announces; the preamp and attenuator lists (empty); the function, level
// and parameter masks, get and set, all empty; then what protocol 1 adds,
// one setting a line up to "done". timeout=0 lets the client keep its own
// short timeout.
std::string DumpState() {
  std::string s = "1\n2\n0\n";
  s += std::string("500000.000000 30000000.000000 ") + kModeMask + " -1 -1 0x1 0x0\n";
  s += "0 0 0 0 0 0 0\n";
  s += "0 0 0 0 0 0 0\n";
  s += std::string(kModeMask) + " 5000\n0 0\n";
  // One filter per group of modes; the first for a mode is its normal width.
  s += "0xc0c 2400\n0x82 500\n0x110 500\n0x1 6000\n0x1020 15000\n0 0\n";
  s += "0\n0\n0\n0\n\n\n";
  s += "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";
  s += "vfo_ops=0x0\nptt_type=0x0\ntargetable_vfo=0x3\nhas_set_vfo=1\nhas_get_vfo=1\nhas_set_freq=1\n"
       "has_get_freq=1\nhas_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\nhas_mW2power=0\ntimeout=0\n"
       "rig_model=2\ndone\n";
  return s;
}

// A number with `decimals` places and a decimal point, in the C locale
// whatever the process's: the window's toolkit takes the user's locale, and
// printf would then write a decimal comma, which no client reads.
std::string Fixed(double value, int decimals) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

// What \dump_caps says of the board, in the lines and labels rigctld 4.6
// prints for a rig's capabilities: loggers read the "Can ...:" lines (CQRLOG: power
// switching, VFO, Morse and voice) to decide what to ask for.
std::string DumpCaps() {
  const std::string modes = kModeNames;
  std::string s =
      "Caps dump for model: 2\n"
      "Model name:\tICS307-2 local oscillator\n"
      "Mfg name:\tics307\n"
      "Hamlib version:\tics307 (the network protocol of Hamlib 4.6)\n"
      "Backend version:\t1.1\n"
      "Backend copyright:\tGPL\n"
      "Backend status:\tStable\n"
      "Rig type:\tReceiver\n"
      "PTT type:\tNone\n"
      "DCD type:\tNone\n"
      "Port type:\tNetwork link\n"
      "Write delay: 0ms, timeout 0ms, 0 retry\n"
      "Post write delay: 0ms\n"
      "Has targetable VFO: Y\n"
      "Targetable features: FREQ MODE\n"
      "Has async data support: N\n"
      "Announce: 0x0\n"
      "Max RIT: -0.0kHz/+0.0kHz\n"
      "Max XIT: -0.0kHz/+0.0kHz\n"
      "Max IF-SHIFT: -0.0kHz/+0.0kHz\n"
      "Preamp: None\n"
      "Attenuator: None\n"
      "AGC levels: \n"
      "CTCSS: None\n"
      "DCS: None\n"
      "Get functions: \n"
      "Set functions: \n"
      "Extra functions:\n"
      "Get level: \n"
      "Set level: \n"
      "Extra levels:\n"
      "Get parameters: \n"
      "Set parameters: \n"
      "Extra parameters:\n"
      "Mode list: " + modes + "\n"
      "VFO list: VFOA \n"
      "VFO Ops: \n"
      "Scan Ops: \n"
      "Number of banks:\t0\n"
      "Memory name desc size:\t0\n"
      "Memories: None\n";
  for (int r = 1; r <= 5; ++r) {
    const std::string n = std::to_string(r);
    s += "TX ranges #" + n + " for ICS307-2:\n";
    s += "RX ranges #" + n + " for ICS307-2:\n";
    if (r == 1) {
      s += "\t500000 Hz - 30000000 Hz\n\t\tVFO list: VFOA \n\t\tMode list: " + modes + "\n\t\tAntenna list: \n";
    }
  }
  for (int r = 1; r <= 5; ++r) {
    const std::string n = std::to_string(r);
    s += "TX ranges #" + n + " status for ICS307-2:\tOK (0)\n";
    s += "RX ranges #" + n + " status for ICS307-2:\tOK (0)\n";
  }
  s += "Tuning steps:\n\t5.0 kHz:   \t" + modes + "\nTuning steps status:\tOK (0)\n";
  s += "Filters:\n"
       "\t2.4000 kHz:   \tUSB LSB PKTLSB PKTUSB \n"
       "\t500.0 Hz:   \tCW CWR \n"
       "\t500.0 Hz:   \tRTTY RTTYR \n"
       "\t6.0000 kHz:   \tAM \n"
       "\t15.0000 kHz:   \tFM PKTFM \n";
  s += "Bandwidths:\n";
  for (const Mode& m : kModes) {
    s += '\t';
    s += m.name;
    s += "\tNormal: ";
    s += m.normal >= 1000 ? Fixed(m.normal / 1000.0, 4) + " kHz" : Fixed(static_cast<double>(m.normal), 1) + " Hz";
    s += ",\tNarrow: 0.0 Hz,\tWide: 0.0 Hz\n";
  }
  s += "Spectrum scopes: None\nSpectrum modes: \nSpectrum spans: \nSpectrum averaging modes: \n"
       "Spectrum attenuator: None\n";
  // What the board can do: set and read the frequency, keep a mode, name
  // its one VFO, say that it is on; nothing of a transmitter.
  static constexpr std::pair<const char*, bool> kCan[] = {
      {"Has priv data", false},        {"Has Init", true},
      {"Has Cleanup", true},           {"Has Open", true},
      {"Has Close", true},             {"Can set Conf", false},
      {"Can get Conf", false},         {"Can set Frequency", true},
      {"Can get Frequency", true},     {"Can set Mode", true},
      {"Can get Mode", true},          {"Can set VFO", true},
      {"Can get VFO", true},           {"Can set PTT", false},
      {"Can get PTT", false},          {"Can get DCD", false},
      {"Can set Repeater Duplex", false}, {"Can get Repeater Duplex", false},
      {"Can set Repeater Offset", false}, {"Can get Repeater Offset", false},
      {"Can set Split Freq", false},   {"Can get Split Freq", false},
      {"Can set Split Mode", false},   {"Can get Split Mode", false},
      {"Can set Split VFO", true},     {"Can get Split VFO", true},
      {"Can set Tuning Step", false},  {"Can get Tuning Step", false},
      {"Can set RIT", false},          {"Can get RIT", false},
      {"Can set XIT", false},          {"Can get XIT", false},
      {"Can set CTCSS", false},        {"Can get CTCSS", false},
      {"Can set DCS", false},          {"Can get DCS", false},
      {"Can set CTCSS Squelch", false}, {"Can get CTCSS Squelch", false},
      {"Can set DCS Squelch", false},  {"Can get DCS Squelch", false},
      {"Can set Power Stat", false},   {"Can get Power Stat", true},
      {"Can Reset", false},            {"Can get Ant", false},
      {"Can set Ant", false},          {"Can set Transceive", false},
      {"Can get Transceive", false},   {"Can set Func", false},
      {"Can get Func", false},         {"Can set Level", false},
      {"Can get Level", false},        {"Can set Param", false},
      {"Can get Param", false},        {"Can send DTMF", false},
      {"Can recv DTMF", false},        {"Can send Morse", false},
      {"Can stop Morse", false},       {"Can wait Morse", false},
      {"Can send Voice", false},       {"Can decode Events", false},
      {"Can set Bank", false},         {"Can set Mem", false},
      {"Can get Mem", false},          {"Can set Channel", false},
      {"Can get Channel", false},      {"Can ctl Mem/VFO", false},
      {"Can Scan", false},             {"Can get Info", false},
      {"Can get power2mW", false},     {"Can get mW2power", false},
  };
  for (const auto& [label, can] : kCan) {
    s += label;
    s += can ? ":\tY\n" : ":\tN\n";
  }
  s += "\nOverall backend warnings: 0\n";
  return s;
}

// Hamlib's VFO names: the one this board has (under each name Hamlib gives
// it) and the others it knows. `shown` is the name as rigctld echoes it.
int CheckVfo(std::string_view name, std::string* shown) {
  struct Name {
    std::string_view name, shown;
  };
  static constexpr Name kThis[] = {{"VFOA", "VFOA"},   {"currVFO", "currVFO"}, {"VFO", "currVFO"},
                                   {"RX", "currVFO"},  {"Main", "Main"},       {"MainA", "MainA"}};
  static constexpr std::string_view kOther[] = {"VFOB", "VFOC", "Sub",  "SubA", "SubB", "SubC",
                                                "MainB", "MainC", "MEM", "TX",   "Other"};
  for (const Name& n : kThis) {
    if (name == n.name) {
      *shown = n.shown;
      return kOk;
    }
  }
  for (std::string_view other : kOther) {
    if (name == other) {
      *shown = other;
      return kNotAvailable;
    }
  }
  *shown = "None";
  return kInvalid;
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
                SetPowerstat, GetPowerstat, SetLockMode, GetLockMode, ChkVfo, SetVfoOpt, GetVfoInfo,
                DumpState, DumpCaps, NotHere };

struct Command {
  Id id;
  char letter;  // 0: by name only
  const char* name;
  bool namesVfo;  // in VFO mode, a VFO comes before the arguments
  int arguments;
  bool getter;  // its values stand for "RPRT 0" in the plain form
  std::array<const char*, 5> labels;
};

constexpr Command kCommands[] = {
    {Id::SetFreq, 'F', "set_freq", true, 1, false, {}},
    {Id::GetFreq, 'f', "get_freq", true, 0, true, {"Frequency"}},
    {Id::SetMode, 'M', "set_mode", true, 2, false, {}},
    {Id::GetMode, 'm', "get_mode", true, 0, true, {"Mode", "Passband"}},
    {Id::SetVfo, 'V', "set_vfo", false, 1, false, {}},
    {Id::GetVfo, 'v', "get_vfo", false, 0, true, {"VFO"}},
    {Id::SetSplit, 'S', "set_split_vfo", true, 2, false, {}},
    {Id::GetSplit, 's', "get_split_vfo", true, 0, true, {"Split", "TX VFO"}},
    {Id::SetPtt, 'T', "set_ptt", true, 1, false, {}},
    {Id::GetPtt, 't', "get_ptt", true, 0, true, {"PTT"}},
    {Id::SetPowerstat, 0, "set_powerstat", false, 1, false, {}},
    {Id::GetPowerstat, 0, "get_powerstat", false, 0, true, {"Power Status"}},
    {Id::SetLockMode, 0, "set_lock_mode", false, 1, false, {}},
    {Id::GetLockMode, 0, "get_lock_mode", false, 0, true, {"Locked"}},
    {Id::ChkVfo, 0, "chk_vfo", false, 0, true, {"ChkVFO"}},
    {Id::SetVfoOpt, 0, "set_vfo_opt", false, 1, false, {}},
    {Id::GetVfoInfo, 0, "get_vfo_info", false, 1, true, {"Freq", "Mode", "Width", "Split", "SatMode"}},
    {Id::DumpState, 0, "dump_state", false, 0, true, {}},
    {Id::DumpCaps, 0, "dump_caps", false, 0, true, {}},
    // Hamlib's other commands: the board has none of this, so each answers
    // RPRT -11 (with its header in the extended forms) after taking its
    // arguments, and the line goes on, as rigctld does for a rig without them.
    {Id::NotHere, 'I', "set_split_freq", true, 1, false, {}},
    {Id::NotHere, 'i', "get_split_freq", true, 0, false, {}},
    {Id::NotHere, 'X', "set_split_mode", true, 2, false, {}},
    {Id::NotHere, 'x', "get_split_mode", true, 0, false, {}},
    {Id::NotHere, 'K', "set_split_freq_mode", true, 3, false, {}},
    {Id::NotHere, 'k', "get_split_freq_mode", true, 0, false, {}},
    {Id::NotHere, 'N', "set_ts", true, 1, false, {}},
    {Id::NotHere, 'n', "get_ts", true, 0, false, {}},
    {Id::NotHere, 'L', "set_level", true, 2, false, {}},
    {Id::NotHere, 'l', "get_level", true, 1, false, {}},
    {Id::NotHere, 'U', "set_func", true, 2, false, {}},
    {Id::NotHere, 'u', "get_func", true, 1, false, {}},
    {Id::NotHere, 'P', "set_parm", false, 2, false, {}},
    {Id::NotHere, 'p', "get_parm", false, 1, false, {}},
    {Id::NotHere, 'G', "vfo_op", true, 1, false, {}},
    {Id::NotHere, 'g', "scan", true, 2, false, {}},
    {Id::NotHere, 'A', "set_trn", false, 1, false, {}},
    {Id::NotHere, 'a', "get_trn", false, 0, false, {}},
    {Id::NotHere, 'R', "set_rptr_shift", true, 1, false, {}},
    {Id::NotHere, 'r', "get_rptr_shift", true, 0, false, {}},
    {Id::NotHere, 'O', "set_rptr_offs", true, 1, false, {}},
    {Id::NotHere, 'o', "get_rptr_offs", true, 0, false, {}},
    {Id::NotHere, 'C', "set_ctcss_tone", true, 1, false, {}},
    {Id::NotHere, 'c', "get_ctcss_tone", true, 0, false, {}},
    {Id::NotHere, 'D', "set_dcs_code", true, 1, false, {}},
    {Id::NotHere, 'd', "get_dcs_code", true, 0, false, {}},
    {Id::NotHere, 'E', "set_mem", true, 1, false, {}},
    {Id::NotHere, 'e', "get_mem", true, 0, false, {}},
    {Id::NotHere, 'H', "set_channel", true, 1, false, {}},
    {Id::NotHere, 'h', "get_channel", true, 1, false, {}},
    {Id::NotHere, 'B', "set_bank", true, 1, false, {}},
    {Id::NotHere, '_', "get_info", false, 0, false, {}},
    {Id::NotHere, 'J', "set_rit", true, 1, false, {}},
    {Id::NotHere, 'j', "get_rit", true, 0, false, {}},
    {Id::NotHere, 'Z', "set_xit", true, 1, false, {}},
    {Id::NotHere, 'z', "get_xit", true, 0, false, {}},
    {Id::NotHere, 'Y', "set_ant", true, 2, false, {}},
    {Id::NotHere, 'y', "get_ant", true, 1, false, {}},
    {Id::NotHere, 'w', "send_cmd", false, 1, false, {}},
    {Id::NotHere, 'b', "send_morse", true, 1, false, {}},
    {Id::NotHere, '\x8b', "get_dcd", true, 0, false, {}},
    {Id::NotHere, 0, "set_ctcss_sql", true, 1, false, {}},
    {Id::NotHere, 0, "get_ctcss_sql", true, 0, false, {}},
    {Id::NotHere, 0, "set_dcs_sql", true, 1, false, {}},
    {Id::NotHere, 0, "get_dcs_sql", true, 0, false, {}},
    {Id::NotHere, 0, "send_dtmf", true, 1, false, {}},
    {Id::NotHere, 0, "recv_dtmf", true, 0, false, {}},
    {Id::NotHere, 0, "send_voice_mem", true, 1, false, {}},
    {Id::NotHere, 0, "stop_morse", true, 0, false, {}},
    {Id::NotHere, 0, "wait_morse", true, 0, false, {}},
    {Id::NotHere, 0, "get_rig_info", false, 0, false, {}},
    {Id::NotHere, 0, "get_vfo_list", false, 0, false, {}},
    {Id::NotHere, 0, "get_modes", false, 0, false, {}},
    {Id::NotHere, 0, "get_clock", false, 0, false, {}},
    {Id::NotHere, 0, "set_clock", false, 1, false, {}},
    {Id::NotHere, 0, "dump_conf", false, 0, false, {}},
};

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

// rigctld's extended response: '+' answers one item a line; any other
// punctuation but '\' (long names), '_' (a command) and '#' (a comment)
// puts everything on one line with that separator.
bool IsExtendedPrefix(char c) {
  return std::ispunct(static_cast<unsigned char>(c)) && c != '\\' && c != '_' && c != '#';
}

}  // namespace

std::int64_t BarToHz(std::int16_t bar) { return std::int64_t{bar} * kStepHz; }

bool HzToBar(double hz, std::int16_t* bar) {
  const auto nearest = NearestMadeBar(hz);
  if (!nearest) return false;
  *bar = *nearest;
  return true;
}

namespace {
std::atomic<double> offset{0};
}  // namespace

void SetOffsetHz(double hz) { offset.store(hz, std::memory_order_relaxed); }
double OffsetHz() { return offset.load(std::memory_order_relaxed); }

std::int64_t ReportedHz(std::int16_t bar) { return std::llround(MadeHz(bar) + OffsetHz()); }

long NormalPassband(std::string_view mode) {
  const Mode* m = FindMode(mode);
  return m ? m->normal : 0;
}

std::string RigProtocol::Answer(std::string_view line) {
  std::size_t at = 0;
  return Answer(line, &at, std::string::npos);
}

std::string RigProtocol::Answer(std::string_view line, std::size_t* at, std::size_t budget) {
  std::string out;
  bool skipped = false;
  const bool resumed = *at > 0;  // the line's first answers went out before
  std::size_t i = *at;
  const std::size_t n = line.size();
  *at = n;
  auto word = [&] {
    while (i < n && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < n && !IsBlank(line[i])) ++i;
    return line.substr(start, i - start);
  };

  while (i < n) {
    if (!out.empty() && out.size() >= budget) {
      *at = i;  // the rest waits until these have been read
      return out;
    }
    char c = line[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '#') break;  // a comment to the end of the line

    bool extended = false;
    char separator = '\n';
    if (IsExtendedPrefix(c)) {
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
      // A number where a command would be is a stray argument (as from a
      // client that names a VFO this connection was not told of): rigctld
      // passes over it in silence, and so does this server.
      if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
        while (i < n && !IsBlank(line[i])) ++i;
        skipped = true;
        continue;
      }
      out += "RPRT -11\n";  // no command of Hamlib's: its arguments cannot be told from commands
      break;
    }

    if (command->id == Id::ChkVfo) {
      // The plain form is the bare number; the extended forms label it and
      // end with a newline (and an empty line for a separator), as rigctld does.
      const char* mode = vfoMode_ ? "1\n" : "0\n";
      if (extended) out += "ChkVFO: ";
      out += mode;
      if (extended && separator != '\n') out += '\n';
      continue;
    }

    // In VFO mode the commands that act on a VFO name it first; the others
    // act on the current one, and the extended header says so.
    std::string vfoShown;
    int vfoCode = kOk;
    bool missing = false;
    if (vfoMode_ && command->namesVfo) {
      const std::string_view vfo = word();
      if (vfo.empty()) {
        missing = true;
      } else {
        vfoCode = CheckVfo(vfo, &vfoShown);
      }
    } else if (vfoMode_) {
      vfoShown = "currVFO";
    }
    std::array<std::string_view, 3> arguments{};
    for (int a = 0; a < command->arguments; ++a) {
      arguments[static_cast<std::size_t>(a)] = word();
      missing = missing || arguments[static_cast<std::size_t>(a)].empty();
    }

    if (extended) {
      out += command->name;
      out += ':';
      if (!vfoShown.empty()) out += ' ' + vfoShown;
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
    if (command->id == Id::DumpCaps) {
      out += DumpCaps();
      out += "RPRT 0\n";
      continue;
    }

    Result r;
    if (missing) {
      r.code = kInvalid;
    } else if (vfoCode != kOk) {
      r.code = vfoCode;
    } else {
      std::string shown;
      switch (command->id) {
        case Id::SetFreq: {
          double hz = 0;
          std::int16_t bar = 0;
          if (!ParseDouble(arguments[0], &hz) || !HzToBar(hz - OffsetHz(), &bar)) {
            r.code = kInvalid;
          } else if (!station_.PortOpen()) {
            r.code = kIoError;  // nothing would reach the chip: the bar stays
          } else {
            station_.SetBar(bar);
          }
          break;
        }
        case Id::GetFreq:
          // Without the port the chip's frequency is not known.
          if (!station_.PortOpen()) {
            r.code = kIoError;
          } else {
            r.values = {std::to_string(ReportedHz(station_.Bar()))};
          }
          break;
        case Id::SetMode: {
          long passband = 0;
          const Mode* mode = FindMode(arguments[0]);
          if (!mode || !ParseLong(arguments[1], &passband) || passband < -1) {
            r.code = kInvalid;
          } else {
            memory_.mode = std::string(mode->name);
            if (passband == 0) memory_.passband = mode->normal;  // 0: the mode's normal width
            if (passband > 0) memory_.passband = passband;       // -1: leave it as it is
          }
          break;
        }
        case Id::GetMode: r.values = {memory_.mode, std::to_string(memory_.passband)}; break;
        case Id::SetVfo: r.code = CheckVfo(arguments[0], &shown); break;
        case Id::GetVfo: r.values = {"VFOA"}; break;
        case Id::SetSplit:
          if (CheckVfo(arguments[1], &shown) == kInvalid) {
            r.code = kInvalid;
          } else if (arguments[0] == "0") {
            r.code = kOk;
          } else {
            r.code = arguments[0] == "1" ? kNotAvailable : kInvalid;
          }
          break;
        case Id::GetSplit: r.values = {"0", "VFOA"}; break;
        case Id::SetPtt:
        case Id::GetPtt:
        case Id::SetPowerstat:
        case Id::SetLockMode: r.code = kNotAvailable; break;
        case Id::GetPowerstat: r.values = {"1"}; break;  // on: 0 would make clients think it off
        case Id::GetLockMode: r.values = {"0"}; break;
        case Id::SetVfoOpt:
          if (arguments[0] == "0" || arguments[0] == "1") {
            vfoMode_ = arguments[0] == "1";
          } else {
            r.code = kInvalid;
          }
          break;
        case Id::GetVfoInfo:
          r.code = CheckVfo(arguments[0], &shown);
          if (r.code == kOk && !station_.PortOpen()) r.code = kIoError;  // its frequency is not known
          r.values = {std::to_string(ReportedHz(station_.Bar())), memory_.mode, std::to_string(memory_.passband),
                      "0", "0"};
          break;
        case Id::NotHere: r.code = kNotAvailable; break;
        case Id::ChkVfo:
        case Id::DumpState:
        case Id::DumpCaps: break;
      }
    }

    if (r.code == kOk && command->getter) {
      for (std::size_t v = 0; v < r.values.size(); ++v) {
        if (extended) {
          out += command->labels[v];
          out += ": ";
        }
        out += r.values[v];
        // rigctld ends the lock mode with a newline in every form; every
        // other value with the separator (4.5 did so for the power status too).
        const bool ownLine = command->id == Id::GetLockMode;
        out += extended && !ownLine ? separator : '\n';
      }
      // rigctld follows the lock mode with RPRT 0 in the plain form too, and
      // Hamlib's own client (4.6) reads it there: sent alone, the client
      // takes the next command's RPRT as this one's and then waits out its
      // timeout (a set_mode after it held for 20 s).
      if (extended || command->id == Id::GetLockMode) out += "RPRT 0\n";
    } else {
      out += "RPRT " + std::to_string(-r.code) + "\n";
    }
  }
  // A line of nothing but stray numbers still gets an answer, so that no
  // client waits for one in vain.
  if (out.empty() && skipped && !resumed) out = "RPRT -11\n";
  return out;
}

}  // namespace station
