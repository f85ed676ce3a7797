#include "last_frequency.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "chip_word.h"
#include "port_map.h"
#include "retune.h"
#include "setting_lines.h"
#include "user_files.h"

namespace program {

namespace {

template <typename T>
bool Number(std::string_view text, T* value, int base = 10) {
  if constexpr (std::is_floating_point_v<T>) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
  } else {
    if (base == 16) {
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
      text.remove_prefix(2);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  }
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

std::string PortValue() {
  tirvo::PortSources sources;
  sources.env = [](const char* name) { return std::getenv(name); };
  sources.userMap = tirvo::UserMapPath(sources.env);
  sources.systemMap = tirvo::kSystemMapPath;
  return tirvo::ResolvePort("COM1:", sources).value;
}

std::string LastSetText(const LastSet& last) {
  char word[16];
  std::snprintf(word, sizeof word, "0x%06x", static_cast<unsigned>(last.word));
  // The reference to the last bit, in the C locale's form whatever the
  // process's: the word is checked against it when the file is read.
  char reference[32];
  const auto end =
      std::to_chars(reference, reference + sizeof reference, last.referenceHz, std::chars_format::fixed).ptr;
  return "# The last frequency ics307 set; written by the program.\n"
         "kHz = " + std::to_string(last.bar * 5) + "\nword = " + word + "\nport = " + last.port +
         "\nreference = " + std::string(reference, end) + "\n";
}

std::variant<LastSet, std::string> ParseLastSet(std::string_view text) {
  std::optional<int> kHz;
  std::optional<std::uint32_t> word;
  std::optional<std::string> port;
  std::optional<double> reference;
  std::string problem;
  ForEachSettingLine(text, [&](const SettingLine& line) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    int k = 0;
    std::uint32_t w = 0;
    double r = 0;
    if (!line.keyed) {
      problem = where + "not KEY = VALUE";
    } else if (line.key == "kHz" && !kHz && Number(line.value, &k)) {
      kHz = k;
    } else if (line.key == "word" && !word && Number(line.value, &w, 16)) {
      word = w;
    } else if (line.key == "port" && !port && !line.value.empty()) {
      port = std::string(line.value);
    } else if (line.key == "reference" && !reference && Number(line.value, &r)) {
      reference = r;
    } else {
      problem = where + "not a line this program writes";
    }
    return problem.empty();
  });
  if (!problem.empty()) return problem;
  if (!kHz || !word || !port || !reference)
    return std::string("kHz =, word =, port = and reference = are all needed (an older ics307 wrote no port)");
  if (*kHz % 5 != 0 || *kHz / 5 < kBarMin || *kHz / 5 > kBarMax) return "kHz = " + std::to_string(*kHz) + " is no step of the bar";
  // One of this program's words: C 0, TTL 1, F 3, an output code it uses,
  // dividers in the ranges it searches.
  const ics307::ControlWord w = ics307::Unpack(*word);
  const bool code = w.S == 0 || w.S == 1 || w.S == 4 || w.S == 6;
  if (*word > 0xFFFFFF || w.C != 0 || w.TTL != 1 || w.F != 3 || !code || w.RDW < 2 || w.RDW > 50 || w.VDW < 10)
    return "word = is not a word this program sends";
  if (!ics307::ReferenceAllowed(*reference / 1000)) return "reference = is not one the chip takes";
  // The step and the word say the same: the word is the step's own from the
  // reference it was worked out from.
  const auto bar = static_cast<std::int16_t>(*kHz / 5);
  if (WordFor(bar, *reference) != *word)
    return "word = is not the word for kHz = " + std::to_string(*kHz) + " from reference = (the lines disagree)";
  return LastSet{bar, *word, std::move(*port), *reference};
}

std::variant<std::optional<LastSet>, std::string> ReadLastSet(const std::string& path) {
  if (path.empty()) return std::optional<LastSet>{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<LastSet>{};
    return path + ": " + std::strerror(errno);
  }
  // A state file is a few lines; a big one (or a device) is not this program's.
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return path + ": not what this program writes";
  std::string text;
  if (const int error = ReadWholeFile(path, &text); error != 0) {
    if (error == ENOENT) return std::optional<LastSet>{};
    return path + ": " + std::strerror(error);
  }
  if (text.size() > 4096) return path + ": too long to be what this program writes";
  auto parsed = ParseLastSet(text);
  if (auto* problem = std::get_if<std::string>(&parsed)) return path + ": " + *problem;
  return std::optional<LastSet>{std::get<LastSet>(parsed)};
}

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)); }

// Why a word set now could not be kept in the file's folder, or empty: the
// folder is on a read-only file system, or (for the process's own file) it
// cannot be written.
std::string CannotKeepNow(const std::string& path, const struct stat& st) {
  const std::string folder = FolderOf(path);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return folder + " is on a read-only file system";
  if (st.st_uid == ::geteuid() && ::access(folder.c_str(), W_OK) != 0) return folder + ": " + std::strerror(errno);
  return {};
}

std::string LocalTime(const struct timespec& when) {
  struct tm local {};
  char text[32];
  if (!::localtime_r(&when.tv_sec, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return "?";
  return text;
}

}  // namespace

std::variant<KeptSet, std::string> ChooseKeptSet(const std::vector<std::string>& paths, const std::string& port,
                                                 std::vector<std::string>* notes) {
  struct Found {
    std::string path;
    struct stat st;
  };
  std::vector<Found> found;
  for (const std::string& path : paths) {
    if (path.empty() || std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.path == path; }))
      continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      found.push_back({path, st});
    } else if (errno != ENOENT) {
      // Whether it holds a newer word cannot be told.
      return path + ": " + std::strerror(errno);
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec ? a.st.st_mtim.tv_sec > b.st.st_mtim.tv_sec
                                                      : a.st.st_mtim.tv_nsec > b.st.st_mtim.tv_nsec;
  });
  for (const Found& f : found) {
    const auto read = ReadLastSet(f.path);
    if (const auto* problem = std::get_if<std::string>(&read)) return *problem;
    const auto& last = std::get<std::optional<LastSet>>(read);
    if (!last) continue;  // gone since
    if (last->port != port) {
      notes->push_back(f.path + " (" + LocalTime(f.st.st_mtim) + ") is for COM1 = " + last->port + ", not " +
                       (port.empty() ? std::string("this COM1") : "COM1 = " + port) + "; passed over");
      continue;
    }
    if (const std::string why = CannotKeepNow(f.path, f.st); !why.empty())
      return f.path + ": a word set since could not have been kept there (" + why + ")";
    return KeptSet{*last, f.path, LocalTime(f.st.st_mtim)};
  }
  return std::string("no word has been set on COM1") + (port.empty() ? "" : " = " + port) + " yet";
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
    std::string problem = path_.empty() ? std::string() : WriteFileAtomically(path_, LastSetText(last), 0644, 0644);
    // The file that is there says an older word: it goes, so that nothing
    // takes it for the chip's.
    if (!problem.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
      problem += "; the older " + path_ + " could not be removed either (" + std::strerror(errno) +
                 "), and no longer says what the chip holds";
    lock.lock();
    writing_ = false;
    // Each problem once, not once a word.
    if (!problem.empty() && problem != lastProblem_) problem_ = problem;
    lastProblem_ = problem;
    changed_.notify_all();
  }
}

}  // namespace program
