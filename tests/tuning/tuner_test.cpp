// The tuner on the recording port layer: its own thread makes every call,
// a lone word goes out exactly as a tuning run sends it, and values that come
// while a word is in flight end in that word and then the latest value's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "recorder.h"
#include "retune.h"
#include "tuner.h"

namespace {

using namespace std::chrono_literals;

// What the tuner must have called for its port before any word.
std::vector<PortCall> Opening() { return {{PortCall::Opencom, 0, 0, "COM1:"}, {PortCall::Timeinit}}; }

// The calls tuning runs for these bar values make one after the other, taken
// from Retune itself on this thread; then the recorder is cleared.
std::vector<PortCall> WireOf(std::initializer_list<std::int16_t> bars) {
  RecordedCalls().clear();
  for (std::int16_t bar : bars) EXPECT_TRUE(Retune(bar));
  std::vector<PortCall> calls = RecordedCalls();
  RecordedCalls().clear();
  return calls;
}

std::vector<PortCall> Concat(std::vector<PortCall> a, const std::vector<PortCall>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds the calling thread inside the first word, at its nth line call, until
// released: a word in flight on a slow port, or a port that hangs. Also keeps
// which threads made calls. Shared with the hook, so a thread left behind
// never outlives it.
class Hold {
 public:
  explicit Hold(int nthLineCall) : state_(std::make_shared<State>()) {
    state_->at = nthLineCall;
    SetCallHook([state = state_](const PortCall& call) {
      std::unique_lock lock(state->mutex);
      state->threads.insert(std::this_thread::get_id());
      if (call.function == PortCall::Opencom || call.function == PortCall::Timeinit) return;
      if (++state->lineCalls != state->at) return;
      state->held = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  ~Hold() {
    Release();
    SetCallHook({});
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  bool WaitHeld() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [&] { return state_->held; });
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int at = 0;
    int lineCalls = 0;
    bool held = false;
    bool released = false;
    std::set<std::thread::id> threads;
  };
  std::shared_ptr<State> state_;
};

constexpr int kNever = 1 << 30;  // a Hold that only watches

TEST(Tuner, OpensOnItsOwnThreadAndSendsALoneWordAsATuningRunDoes) {
  const auto wire = WireOf({400});
  Hold watch(kNever);
  Tuner tuner("COM1:");
  EXPECT_EQ(tuner.WaitOpened(), 1);
  EXPECT_EQ(RecordedSnapshot(), Opening());  // nothing sent before the first value
  EXPECT_FALSE(tuner.LastSent());

  tuner.Set(99);  // outside the bar's travel: ignored
  tuner.Set(6001);
  tuner.Set(400);
  ASSERT_TRUE(tuner.WaitIdle(10s));
  EXPECT_EQ(RecordedSnapshot(), Concat(Opening(), wire));
  EXPECT_EQ(tuner.LastSent(), 400);

  // Closing with nothing pending calls nothing more.
  EXPECT_TRUE(tuner.Close());
  EXPECT_EQ(RecordedSnapshot().size(), Opening().size() + wire.size());
  const auto threads = watch.Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(Tuner, ABurstWhileAWordIsInFlightEndsInThatWordThenTheLatestValuesWord) {
  const auto wire = WireOf({400, 3001});
  Hold hold(30);  // in the middle of byte 1
  std::mutex mutex;
  std::vector<std::pair<std::int16_t, RetuneTexts>> sent;
  std::set<std::thread::id> handlerThreads;
  Tuner tuner("COM1:", [&](std::int16_t bar, const RetuneTexts& texts) {
    std::lock_guard lock(mutex);
    sent.emplace_back(bar, texts);
    handlerThreads.insert(std::this_thread::get_id());
  });

  tuner.Set(400);
  ASSERT_TRUE(hold.WaitHeld());
  for (std::int16_t bar : {101, 750, 751, 6000, 3001}) tuner.Set(bar);  // none of them waits
  EXPECT_FALSE(tuner.LastSent());  // the word in flight is not out yet
  EXPECT_FALSE(tuner.WaitIdle(0ms));
  hold.Release();
  ASSERT_TRUE(tuner.WaitIdle(10s));

  // Whole words only, each exactly as a tuning run sends it.
  const auto calls = RecordedSnapshot();
  EXPECT_EQ(calls, Concat(Opening(), wire));
  EXPECT_EQ(ClockedBits(calls).size(), 48u);
  EXPECT_EQ(LatchedWords(calls).size(), 2u);
  EXPECT_EQ(tuner.LastSent(), 3001);

  std::lock_guard lock(mutex);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 400);
  EXPECT_EQ(sent[1].first, 3001);
  EXPECT_EQ(sent[1].second.Text2, TuningTexts(3001)->Text2);
  EXPECT_EQ(sent[1].second.Text3, TuningTexts(3001)->Text3);
  EXPECT_EQ(handlerThreads, hold.Threads());  // the tuner's own thread
}

TEST(Tuner, CloseFinishesTheWordInFlightAndSendsTheLatestValue) {
  const auto wire = WireOf({400, 751});
  Hold hold(30);
  Tuner tuner("COM1:");
  tuner.Set(400);
  ASSERT_TRUE(hold.WaitHeld());
  tuner.Set(101);
  tuner.Set(751);
  // The port gets going again while Close waits (or before it does: the end
  // is the same).
  std::jthread port([&] {
    std::this_thread::sleep_for(50ms);
    hold.Release();
  });
  EXPECT_TRUE(tuner.Close());
  tuner.Set(6000);  // after Close: ignored
  EXPECT_EQ(RecordedSnapshot(), Concat(Opening(), wire));
  EXPECT_EQ(tuner.LastSent(), 751);
  EXPECT_TRUE(tuner.Close());
}

TEST(Tuner, CloseIsBoundedWhenThePortHangs) {
  const auto wire = WireOf({400, 101});
  Hold hold(30);
  auto tuner = std::make_unique<Tuner>("COM1:");
  tuner->Set(400);
  ASSERT_TRUE(hold.WaitHeld());
  tuner->Set(101);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tuner->Close(200ms));
  // Not a timing target: only that Close came back although the port did not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(tuner->Close());  // still not finished, and says so
  tuner.reset();                 // the destructor does not wait again

  // Should the port come back, the thread left behind still sends whole words
  // only: the one it was in, then the latest value's.
  hold.Release();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (RecordedSnapshot().size() < Opening().size() + wire.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(RecordedSnapshot(), Concat(Opening(), wire));
}

}  // namespace
