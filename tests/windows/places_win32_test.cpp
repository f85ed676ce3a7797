// Port values and maps as the Windows build reads them: COMn and \\.\COMn
// name serial ports, the maps live in %APPDATA% and %PROGRAMDATA%, COMn
// stands for \\.\COMn by default, and what is Linux only is said plainly.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "port_lines.h"
#include "port_map.h"
#include "port_settings.h"

namespace {

tirvo::EnvLookup Env(std::map<std::string, std::string> values) {
  return [values](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(Win32Places, MapsLiveInTheUsersAndTheMachinesProfile) {
  const auto env = Env({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}, {"PROGRAMDATA", "C:\\ProgramData"},
                        {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x"}});
  EXPECT_EQ(tirvo::UserMapPath(env), "C:\\Users\\u\\AppData\\Roaming\\tirvo\\ports.conf");
  EXPECT_EQ(tirvo::SystemMapPath(env), "C:\\ProgramData\\tirvo\\ports.conf");
  EXPECT_EQ(tirvo::UserMapPath(Env({})), "");
  EXPECT_EQ(tirvo::SystemMapPath(Env({})), "");
}

TEST(Win32Places, ComNamesAndDevicePathsAreSerialPorts) {
  EXPECT_EQ(tirvo::DefaultDevice(1), "\\\\.\\COM1");
  EXPECT_EQ(tirvo::DefaultDevice(12), "\\\\.\\COM12");
  struct Case {
    const char* value;
    const char* device;
  };
  for (const Case& c : {Case{"COM3", "\\\\.\\COM3"}, Case{"com12", "\\\\.\\com12"},
                        Case{"\\\\.\\COM10,invert=rts", "\\\\.\\COM10"}}) {
    SCOPED_TRACE(c.value);
    const auto parsed = tirvo::ParsePortValue(c.value);
    ASSERT_TRUE(std::holds_alternative<tirvo::PortSettings>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<tirvo::PortSettings>(parsed).kind, tirvo::PortSettings::Device);
    EXPECT_EQ(std::get<tirvo::PortSettings>(parsed).device, c.device);
  }
  for (const char* value : {"/dev/ttyUSB0", "COM0", "C:\\COM3", "ttyS0"}) {
    SCOPED_TRACE(value);
    const auto parsed = tirvo::ParsePortValue(value);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find("COMn or \\\\.\\COMn"), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

TEST(Win32Places, TheTraceTakesADrivePath) {
  const auto good = tirvo::ParsePortValue("virtual,trace=C:\\Users\\u\\t.vcd");
  ASSERT_TRUE(std::holds_alternative<tirvo::PortSettings>(good)) << std::get<std::string>(good);
  EXPECT_EQ(std::get<tirvo::PortSettings>(good).trace, "C:\\Users\\u\\t.vcd");
  for (const char* value : {"virtual,trace=t.vcd", "virtual,trace=C:t.vcd"}) {
    const auto bad = tirvo::ParsePortValue(value);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad)) << value;
    EXPECT_NE(std::get<std::string>(bad).find("absolute path (C:\\Users\\...)"), std::string::npos);
  }
}

class Win32Maps : public testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("tirvo-maps-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder / "user" / "tirvo");
    std::filesystem::create_directories(folder / "machine" / "tirvo");
    env = Env({{"APPDATA", (folder / "user").string()}, {"PROGRAMDATA", (folder / "machine").string()}});
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void Write(const char* who, const std::string& text) {
    std::ofstream(folder / who / "tirvo" / "ports.conf", std::ios::binary) << text;
  }
  tirvo::Resolved Resolve(const char* name) {
    return tirvo::ResolvePort(name, {env, tirvo::UserMapPath(env), tirvo::SystemMapPath(env)});
  }

  std::filesystem::path folder;
  tirvo::EnvLookup env;
};

TEST_F(Win32Maps, UserThenMachineThenTheRealPort) {
  Write("user", "# mine\r\nCOM1 = COM4\r\n");
  Write("machine", "COM1 = virtual\r\nCOM2 = \\\\.\\COM7\r\n");
  const tirvo::Resolved one = Resolve("COM1:"), two = Resolve("com2"), three = Resolve("COM3");
  ASSERT_TRUE(one.settings && two.settings && three.settings);
  EXPECT_EQ(one.settings->device, "\\\\.\\COM4");
  EXPECT_EQ(one.origin, (folder / "user" / "tirvo" / "ports.conf").string() + ":2");
  EXPECT_EQ(two.settings->device, "\\\\.\\COM7");
  EXPECT_EQ(two.from, tirvo::Resolved::SystemMap);
  EXPECT_EQ(three.settings->device, "\\\\.\\COM3");
  EXPECT_EQ(three.origin, "default");
}

TEST_F(Win32Maps, TheVariableGoesFirstAndMissingMapsAreNormal) {
  env = Env({{"APPDATA", (folder / "nowhere").string()}, {"TIRVO_COM1", "virtual"}});
  const tirvo::Resolved r = Resolve("COM1");
  ASSERT_TRUE(r.settings) << r.refusal;
  EXPECT_EQ(r.settings->kind, tirvo::PortSettings::Virtual);
  EXPECT_EQ(r.origin, "TIRVO_COM1");
  const tirvo::Resolved d = Resolve("COM2");
  ASSERT_TRUE(d.settings) << d.refusal;
  EXPECT_EQ(d.settings->device, "\\\\.\\COM2");
}

// A mapping to what only Linux has opens nothing and says so.
TEST(Win32Ports, LinuxOnlyKindsAreSaidPlainly) {
  struct Case {
    const char* value;
    const char* said;
  };
  for (const Case& c : {Case{"gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22", "GPIO lines are Linux only"},
                        Case{"rfc2217://localhost:2217", "ports over the network (rfc2217://) are Linux only"},
                        Case{"COM3,bitbang", "FTDI bit-bang is Linux only"}}) {
    SCOPED_TRACE(c.value);
    std::ostringstream out;
    tirvo::PortLinesEnvironment e = tirvo::PortLinesEnvironment::Real();
    const std::string value = c.value;
    e.env = [value](const char* name) -> const char* {
      return std::string(name) == "TIRVO_COM1" ? value.c_str() : nullptr;
    };
    e.userMap.clear();
    e.systemMap.clear();
    e.out = &out;
    tirvo::PortLines lines(e);
    EXPECT_EQ(lines.Open("COM1:"), 0);
    EXPECT_NE(out.str().find(c.said), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("nothing was opened"), std::string::npos) << out.str();
  }
}

// A COM port that is not there is said to be missing, with the ports that
// are, and nothing latches.
TEST(Win32Ports, AMissingPortIsSaidWithTheWayToMapAnother) {
  std::ostringstream out;
  tirvo::PortLinesEnvironment e = tirvo::PortLinesEnvironment::Real();
  e.env = [](const char* name) -> const char* {
    return std::string(name) == "TIRVO_COM1" ? "COM97" : nullptr;
  };
  e.out = &out;
  tirvo::PortLines lines(e);
  EXPECT_EQ(lines.Open("COM1"), 0);
  EXPECT_NE(out.str().find("COM1 (\\\\.\\COM97, from TIRVO_COM1): cannot open"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("The port does not exist."), std::string::npos) << out.str();
  EXPECT_FALSE(lines.Set(tirvo::Line::Dtr, 0));
}

}  // namespace
