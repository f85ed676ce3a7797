// OPENCOM's cost with both port maps present: the library reads the user's
// and the system's map at every open. Target: well under 1 ms. And the cost
// of a desktop notification where there is no session bus.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "desktop_notify.h"
#include "port_lines.h"

namespace {

namespace fs = std::filesystem;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Maps of a realistic size: comments and a line for each of 20 ports, COM1
// last in the system's map, so both are read through.
void WriteMap(const fs::path& path, int skip) {
  std::ofstream out(path);
  out << "# adapters on this machine\n\n";
  for (int n = 2; n <= 21; ++n) {
    if (n == skip) continue;
    out << "COM" << n << " = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" << n << "-if00-port0,invert=rts+dtr\n";
  }
}

void BM_OpenWithBothMaps(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tirvo-open-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteMap(dir / "user.conf", 0);
  WriteMap(dir / "system.conf", 0);
  std::ofstream(dir / "system.conf", std::ios::app) << "COM1 = virtual,pause-scale=2\n";

  NullBuffer nothing;
  std::ostream out(&nothing);
  tirvo::PortLinesEnvironment e = tirvo::PortLinesEnvironment::Real();
  e.env = [](const char*) -> const char* { return nullptr; };
  e.userMap = (dir / "user.conf").string();
  e.systemMap = (dir / "system.conf").string();
  e.out = &out;
  tirvo::PortLines lines(e);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lines.Open("COM1:"));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenWithBothMaps)->Unit(benchmark::kMicrosecond);

// A report's desktop notification where there is no session bus: it must
// cost the program nothing noticeable.
void BM_NotifyWithoutABus(benchmark::State& state) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tirvo-bench/bus", 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tirvo::NotifyDesktop("ics307", "problem", "remedy"));
  }
}
BENCHMARK(BM_NotifyWithoutABus)->Unit(benchmark::kMicrosecond);

}  // namespace
