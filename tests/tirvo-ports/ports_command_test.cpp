// tirvo-ports on a fake /sys, /dev and /proc, with a scratch port map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_tree.h"
#include "ports_command.h"

namespace {

namespace fs = std::filesystem;

class PortsCommand : public testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    tirvo::PortsCommandEnvironment e;
    e.env = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    e.userMap = userMap;
    e.systemMap = tree.path("etc/tirvo/ports.conf");
    e.roots = {tree.sys(), tree.dev(), tree.proc()};
    e.uid = 1000;
    e.groups = {1000};
    e.self = 1;
    return tirvo::RunPortsCommand(args, e, out, err);
  }
  std::string UserMap() const {
    std::ifstream in(userMap);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  FakeTree tree;
  std::string userMap = tree.path("home/.config/tirvo/ports.conf");
  std::map<std::string, std::string> env;
  std::ostringstream out, err;
};

TEST_F(PortsCommand, ListsDevicesWithTheirMarksAndThePortMappings) {
  ::chmod(tree.path("dev/ttyUSB0").c_str(), 0660);
  ::chmod(tree.path("dev/ttyS0").c_str(), 0666);
  FakeTree::Write(tree.path("etc/tirvo/ports.conf"), "COM2 = virtual\nCOM7 = /dev/ttyUSB0,invert=all\nbad line");
  env["TIRVO_COM3"] = "/dev/ttyACM0";
  env["TIRVO_COM4"] = "rfc2217://bench-pi.local:2217";
  ASSERT_EQ(Run({}), 0) << err.str();
  const std::string sys = tree.path("etc/tirvo/ports.conf");
  EXPECT_EQ(out.str(),
            "Serial devices:\n"
            "  /dev/ttyS0  serial  [console]\n"
            "  /dev/ttyUSB0  ftdi_sio  [in use, no access: join the group root]\n"
            "      /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0\n"
            "      USB 0403:6001, FTDI, FT232R USB UART, serial A10KXYZ\n"
            "\n"
            "Ports:\n"
            "  COM1 = /dev/ttyS0  (default; present, the console: refused)\n"
            "  COM2 = virtual  (from " + sys + ":1; the virtual chip)\n"
            "  COM3 = /dev/ttyACM0  (from TIRVO_COM3; not present)\n"
            "  COM4 = rfc2217://bench-pi.local:2217  (from TIRVO_COM4; over the network, not connected to from here)\n"
            "  COM7 = /dev/ttyUSB0,invert=all  (from " + sys + ":2; present)\n"
            "  ignored: " + sys + ":3: expected COMn = VALUE\n");
  EXPECT_EQ(err.str(), "");
}

