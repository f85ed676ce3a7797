// The window on the virtual chip: the time from a key press on the bar to the
// latched word, and the time a process takes to its first shown window,
// beside that of an empty Qt window.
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

#include "form1.h"

extern char** environ;

namespace {

char* self = nullptr;

// The key press runs a whole tuning cycle, 55 pauses of 0.1 ms on the virtual
// chip, and returns once the word is latched.
// With a port value that turns the trace on, the trace is written as well.
void BM_KeyPressToLatchedWord(benchmark::State& state, const char* port) {
  std::string value = port;
  if (value.find("trace=") != std::string::npos) {
    value += "/tirvo-bench-" + std::to_string(getpid()) + ".vcd";
  }
  setenv("TIRVO_COM1", value.c_str(), 1);
  Form1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    state.SkipWithError("window not shown");
    return;
  }
  QScrollBar* bar = form.findChild<QScrollBar*>("HScroll1");
  // The chip reports each word on standard error; keep the report quiet here.
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  int n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) QTest::keyClick(bar, (n++ % 2) ? Qt::Key_Left : Qt::Key_Right);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  dup2(saved, 2);
  close(null);
  close(saved);
  // Wall time per key press over the 5.5 ms of pauses it contains.
  state.counters["over_pauses"] = elapsed.count() / static_cast<double>(state.iterations()) / 5.5;
  if (value != port) unlink(value.substr(value.find("trace=") + 6).c_str());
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
