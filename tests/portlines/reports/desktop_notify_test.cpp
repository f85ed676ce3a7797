// Reports on the desktop, on a private session bus of the test's own
// (dbus-daemon with its own configuration and address, no activatable
// services) with a notification service of the test's own that records
// every call. Nothing here talks to the user's own session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_notify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts a program with the given standard error (or this one's) and
// returns its pid.
pid_t Spawn(const std::vector<std::string>& args, int stderrFd = -1, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(path);
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DesktopNotify : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tirvo-bus-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (dir / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(WaitFor(dir / "bus")) << "dbus-daemon did not start";
    address_ = "unix:path=" + (dir / "bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    if (recorder_ > 0) kill(recorder_, SIGTERM), Wait(recorder_);
    if (daemon_ > 0) kill(daemon_, SIGTERM), Wait(daemon_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(dir);
  }
  void StartRecorder() {
    recorder_ = Spawn({NOTIFY_RECORDER, (dir / "calls").string()});
    ASSERT_GT(recorder_, 0);
    ASSERT_TRUE(WaitFor(dir / "calls")) << "the notification service did not start";
  }
  std::vector<std::string> Calls() { return Lines(dir / "calls"); }

  fs::path dir;

 private:
  pid_t daemon_ = -1, recorder_ = -1;
  std::string address_;
};

TEST_F(DesktopNotify, ResultsWithAndWithoutTheService) {
  // No notification service: the bus says so at once, with no wait for a
  // reply.
  EXPECT_EQ(tirvo::NotifyDesktop("ics307", "problem", "remedy"), tirvo::NotifyResult::NoService);
  StartRecorder();
  EXPECT_EQ(tirvo::NotifyDesktop("ics307", "The problem.", "The remedy: <b>map</b> COM1 & go."),
            tirvo::NotifyResult::Sent);
  // The body is shown as text, even where the service reads markup.
  EXPECT_EQ(Calls(), std::vector<std::string>{
                         "ics307|ics307|ics307|The problem.|The remedy: &lt;b&gt;map&lt;/b&gt; COM1 &amp; go."});
  // No bus at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(tirvo::NotifyDesktop("ics307", "problem", "remedy"), tirvo::NotifyResult::NoBus);
}

TEST_F(DesktopNotify, TheLibraryShowsEachProblemOnceWhenNotOnATerminal) {
  StartRecorder();
  // A user map with a bad line, and COM1 mapped to an adapter that is not
  // plugged in: two problems, however often the port is opened and used.
  const fs::path map = dir / "config/tirvo/ports.conf";
  fs::create_directories(map.parent_path());
  std::ofstream(map) << "COM1 /nonexistent/tirvo-test/ttyUSB8\nCOM1 = /nonexistent/tirvo-test/ttyUSB9\n";
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  unsetenv("TIRVO_COM1");

  // Standard error to a file, as from a desktop menu.
  const int file = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  EXPECT_EQ(Wait(Spawn({REPORT_PROBE}, file)), 0);
  close(file);
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[0], "report_probe|report_probe|report_probe|" + map.string() +
                          ":1: expected COMn = VALUE; the line is ignored.|Lines are COMn = VALUE; # starts a comment.");
  EXPECT_EQ(calls[1].rfind("report_probe|report_probe|report_probe|COM1 (/nonexistent/tirvo-test/ttyUSB9, from " +
                               map.string() + ":2): cannot open: No such file or directory.|The device does not exist.",
                           0),
            0u)
      << calls[1];
  EXPECT_EQ(Lines(dir / "stderr").size(), 2u) << "standard error has the same two reports";

  // Standard error on a terminal: nothing on the desktop.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Wait(Spawn({REPORT_PROBE}, slave)), 0);
  close(slave);
  close(master);
  EXPECT_EQ(Calls().size(), 2u);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
