// A port's value, the port map files and the order they are looked in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "port_map.h"
#include "port_settings.h"
#include "read_denied.h"

namespace {

namespace fs = std::filesystem;
using tirvo::PortSettings;

// The virtual board's crystal: any the chip takes, fractions allowed.
TEST(PortSettings, TheVirtualChipTakesItsBoardsCrystal) {
  const std::pair<const char*, double> cases[] = {
      {"virtual", 20e6}, {"virtual,crystal=20000400", 20000400}, {"virtual, crystal = 25e6", 25e6},
      {"virtual,crystal=5000000,pause-scale=2", 5e6}, {"virtual,crystal=27000000.5", 0},
      {"virtual,crystal=10000000.25", 10000000.25},
  };
  for (const auto& [value, hz] : cases) {
    const auto parsed = tirvo::ParsePortValue(value);
    if (hz == 0) {
      EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << value;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tirvo::PortSettings>(parsed)) << value << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<tirvo::PortSettings>(parsed).crystalHz, hz) << value;
  }
}

TEST(ParsePortValue, GoodValues) {
  struct Case {
    const char* value;
    PortSettings::Kind kind;
    const char* device;
    std::array<bool, 3> invert;  // RTS, TXD, DTR
    double scale;
    bool bitbang = false;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", PortSettings::Device, "/dev/ttyUSB0", {}, 1},
      {"virtual", PortSettings::Virtual, "", {}, 1},
      {" /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 ", PortSettings::Device,
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", {}, 1},
      {"/dev/ttyUSB0,invert=all", PortSettings::Device, "/dev/ttyUSB0", {true, true, true}, 1},
      {"/dev/ttyUSB0,invert=rts+dtr", PortSettings::Device, "/dev/ttyUSB0", {true, false, true}, 1},
      {"/dev/ttyUSB0, invert=txd , pause-scale=2.5", PortSettings::Device, "/dev/ttyUSB0", {false, true, false}, 2.5},
      {"virtual,pause-scale=1000", PortSettings::Virtual, "", {}, 1000},
      {"/dev/ttyS1,pause-scale=1", PortSettings::Device, "/dev/ttyS1", {}, 1},
      {"/dev/ttyUSB0,bitbang,invert=all", PortSettings::Device, "/dev/ttyUSB0", {true, true, true}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = tirvo::ParsePortValue(c.value);
    ASSERT_TRUE(std::holds_alternative<PortSettings>(parsed)) << std::get<std::string>(parsed);
    const PortSettings& settings = std::get<PortSettings>(parsed);
    EXPECT_EQ(settings.kind, c.kind);
    EXPECT_EQ(settings.device, c.device);
    EXPECT_EQ(settings.invert, c.invert);
    EXPECT_EQ(settings.pauseScale, c.scale);
    EXPECT_EQ(settings.bitbang, c.bitbang);
  }
}

TEST(ParsePortValue, RemotePorts) {
  struct Case {
    const char* value;
    const char* host;
    const char* service;
  };
  const Case cases[] = {
      {"rfc2217://bench-pi.local:2217", "bench-pi.local", "2217"},
      {"rfc2217://192.168.1.20:7000,invert=all", "192.168.1.20", "7000"},
      {"rfc2217://[fd00::7]:2217", "fd00::7", "2217"},
      {"rfc2217://[fe80::1%eth0]:1", "fe80::1%eth0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = tirvo::ParsePortValue(c.value);
    ASSERT_TRUE(std::holds_alternative<PortSettings>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<PortSettings>(parsed).kind, PortSettings::Remote);
    EXPECT_EQ(std::get<PortSettings>(parsed).host, c.host);
    EXPECT_EQ(std::get<PortSettings>(parsed).service, c.service);
  }
}

TEST(ParsePortValue, RemotePortsInsideTls) {
  const auto parsed = tirvo::ParsePortValue(
      "rfc2217s://127.0.0.1:2217, cert=/etc/ics307/client.crt,key=/etc/ics307/client.key,ca=/etc/ics307/ca.crt,"
      "name=bench.lan,invert=rts");
  ASSERT_TRUE(std::holds_alternative<PortSettings>(parsed)) << std::get<std::string>(parsed);
  const PortSettings& s = std::get<PortSettings>(parsed);
  EXPECT_EQ(s.kind, PortSettings::Remote);
  EXPECT_TRUE(s.tls);
  EXPECT_EQ(s.device, "rfc2217s://127.0.0.1:2217");
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.cert, "/etc/ics307/client.crt");
  EXPECT_EQ(s.key, "/etc/ics307/client.key");
  EXPECT_EQ(s.ca, "/etc/ics307/ca.crt");
  EXPECT_EQ(s.name, "bench.lan");
  EXPECT_TRUE(s.Inverted(tirvo::Line::Rts));
  // Without a certificate of our own, for a server that checks none.
  const auto plain = tirvo::ParsePortValue("rfc2217s://[fd00::7]:2217,ca=/ca.pem");
  ASSERT_TRUE(std::holds_alternative<PortSettings>(plain)) << std::get<std::string>(plain);
  EXPECT_TRUE(std::get<PortSettings>(plain).cert.empty());
  EXPECT_FALSE(std::get<PortSettings>(tirvo::ParsePortValue("rfc2217://bench:2217")).tls);

  const std::pair<const char*, const char*> refused[] = {
      {"rfc2217s://bench:2217", "rfc2217s:// needs ca=PATH"},
      {"rfc2217s://bench:2217,ca=/c,cert=/a", "cert= needs key="},
      {"rfc2217s://bench:2217,ca=/c,key=/k", "key= needs cert="},
      {"rfc2217s://bench:2217,ca=ca.pem", "ca=ca.pem: the file needs an absolute path"},
      {"rfc2217s://bench:2217,ca=/c,ca=/d", "ca is given twice"},
      {"rfc2217s://bench:2217,ca=", "ca needs a value"},
      {"rfc2217s://bench:2217,ca=/c,name=a/b", "name=a/b: the name holds a character"},
      {"rfc2217://bench:2217,ca=/c", "ca= belongs to a port inside TLS"},
      {"/dev/ttyUSB0,cert=/c", "cert= belongs to a port inside TLS"},
      {"rfc2217s://bench,ca=/c", "name the host and the port"},
  };
  for (const auto& [value, says] : refused) {
    SCOPED_TRACE(value);
    const auto result = tirvo::ParsePortValue(value);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_NE(std::get<std::string>(result).find(says), std::string::npos) << std::get<std::string>(result);
  }
}

TEST(ParsePortValue, GpioLines) {
  struct Case {
    const char* value;
    const char* device;
    std::array<std::string, 3> lines;  // RTS, TXD, DTR
    bool byName;
  };
  const Case cases[] = {
      {"/dev/gpiochip0,rts=17,txd=27,dtr=22", "/dev/gpiochip0", {"17", "27", "22"}, false},
      {"/dev/gpiochip4, dtr=GPIO22 ,txd=GPIO27,rts=GPIO17,invert=txd", "/dev/gpiochip4",
       {"GPIO17", "GPIO27", "GPIO22"}, false},
      {"gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22,pause-scale=2,trace=/tmp/g.vcd", "gpio",
       {"GPIO17", "GPIO27", "GPIO22"}, true},
      // Any node with the three lines (a udev link to the header's chip).
      {"/dev/gpio-header,rts=0,txd=1,dtr=2", "/dev/gpio-header", {"0", "1", "2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = tirvo::ParsePortValue(c.value);
    ASSERT_TRUE(std::holds_alternative<PortSettings>(parsed)) << std::get<std::string>(parsed);
    const PortSettings& settings = std::get<PortSettings>(parsed);
    EXPECT_EQ(settings.kind, PortSettings::Gpio);
    EXPECT_EQ(settings.device, c.device);
    EXPECT_EQ(settings.gpioLines, c.lines);
    EXPECT_EQ(settings.GpioByName(), c.byName);
  }
  const auto options = std::get<PortSettings>(tirvo::ParsePortValue(cases[2].value));
  EXPECT_EQ(options.pauseScale, 2);
  EXPECT_EQ(options.trace, "/tmp/g.vcd");
  EXPECT_TRUE(std::get<PortSettings>(tirvo::ParsePortValue(cases[1].value)).Inverted(tirvo::Line::Txd));
}

TEST(ParsePortValue, TraceTakesAnAbsolutePath) {
  const auto parsed = tirvo::ParsePortValue("/dev/ttyUSB0,trace=/home/u/bench/com1.vcd,invert=all");
  ASSERT_TRUE(std::holds_alternative<PortSettings>(parsed));
  EXPECT_EQ(std::get<PortSettings>(parsed).trace, "/home/u/bench/com1.vcd");
}

TEST(ParsePortValue, BadValuesNameTheBadPart) {
  struct Case {
    const char* value;
    const char* says;
  };
  const Case cases[] = {
      {"", "the device is empty"},
      {"  ,invert=all", "the device is empty"},
      {"ttyUSB0", "\"ttyUSB0\" is not a device; name it by its full path"},
      {"Virtual", "\"Virtual\" is not a device"},
      {"/dev/ttyUSB0,speed=9600", "\"speed=9600\" is not an option"},
      {"/dev/ttyUSB0,invert", "invert needs a value"},
      {"/dev/ttyUSB0,invert=", "invert= needs all, or rts, txd and dtr"},
      {"/dev/ttyUSB0,invert=rts+cts", "\"cts\" is not a line"},
      {"/dev/ttyUSB0,invert=rts+", "\"\" is not a line"},
      {"/dev/ttyUSB0,invert=RTS", "\"RTS\" is not a line"},
      {"/dev/ttyUSB0,invert=all,invert=rts", "invert is given twice"},
      {"/dev/ttyUSB0,pause-scale=0.5", "pause-scale=0.5: the scale must be a number from 1 to 1000"},
      {"/dev/ttyUSB0,pause-scale=1001", "pause-scale=1001: the scale"},
      {"/dev/ttyUSB0,pause-scale=2x", "pause-scale=2x: the scale"},
      {"/dev/ttyUSB0,pause-scale=nan", "pause-scale=nan: the scale"},
      {"/dev/ttyUSB0,pause-scale=inf", "pause-scale=inf: the scale"},
      {"/dev/ttyUSB0,pause-scale=0x10", "pause-scale=0x10: the scale"},
      {"/dev/ttyUSB0,pause-scale=", "pause-scale=: the scale"},
      {"/dev/ttyUSB0,", "an empty option"},
      {"/dev/ttyUSB0,,invert=all", "an empty option"},
      {"virtual,bitbang", "bitbang works only on an FTDI adapter's device (/dev/serial/by-id/usb-FTDI_...), not on the "
                          "virtual chip"},
      {"rfc2217://bench:2217,bitbang", "bitbang works only on an FTDI adapter's device"},
      {"/dev/ttyUSB0,bitbang=1", "bitbang takes no value"},
      {"/dev/ttyUSB0,bitbang,bitbang", "bitbang is given twice"},
      {"virtual,trace=trace.vcd", "trace=trace.vcd: the trace needs an absolute path"},
      {"rfc2217://bench:", "the port must be a number from 1 to 65535"},
      {"rfc2217://bench:0", "the port must be a number from 1 to 65535"},
      {"rfc2217://bench:65536", "the port must be a number from 1 to 65535"},
      {"rfc2217://bench:99999999999999999999", "the port must be a number"},
      {"rfc2217://bench", "name the host and the port"},
      {"rfc2217://:2217", "the host is empty"},
      {"rfc2217://fd00::7:2217", "an IPv6 address goes in brackets"},
      {"rfc2217://[fd00::7]2217", "an IPv6 address goes in brackets with the port after them"},
      {"rfc2217://be nch:2217", "no host name has"},
      {"rfc2217://a/b:2217", "no host name has"},
      {"virtual,trace=", "trace=: the trace needs an absolute path"},
      {"virtual,trace=/a.vcd,trace=/b.vcd", "trace is given twice"},
      {"/dev/gpiochip0", "GPIO lines need rts=, txd= and dtr=; rts=, txd=, dtr= is missing"},
      {"/dev/gpiochip0,rts=17,txd=27", "dtr= is missing: /dev/gpiochip0,rts=LINE,txd=LINE,dtr=LINE"},
      {"gpio,rts=GPIO17,dtr=GPIO22", "txd= is missing: gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22"},
      {"gpio", "rts=, txd=, dtr= is missing"},
      {"/dev/gpiochip0,rts=17,txd=27,dtr=17", "rts=17 and dtr=17 are the same line"},
      {"/dev/gpiochip0,rts=17,txd=017,dtr=22", "rts=17 and txd=017 are the same line"},
      {"gpio,rts=GPIO17,txd=GPIO17,dtr=GPIO22", "rts=GPIO17 and txd=GPIO17 are the same line"},
      {"gpio,rts=17,txd=27,dtr=22", "rts=17: with gpio the lines go by their names"},
      {"/dev/gpiochip0,rts=17,rts=18,txd=27,dtr=22", "rts= is given twice"},
      {"/dev/gpiochip0,rts=,txd=27,dtr=22", "rts= needs a line"},
      {"virtual,rts=17", "rts= names a GPIO line; only a GPIO chip"},
      {"rfc2217://bench:2217,dtr=2", "dtr= names a GPIO line"},
      {"/dev/gpiochip0,rts=17,txd=27,dtr=22,bitbang", "bitbang works only on an FTDI adapter's device"},
      {"/dev/ttyUSB0,bitbang,rts=17,txd=27,dtr=22", "bitbang works only on an FTDI adapter's device, not on GPIO"},
      {"gpiochip0,rts=17,txd=27,dtr=22", "name it by its full path (/dev/...), use virtual, rfc2217://HOST:PORT, or gpio"},
      {"gpio,rts", "\"rts\" is not an option"},
      {"virtual,crystal=4999999", "crystal=4999999: the chip takes a crystal from 5000000 to 27000000 Hz"},
      {"virtual,crystal=27000001", "from 5000000 to 27000000 Hz"},
      {"virtual,crystal=20MHz", "crystal=20MHz: the chip takes"},
      {"virtual,crystal=nan", "crystal=nan: the chip takes"},
      {"virtual,crystal=", "crystal=: the chip takes"},
      {"virtual,crystal", "crystal=: the chip takes"},
      {"virtual,crystal=20e6,crystal=20e6", "crystal is given twice"},
      {"/dev/ttyUSB0,crystal=20000000", "crystal= belongs to the virtual chip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = tirvo::ParsePortValue(c.value);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find(c.says), std::string::npos) << std::get<std::string>(parsed);
  }
}

TEST(ParsePortName, ComNamesOnly) {
  const std::map<std::string, int> cases = {
      {"COM1:", 1}, {"COM1", 1}, {"com1:", 1}, {"cOm10", 10}, {"COM99:", 99}, {"COM0", 0},
      {"COM01", 0}, {"COM100", 0}, {"COM1::", 0}, {"COM", 0}, {"COM-1", 0}, {"COM1 ", 0},
      {"LPT1:", 0}, {"/dev/ttyS0", 0}, {"..", 0}, {"", 0},
  };
  for (const auto& [name, port] : cases) EXPECT_EQ(tirvo::ParsePortName(name), port) << name;
  EXPECT_EQ(tirvo::ParsePortName("COM1:", false), 0);
}

TEST(UserMapPath, FollowsXdgConfigHome) {
  const auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  EXPECT_EQ(tirvo::UserMapPath(env({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})), "/x/cfg/tirvo/ports.conf");
  EXPECT_EQ(tirvo::UserMapPath(env({{"HOME", "/home/u"}})), "/home/u/.config/tirvo/ports.conf");
  EXPECT_EQ(tirvo::UserMapPath(env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})),
            "/home/u/.config/tirvo/ports.conf");
  EXPECT_EQ(tirvo::UserMapPath(env({})), "");
}

class PortMaps : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tirvo-maps-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    user = (dir_ / "user.conf").string();
    system = (dir_ / "system.conf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  tirvo::Resolved Resolve(const char* name) {
    return tirvo::ResolvePort(name, {[this](const char* v) -> const char* {
                                       auto it = env.find(v);
                                       return it == env.end() ? nullptr : it->second.c_str();
                                     },
                                     user, system});
  }

  std::map<std::string, std::string> env;
  std::string user, system;

 private:
  fs::path dir_;
};

TEST_F(PortMaps, VariableThenUserThenSystemThenDefault) {
  Write(user, "# my adapters\nCOM1 = /dev/user1\ncom2=/dev/user2 # the bench\n\n");
  Write(system, "COM1 = /dev/system1\nCOM2 = /dev/system2\nCOM3 = /dev/system3,invert=all\n");
  env["TIRVO_COM1"] = "virtual";
  struct Case {
    const char* name;
    tirvo::Resolved::From from;
    std::string origin;
    const char* value;
  };
  const Case cases[] = {
      {"COM1:", tirvo::Resolved::Variable, "TIRVO_COM1", "virtual"},
      {"COM2:", tirvo::Resolved::UserMap, user + ":3", "/dev/user2"},
      {"COM3:", tirvo::Resolved::SystemMap, system + ":3", "/dev/system3,invert=all"},
      {"COM4:", tirvo::Resolved::Default, "default", "/dev/ttyS3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tirvo::Resolved r = Resolve(c.name);
    EXPECT_EQ(r.from, c.from);
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.value, c.value);
    EXPECT_TRUE(r.settings.has_value()) << r.refusal;
    EXPECT_TRUE(r.warnings.empty());
  }
}

TEST_F(PortMaps, MissingFilesAreNormal) {
  const tirvo::Resolved r = Resolve("COM2");
  EXPECT_EQ(r.value, "/dev/ttyS1");
  EXPECT_TRUE(r.warnings.empty());
}

TEST_F(PortMaps, MalformedLinesAreIgnoredAndNamed) {
  Write(user, "COM1 /dev/ttyUSB0\nLPT1 = /dev/lp0\nCOM2 = /dev/ttyUSB1\n");
  Write(system, "COM1 = /dev/system1\n");
  const tirvo::Resolved r = Resolve("COM1");
  EXPECT_EQ(r.origin, system + ":1");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], user + ":1: expected COMn = VALUE");
  EXPECT_EQ(r.warnings[1], user + ":2: \"LPT1\" is not a port name; use COM1 to COM99");
}

