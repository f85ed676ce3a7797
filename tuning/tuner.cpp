#include "tuner.h"

#include <atomic>
#include <utility>

#include "tirvo.h"

namespace {
std::atomic<Tuner::DeliveredHook> deliveredHook{nullptr};
}  // namespace

void Tuner::SetDeliveredHook(DeliveredHook hook) { deliveredHook.store(hook); }

Tuner::Tuner(std::string portName, SentHandler onSent) : state_(std::make_shared<State>()) {
  state_->onSent = std::move(onSent);
  thread_ = std::thread(&Tuner::Run, state_, std::move(portName));
}

Tuner::~Tuner() { Close(); }

void Tuner::Set(std::int16_t barValue) {
  if (barValue < kBarMin || barValue > kBarMax) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return;
    state_->waiting = barValue;
  }
  state_->changed.notify_all();
}

int Tuner::WaitOpened() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->opened.has_value(); });
  return *state_->opened;
}

std::optional<int> Tuner::Opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

bool Tuner::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [this] {
    return state_->stopped || (state_->opened && !state_->inFlight && !state_->waiting);
  });
}

std::optional<std::int16_t> Tuner::LastSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastSent;
}

std::optional<std::int16_t> Tuner::LastDelivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastDelivered;
}

bool Tuner::Close(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return finished_;
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
  const bool done = state_->changed.wait_for(lock, bound, [this] { return state_->stopped; });
  if (!done) state_->onSent = nullptr;  // whoever handed it in may be gone soon
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  finished_ = done;
  return done;
}

void Tuner::Run(std::shared_ptr<State> state, std::string portName) {
  const int opened = OPENCOM(portName.c_str());
  TIMEINIT();
  std::unique_lock lock(state->mutex);
  state->opened = opened;
  state->changed.notify_all();
  for (;;) {
    state->changed.wait(lock, [&] { return state->waiting || state->closing; });
    if (!state->waiting) break;  // closing, and nothing left to send
    const std::int16_t value = *state->waiting;
    state->waiting.reset();
    state->inFlight = true;
    lock.unlock();
    bool delivered = false;
    const auto texts = Retune(value, &delivered);
    if (texts && delivered) {
      if (const DeliveredHook hook = deliveredHook.load()) {
        if (const auto word = WordFor(value)) hook(value, *word);
      }
    }
    lock.lock();
    // The handler runs unlocked, from a copy taken under the lock.
    if (texts && state->onSent) {
      const SentHandler onSent = state->onSent;
      lock.unlock();
      onSent(value, *texts);
      lock.lock();
    }
    state->inFlight = false;
    state->lastSent = value;
    state->lastDelivered = delivered ? std::optional<std::int16_t>(value) : std::nullopt;
    state->changed.notify_all();
  }
  state->stopped = true;
  state->changed.notify_all();
}
