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

namespace program {

namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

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
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (equals == std::string_view::npos) return where + "not KEY = VALUE";
    const std::string_view key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    int k = 0;
    std::uint32_t w = 0;
    if (key == "kHz" && !kHz && Number(value, &k)) {
      kHz = k;
    } else if (key == "word" && !word && Number(value, &w, 16)) {
      word = w;
    } else {
      return where + "not a line this program writes";
    }
  }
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