TEST_F(PortMaps, ABadValueRefusesThePortWithItsOrigin) {
  // Nothing is opened on a guess: the system map and the default do not stand in.
  Write(user, "COM1 = /dev/ttyUSB0,invert=cts\n");
  Write(system, "COM1 = /dev/ttyUSB1\n");
  env["TIRVO_COM2"] = "";
  tirvo::Resolved r = Resolve("COM1:");
  EXPECT_FALSE(r.settings);
  EXPECT_EQ(r.refusal, "COM1 (" + user + ":1): invert=cts: \"cts\" is not a line; use all, or rts, txd and dtr joined by +");
  r = Resolve("COM2:");
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.refusal.find("COM2 (TIRVO_COM2): the device is empty"), std::string::npos) << r.refusal;
  r = Resolve("LPT1");
  EXPECT_FALSE(r.settings);
  EXPECT_EQ(r.refusal, "\"LPT1\" is not a port name; use COM1 to COM99");
}

// A map that cannot be read may hold the port: nothing after it stands in,
// neither the system's map nor the default device, and the refusal says
// which file and why. The variable still decides first.
TEST_F(PortMaps, AMapThatCannotBeReadHidesWhatComesAfterIt) {
  Write(user, "# the bench\nCOM2 = virtual\n");
  Write(system, "COM1 = /dev/system1\n");
  {
    ReadDenied denied(user);
    ASSERT_TRUE(denied.ok()) << "cannot make " << user << " unreadable";
    env["TIRVO_COM3"] = "virtual";
    struct Case {
      const char* name;
      bool refused;
    };
    for (const Case& c : {Case{"COM1", true}, Case{"COM2", true}, Case{"COM4", true}, Case{"COM3", false}}) {
      SCOPED_TRACE(c.name);
      const tirvo::Resolved r = Resolve(c.name);
      EXPECT_EQ(!r.settings, c.refused) << r.refusal;
      if (!c.refused) continue;
      EXPECT_EQ(r.refusal, std::string(c.name) + ": cannot read the port map " + user +
                               ": Permission denied, so where " + c.name + " points is not known");
      EXPECT_EQ(r.from, tirvo::Resolved::UserMap);
      EXPECT_NE(r.remedy.find("TIRVO_" + std::string(c.name) + "=VALUE"), std::string::npos) << r.remedy;
    }
    // The system's map: only where the user's does not decide.
    denied.Restore();
    fs::permissions(user, fs::perms(0644));
    ReadDenied systemDenied(system);
    ASSERT_TRUE(systemDenied.ok());
    EXPECT_TRUE(Resolve("COM2").settings);
    const tirvo::Resolved r = Resolve("COM1");
    EXPECT_FALSE(r.settings);
    EXPECT_EQ(r.from, tirvo::Resolved::SystemMap);
    EXPECT_NE(r.refusal.find("cannot read the port map " + system + ": Permission denied"), std::string::npos);
  }
  // A folder where the map should be cannot be read by anyone.
  fs::remove(user);
  fs::create_directory(user);
  EXPECT_NE(Resolve("COM1").refusal.find(user + ": Is a directory"), std::string::npos);
}

}  // namespace
