#include "last_frequency.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "chip_word.h"
#include "command_line.h"
#include "retune.h"
#include "setting_lines.h"

namespace program {

namespace {

template <typename T>
bool Number(std::string_view text, T* value, int base = 10) {
  if (base == 16) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    text.remove_prefix(2);
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string LastFrequencyPath() {
  const char* service = std::getenv("STATE_DIRECTORY");  // systemd's; the first of a list
  if (service && service[0] == '/') {
    std::string folder(service);
    folder = folder.substr(0, folder.find(':'));
    return folder + "/last-frequency";
  }
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/ics307/last-frequency";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/ics307/last-frequency";
  return {};
}

std::string LastSetText(const LastSet& last) {
  char word[16];
  std::snprintf(word, sizeof word, "0x%06x", static_cast<unsigned>(last.word));
  return "# The last frequency ics307 set; written by the program.\n"
         "kHz = " + std::to_string(last.bar * 5) + "\nword = " + word + "\n";
}

std::variant<LastSet, std::string> ParseLastSet(std::string_view text) {
  std::optional<int> kHz;
  std::optional<std::uint32_t> word;
  std::string problem;
  ForEachSettingLine(text, [&](const SettingLine& line) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    int k = 0;
    std::uint32_t w = 0;
    if (!line.keyed) {
      problem = where + "not KEY = VALUE";
    } else if (line.key == "kHz" && !kHz && Number(line.value, &k)) {
      kHz = k;
    } else if (line.key == "word" && !word && Number(line.value, &w, 16)) {
      word = w;
    } else {
      problem = where + "not a line this program writes";
    }
    return problem.empty();
  });
  if (!problem.empty()) return problem;
  if (!kHz || !word) return std::string("kHz = and word = are both needed");
  if (*kHz % 5 != 0 || *kHz / 5 < kBarMin || *kHz / 5 > kBarMax) return "kHz = " + std::to_string(*kHz) + " is no step of the bar";
  // One of this program's words: C 0, TTL 1, F 3, an output code it uses,
  // dividers in the ranges it searches.
  const ics307::ControlWord w = ics307::Unpack(*word);
  const bool code = w.S == 0 || w.S == 1 || w.S == 4 || w.S == 6;
  if (*word > 0xFFFFFF || w.C != 0 || w.TTL != 1 || w.F != 3 || !code || w.RDW < 2 || w.RDW > 50 || w.VDW < 10)
    return "word = is not a word this program sends";
  return LastSet{static_cast<std::int16_t>(*kHz / 5), *word};
}

std::variant<std::optional<LastSet>, std::string> ReadLastSet(const std::string& path) {
  if (path.empty()) return std::optional<LastSet>{};
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return std::optional<LastSet>{};
    return path + ": " + std::strerror(errno != 0 ? errno : EIO);
  }
  std::string text;
  char buffer[256];
  // A state file is a few lines; a big one is not this program's.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > 4096) return path + ": too long to be what this program writes";
  }
  if (in.bad()) return path + ": cannot be read";
  auto parsed = ParseLastSet(text);
  if (auto* problem = std::get_if<std::string>(&parsed)) return path + ": " + *problem;
  return std::optional<LastSet>{std::get<LastSet>(parsed)};
}

LastFrequencyKeeper::LastFrequencyKeeper(std::string path) : path_(std::move(path)) {
  thread_ = std::thread(&LastFrequencyKeeper::Run, this);
}

LastFrequencyKeeper::~LastFrequencyKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LastFrequencyKeeper::Keep(const LastSet& last) {
  {
    std::lock_guard lock(mutex_);
    waiting_ = last;
  }
  changed_.notify_all();
}

void LastFrequencyKeeper::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !waiting_ && !writing_; });
}

std::string LastFrequencyKeeper::TakeProblem() {
  std::lock_guard lock(mutex_);
  return std::exchange(problem_, {});
}

void LastFrequencyKeeper::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return waiting_ || stopping_; });
    if (!waiting_) break;
    const LastSet last = *waiting_;
    waiting_.reset();
    writing_ = true;
    lock.unlock();
    const std::string problem = path_.empty() ? std::string() : WriteFileAtomically(path_, LastSetText(last));
    lock.lock();
    writing_ = false;
    // Each problem once, not once a word.
    if (!problem.empty() && problem != lastProblem_) problem_ = problem;
    lastProblem_ = problem;
    changed_.notify_all();
  }
}

}  // namespace program
