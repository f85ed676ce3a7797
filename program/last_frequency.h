// The last frequency set, kept across runs: a small file that says the bar
// value, the word that went out for it, the port it went out on (what COM1
// stood for) and the reference the word was worked out from, written whole
// or not at all each time a word reaches the chip (whichever way it was set:
// the window, a Hamlib client, --set). --no-window sets it again at start
// when it was kept for the same port; --calibrate reads the word the chip
// holds from it.
//
// Where: $STATE_DIRECTORY (the system service's StateDirectory,
// /var/lib/ics307), else $XDG_STATE_HOME/ics307, else ~/.local/state/ics307;
// the file is last-frequency there, mode 0644 (it says nothing private).
// The service's, a dynamic user's state, systemd keeps where only root may
// look.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace program {

struct LastSet {
  std::int16_t bar = 0;     // the bar value; times 5 is the frequency in kHz
  std::uint32_t word = 0;   // the 24-bit word the chip latched for it
  std::string port;         // what COM1 stood for ("virtual", "/dev/ttyUSB0,invert=all")
  double referenceHz = 0;   // the reference the word was worked out from
};

// The file's path from the environment; empty when no variable serves.
std::string LastFrequencyPath();
// The system service's file, which a user's --calibrate also reads.
inline const std::string kServiceLastFrequencyPath = "/var/lib/ics307/last-frequency";

// What COM1 stands for in this process (the port-line library's
// TIRVO_COM1, the user's map, the system's map, the default), as its value
// is written; empty when it cannot be told (a map that cannot be read).
std::string PortValue();

// The file's text for a setting, and the setting from a file's text: none
// when it is not one this program writes (a word that is not one of its
// words, a bar outside the travel, a line it does not know, a line missing,
// a word that is not the bar's word from the reference), with why.
std::string LastSetText(const LastSet& last);
std::variant<LastSet, std::string> ParseLastSet(std::string_view text);

// Reads the file: the setting; none when there is no file; or what is wrong
// (unreadable, or not what this program writes), to be said and ignored.
std::variant<std::optional<LastSet>, std::string> ReadLastSet(const std::string& path);

// Where a word came from, for --calibrate: the file it was read from, and
// the file's time.
struct KeptSet {
  LastSet last;
  std::string path;
  std::string when;  // "2026-12-14 03:50:12", local time
};

// Which kept word --calibrate may trust for the port `port`: of the files
// `paths` (the user's, the service's), the newest that was kept for that
// port; older ones, and newer ones of other ports, do not count. None, with
// why, when the newest file that counts cannot be read or trusted, when its
// folder cannot be written now (a word set since could not have been kept),
// or when no file was kept for the port. `notes` gets a line for each newer
// file passed over.
std::variant<KeptSet, std::string> ChooseKeptSet(const std::vector<std::string>& paths, const std::string& port,
                                                 std::vector<std::string>* notes);

// Writes the file on a thread of its own, so that no word waits for a disk:
// Keep hands the latest setting on and returns at once; settings that come
// faster than the disk takes them are passed over, the last never. The
// destructor writes what is still waiting. A setting that cannot be written
// takes the file that was there with it (when it can be removed), so that no
// older word stands in for it.
class LastFrequencyKeeper {
 public:
  explicit LastFrequencyKeeper(std::string path);
  ~LastFrequencyKeeper();
  LastFrequencyKeeper(const LastFrequencyKeeper&) = delete;
  LastFrequencyKeeper& operator=(const LastFrequencyKeeper&) = delete;

  void Keep(const LastSet& last);
  // Waits until what was handed on is written (for tests and the end).
  void Flush();
  // The last problem writing, once (said by the caller); empty when none.
  std::string TakeProblem();

 private:
  void Run();

  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<LastSet> waiting_;
  bool writing_ = false, stopping_ = false;
  std::string problem_, lastProblem_;
  std::thread thread_;
};

}  // namespace program
