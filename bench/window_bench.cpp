// The window on the virtual chip: the time from a key press on the bar to the
// latched word; the lag of the chip behind a held key on slow ports; and the
// time a process takes to its first shown window, beside that of an empty Qt
// window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "form1.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

char* self = nullptr;

// Standard error to /dev/null while it lives: the chip reports each word there.
class Quiet {
 public:
  Quiet() : saved_(dup(2)), null_(open("/dev/null", O_WRONLY)) { dup2(null_, 2); }
  ~Quiet() {
    dup2(saved_, 2);
    close(null_);
    close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_, null_;
};

// Shows the window and gives its bar; none, and the benchmark skipped, when
// the window does not show.
QScrollBar* Shown(Form1& form, benchmark::State& state) {
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    state.SkipWithError("window not shown");
    return nullptr;
  }
  return form.findChild<QScrollBar*>("HScroll1");
}

// From the key press to the end of its tuning cycle, 55 pauses of 0.1 ms on
// the virtual chip, on the tuner's thread.
// With a port value that turns the trace on, the trace is written as well.
void BM_KeyPressToLatchedWord(benchmark::State& state, const char* port) {
  std::string value = port;
  if (value.find("trace=") != std::string::npos) {
    value += "/tirvo-bench-" + std::to_string(getpid()) + ".vcd";
  }
  setenv("TIRVO_COM1", value.c_str(), 1);
  Form1 form;
  QScrollBar* bar = Shown(form, state);
  if (!bar) return;
  std::chrono::duration<double, std::milli> elapsed{};
  {
    Quiet quiet;
    form.WaitTuned(10s);  // the port is open
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      QTest::keyClick(bar, (n++ % 2) ? Qt::Key_Left : Qt::Key_Right);
      if (!form.WaitTuned(10s)) state.SkipWithError("the word did not go out");
    }
    elapsed = std::chrono::steady_clock::now() - start;
  }
  // Wall time per key press over the 5.5 ms of pauses it contains.
  state.counters["over_pauses"] = elapsed.count() / static_cast<double>(state.iterations()) / 5.5;
  if (value != port) unlink(value.substr(value.find("trace=") + 6).c_str());
  setenv("TIRVO_COM1", "virtual", 1);
}

// An arrow key held on a slow port: 60 presses at 30 a second (a held key's
// autorepeat), then the time from the last press until the last value's word
// has gone out (its last pause included). The time shown is that lag; over_word
// is the lag over one word's pauses. Every press used to send its own word,
// which left the chip 1.5 s behind at pause-scale=10 and 32 s at 100.
void BM_HeldKeyLag(benchmark::State& state, const char* port, double scale) {
  setenv("TIRVO_COM1", port, 1);
  Form1 form;
  QScrollBar* bar = Shown(form, state);
  if (!bar) return;
  const double wordSeconds = 55 * 0.1e-3 * scale;
  double lagSum = 0;
  Quiet quiet;
  for (auto _ : state) {
    bar->setValue(1000);
    form.WaitTuned(60s);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_until(next);
      QTest::keyClick(bar, Qt::Key_Right);
      next += std::chrono::microseconds(33'333);
    }
    const auto lastPress = std::chrono::steady_clock::now();
    if (!form.WaitTuned(120s)) state.SkipWithError("the words did not go out");
    const std::chrono::duration<double> lag = std::chrono::steady_clock::now() - lastPress;
    state.SetIterationTime(lag.count());
    lagSum += lag.count();
  }
  state.counters["over_word"] = lagSum / static_cast<double>(state.iterations()) / wordSeconds;
  setenv("TIRVO_COM1", "virtual", 1);
}

// A fresh process that shows a window and ends as soon as it is exposed.
void BM_ProcessToShownWindow(benchmark::State& state, const char* which) {
  for (auto _ : state) {
    char probe[] = "--probe";
    char* argv[] = {self, probe, const_cast<char*>(which), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("probe failed");
      break;
    }
  }
}

int Probe(int argc, char** argv, const char* which) {
  QApplication app(argc, argv);
  QWidget* window = std::strcmp(which, "form1") == 0 ? new Form1 : new QWidget;
  window->show();
  const bool shown = QTest::qWaitForWindowExposed(window);
  delete window;
  return shown ? 0 : 1;
}

}  // namespace

BENCHMARK_CAPTURE(BM_KeyPressToLatchedWord, virtual_chip, "virtual")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyPressToLatchedWord, traced, "virtual,trace=/tmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeldKeyLag, pause_scale_10, "virtual,pause-scale=10", 10.0)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_HeldKeyLag, pause_scale_100, "virtual,pause-scale=100", 100.0)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_ProcessToShownWindow, form1, "form1")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_ProcessToShownWindow, empty_qt_window, "empty")->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
  // Never a real port from here: COM1 is the virtual chip.
  setenv("TIRVO_COM1", "virtual", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  self = argv[0];
  if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) return Probe(argc, argv, argv[2]);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