// A port mapped with bitbang says what it will get, from sysfs and the
// permissions of the adapter's USB node; nothing is opened.
TEST_F(PortsCommand, SaysWhatABitbangMappingWillGet) {
  tree.AddAdapter(1, "ch341-uart", "1a86", "7523");
  // The FT232R's USB node: a scratch file in the fake /dev, which
  // tirvo-ports only looks at (stat), as it looks at every device.
  const std::string node = tree.path("dev/bus/usb/001/003");
  struct Case {
    const char* value;
    int nodeMode;  // -1: no node
    const char* says;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0,bitbang", 0666, "present; bitbang: ready"},
      {"/dev/ttyUSB0,bitbang", 0600,
       "present; bitbang: the tty path is used, because you may not open its USB node /dev/bus/usb/001/003 "
       "(install the udev rule 60-tirvo-ftdi.rules and plug the adapter in again)"},
      {"/dev/ttyUSB0,bitbang", -1,
       "present; bitbang: the tty path is used, because its USB node /dev/bus/usb/001/003 is not there"},
      {"/dev/ttyUSB1,bitbang", 0666, "present; bitbang: the tty path is used, because it is not an FTDI chip"},
      {"/dev/ttyUSB0", 0600, "present)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + std::string(" ") + std::to_string(c.nodeMode));
    fs::remove(node);
    if (c.nodeMode >= 0) {
      FakeTree::Write(node, "");
      fs::permissions(node, static_cast<fs::perms>(c.nodeMode));
    }
    env["TIRVO_COM1"] = c.value;
    ASSERT_EQ(Run({}), 0) << err.str();
    EXPECT_NE(out.str().find("  COM1 = " + std::string(c.value) + "  (from TIRVO_COM1; " + c.says),
              std::string::npos)
        << out.str();
  }
}

// Families whose chips differ in break get one line saying what the library
// checks at open; the others none.
TEST_F(PortsCommand, SaysWhatIsCheckedAtOpenWhereTheFamilyVaries) {
  tree.AddAdapter(1, "ch341-uart", "1a86", "7523");
  tree.AddAdapter(2, "cp210x", "10c4", "ea60");
  tree.AddAdapter(3, "pl2303", "067b", "2303");
  ASSERT_EQ(Run({}), 0) << err.str();
  const std::string listed = out.str();
  EXPECT_NE(listed.find("  /dev/ttyUSB1  ch341-uart\n"
                        "      USB 1a86:7523\n"
                        "      checked at the first word: whether it holds a break (a CH340 without a break register needs one to two "
                        "seconds per word)\n"
                        "  /dev/ttyUSB2  cp210x\n"
                        "      USB 10c4:ea60\n"
                        "  /dev/ttyUSB3  pl2303\n"
                        "      USB 067b:2303\n"
                        "      checked at the first word: whether it sets a break (some PL2303 clones refuse it)\n"),
            std::string::npos)
      << listed;
}

TEST_F(PortsCommand, MapWritesTheUsersFileKeepingTheRestAndUnmapRemovesTheLine) {
  ASSERT_EQ(Run({"map", "com1:", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0,invert=all"}), 0)
      << err.str();
  EXPECT_EQ(UserMap(), "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0,invert=all\n");

  FakeTree::Write(userMap, "# bench\nCOM2 = virtual  # try\nCOM1 = /dev/old\nCOM3=/dev/ttyS2\nCOM1 = /dev/older");
  ::chmod(userMap.c_str(), 0600);
  ASSERT_EQ(Run({"map", "COM1", "/dev/ttyUSB0,pause-scale=10"}), 0) << err.str();
  EXPECT_EQ(UserMap(), "# bench\nCOM2 = virtual  # try\nCOM1 = /dev/ttyUSB0,pause-scale=10\nCOM3=/dev/ttyS2\n");
  struct stat st {};
  ASSERT_EQ(::stat(userMap.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file keeps its permissions";

  ASSERT_EQ(Run({"unmap", "COM2"}), 0) << err.str();
  EXPECT_EQ(UserMap(), "# bench\nCOM1 = /dev/ttyUSB0,pause-scale=10\nCOM3=/dev/ttyS2\n");
  ASSERT_EQ(Run({"unmap", "COM9"}), 0);
  EXPECT_EQ(out.str(), "COM9 is not in " + userMap + "\n");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(userMap).parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(PortsCommand, ExitStatusAndOneLineOnErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"map", "COM1", "/dev/ttyUSB0,invert=cts"}, 1, "tirvo-ports: COM1: invert=cts: \"cts\" is not a line"},
      {{"map", "COM1", "ttyUSB0"}, 1, "tirvo-ports: COM1: \"ttyUSB0\" is not a device"},
      {{"map", "COM1", "/dev/tty#1"}, 1, "cannot hold #"},
      {{"map", "LPT1", "virtual"}, 2, "\"LPT1\" is not a port name"},
      {{"map", "COM1"}, 2, "map takes a port and a value"},
      {{"unmap"}, 2, "unmap takes a port"},
      {{"list", "all"}, 2, "unknown command \"list\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(Run(c.args), c.status);
    const std::string said = err.str();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  EXPECT_FALSE(fs::exists(userMap)) << "a refused value is not written";
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.str().find("Usage: tirvo-ports"), std::string::npos);
}

}  // namespace
