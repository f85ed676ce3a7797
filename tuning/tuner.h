// The tuner: the one thread that talks to the port-line library. Callers (the
// window, a network client, a one-shot command) hand it bar values and return
// at once; it opens the port, then sends one word at a time. When values come
// faster than words can go out, the word in flight is finished and then only
// the latest value is sent: a word is never cut, and values passed over in
// between are never sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "retune.h"

class Tuner {
 public:
  // Called on the tuner's thread after each word has gone out, with the bar
  // value it was for and the texts of that run. The tuner counts as busy
  // until it returns, so it must not wait for the tuner (WaitIdle, Close).
  using SentHandler = std::function<void(std::int16_t barValue, const RetuneTexts& texts)>;

  // Starts the thread, which calls OPENCOM(portName) and TIMEINIT before
  // anything else; nothing is sent until the first Set. The six port-line
  // functions are called from that thread only (the library's timing is set
  // up for the thread that calls TIMEINIT).
  explicit Tuner(std::string portName = "COM1:", SentHandler onSent = {});
  // Finishes what is pending within kCloseBound (see Close).
  ~Tuner();
  Tuner(const Tuner&) = delete;
  Tuner& operator=(const Tuner&) = delete;

  // Hands a bar value on. With no word in flight its word goes out at once;
  // otherwise it replaces any value still waiting. Values outside the bar's
  // travel are ignored.
  void Set(std::int16_t barValue);

  // Waits for the open; OPENCOM's result (nonzero when the port was opened).
  int WaitOpened();
  // OPENCOM's result without waiting: none while the port is being opened.
  std::optional<int> Opened() const;

  // Waits until the port is open, no word is in flight and none is waiting,
  // at most `bound`. True when the tuner is idle (or has stopped).
  bool WaitIdle(std::chrono::milliseconds bound);

  // The value of the last word that went out completely.
  std::optional<std::int16_t> LastSent() const;
  // The value of the last word, if the library said at its strobe that it
  // reached the port whole (and, on a remote port, confirmed); none when the
  // last word did not, or none went out.
  std::optional<std::int16_t> LastDelivered() const;

  // Stops taking values, finishes the word in flight, sends the latest value,
  // and stops the thread. Bounded: a port that has gone cannot hold the caller
  // longer than `bound`; then the thread is left to the process's exit and
  // false comes back, now and at every later call (the caller should end the
  // process without running static destructors under it, e.g. with
  // std::_Exit; a handler call under way may still be running). Called by
  // the owner.
  bool Close(std::chrono::milliseconds bound = kCloseBound);

  // Called on the sending tuner's thread after each word that reached the
  // port whole, from whichever tuner of the process: its bar value and the
  // 24-bit word. Set it once at start, before any tuner sends; it must be
  // quick (hand the value on, do no waiting).
  using DeliveredHook = void (*)(std::int16_t barValue, std::uint32_t word);
  static void SetDeliveredHook(DeliveredHook hook);

  // Room for two words, the one in flight and the latest value's, on the
  // slowest port the library drives: some 6 s a word at pause-scale=1000 on a
  // CH340 without a break register. Only a port that has gone waits it out,
  // after the window is gone.
  static constexpr std::chrono::milliseconds kCloseBound{15000};

 private:
  // Shared with the thread, so that a thread left behind by Close never
  // outlives what it uses.
  struct State {
    SentHandler onSent;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::int16_t> waiting;  // the latest value not yet started
    std::optional<std::int16_t> lastSent;
    std::optional<std::int16_t> lastDelivered;
    std::optional<int> opened;
    bool inFlight = false;
    bool closing = false;
    bool stopped = false;
  };
  static void Run(std::shared_ptr<State> state, std::string portName);

  std::shared_ptr<State> state_;
  std::thread thread_;
  bool finished_ = true;  // false once a Close ran out of time
};
