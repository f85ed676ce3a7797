// The last frequency set, kept across runs: a small file that says the bar
// value and the word that went out for it, written whole or not at all each
// time a word reaches the chip (whichever way it was set: the window, a
// Hamlib client, --set). --no-window sets it again at start; --calibrate
// reads the word the chip holds from it.
//
// Where: $STATE_DIRECTORY (the system service's StateDirectory), else
// $XDG_STATE_HOME/ics307, else ~/.local/state/ics307; the file is
// last-frequency there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace program {

struct LastSet {
  std::int16_t bar = 0;     // the bar value; times 5 is the frequency in kHz
  std::uint32_t word = 0;   // the 24-bit word the chip latched for it
};

// The file's path from the environment; empty when no variable serves.
std::string LastFrequencyPath();

// The file's text for a setting, and the setting from a file's text: none
// when it is not one this program writes (a word that is not one of its
// words, a bar outside the travel, a line it does not know), with why.
std::string LastSetText(const LastSet& last);
std::variant<LastSet, std::string> ParseLastSet(std::string_view text);

// Reads the file: the setting; none when there is no file; or what is wrong
// (unreadable, or not what this program writes), to be said and ignored.
std::variant<std::optional<LastSet>, std::string> ReadLastSet(const std::string& path);

// Writes the file on a thread of its own, so that no word waits for a disk:
// Keep hands the latest setting on and returns at once; settings that come
// faster than the disk takes them are passed over, the last never. The
// destructor writes what is still waiting.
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
