// rigctld's protocol, line by line: what each line a Hamlib client sends is
// answered with, and what it does to the bar.
#include "rig_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace {

class FakeStation : public station::Station {
 public:
  std::int16_t Bar() const override { return bar; }
  void SetBar(std::int16_t value) override {
    bar = value;
    sets.push_back(value);
  }
  bool PortOpen() const override { return open; }
  std::int16_t bar = 100;
  bool open = true;
  std::vector<std::int16_t> sets;
};

struct Case {
  std::string line;
  std::string answer;
  std::vector<std::int16_t> sets;  // what reached the bar
};

TEST(RigProtocol, AnswersEachLineAsRigctldDoes) {
  const Case cases[] = {
      // What rigctl -m 2 sends when it opens.
      {"\\chk_vfo", "0\n", {}},
      {"\\get_powerstat", "1\n", {}},
      {"\\get_lock_mode", "0\nRPRT 0\n", {}},  // as rigctld, which Hamlib's client reads
      {"v", "VFOA\n", {}},
      {"s", "0\nVFOA\n", {}},
      {"m", "USB\n2400\n", {}},
      {"f", "500000\n", {}},
      // F goes to the step whose word makes the nearest frequency (7070 kHz
      // makes 7069767.442 Hz, 7075 kHz exactly 7075000: halfway is
      // 7072383.7), within the steps of the travel.
      {"F 7075000", "RPRT 0\n", {1415}},
      {"F 7074000.000000", "RPRT 0\n", {1415}},
      {"F    7072383", "RPRT 0\n", {1414}},
      {"F 7072384", "RPRT 0\n", {1415}},
      // 9985 to 10015 kHz all make 10 MHz; 10020 kHz makes 10032051 Hz.
      {"F 10015000", "RPRT 0\n", {2003}},
      {"F 10016100", "RPRT 0\n", {2004}},
      {"F 30000055", "RPRT 0\n", {6000}},
      {"F 497500", "RPRT 0\n", {100}},
      {"F 497499", "RPRT -1\n", {}},
      {"F 30002500", "RPRT -1\n", {}},
      {"F -7075000", "RPRT -1\n", {}},
      {"F nan", "RPRT -1\n", {}},
      {"F inf", "RPRT -1\n", {}},
      {"F 1e300", "RPRT -1\n", {}},
      {"F 7075000x", "RPRT -1\n", {}},
      {"F", "RPRT -1\n", {}},
      {"\\set_freq 14074000", "RPRT 0\n", {2815}},
      // Several on one line, and the extended forms.
      {"fmv", "500000\nUSB\n2400\nVFOA\n", {}},
      {"+f +m +v",
       "get_freq:\nFrequency: 500000\nRPRT 0\n"
       "get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n"
       "get_vfo:\nVFO: VFOA\nRPRT 0\n",
       {}},
      {";f", "get_freq:;Frequency: 500000;RPRT 0\n", {}},
      {"|\\get_freq", "get_freq:|Frequency: 500000|RPRT 0\n", {}},
      {",v", "get_vfo:,VFO: VFOA,RPRT 0\n", {}},
      {"+F 7075000", "set_freq: 7075000\nRPRT 0\n", {1415}},
      {"+F 99", "set_freq: 99\nRPRT -1\n", {}},
      {":f", "get_freq::Frequency: 500000:RPRT 0\n", {}},
      // \chk_vfo: the bare number, labelled in the extended forms.
      {"+\\chk_vfo", "ChkVFO: 0\n", {}},
      {";\\chk_vfo", "ChkVFO: 0\n\n", {}},
      {"|\\chk_vfo", "ChkVFO: 0\n\n", {}},
      // What one VFO holds, at once.
      {"\\get_vfo_info VFOA", "500000\nUSB\n2400\n0\n0\n", {}},
      {"+\\get_vfo_info VFOA",
       "get_vfo_info: VFOA\nFreq: 500000\nMode: USB\nWidth: 2400\nSplit: 0\nSatMode: 0\nRPRT 0\n", {}},
      {";\\get_vfo_info currVFO",
       "get_vfo_info: currVFO;Freq: 500000;Mode: USB;Width: 2400;Split: 0;SatMode: 0;RPRT 0\n", {}},
      {"\\get_vfo_info VFOB", "RPRT -11\n", {}},
      {"\\get_vfo_info", "RPRT -1\n", {}},
      {"+\\get_powerstat", "get_powerstat:\nPower Status: 1\nRPRT 0\n", {}},
      {"\\set_powerstat 0", "RPRT -11\n", {}},
      {";\\get_powerstat", "get_powerstat:;Power Status: 1;RPRT 0\n", {}},
      {";\\get_lock_mode", "get_lock_mode:;Locked: 0\nRPRT 0\n", {}},  // rigctld's own line end
      {"F 7075000 f", "RPRT 0\n7075000\n", {1415}},
      // One VFO, no split, no PTT: what is not there is RPRT -11.
      {"V VFOA", "RPRT 0\n", {}},
      {"V currVFO", "RPRT 0\n", {}},
      {"V VFOB", "RPRT -11\n", {}},
      {"V Main", "RPRT 0\n", {}},
      {"V RX", "RPRT 0\n", {}},
      {"V TX", "RPRT -11\n", {}},
      {"V Nowhere", "RPRT -1\n", {}},
      {"S 0 VFOA", "RPRT 0\n", {}},
      {"S 1 VFOB", "RPRT -11\n", {}},
      {"T 1", "RPRT -11\n", {}},
      {"t", "RPRT -11\n", {}},
      {"+t", "get_ptt:\nRPRT -11\n", {}},
      // What the board does not have is RPRT -11, never silence, and the
      // line goes on; what is no command of Hamlib's takes the line with it.
      {"j", "RPRT -11\n", {}},
      {"jf", "RPRT -11\n500000\n", {}},
      {"L RFPOWER 0.5", "RPRT -11\n", {}},
      {"\\set_level RFPOWER 0.5 F 7075000", "RPRT -11\nRPRT 0\n", {1415}},
      {"+\\set_func XIT 0", "set_func: XIT 0\nRPRT -11\n", {}},
      {";J 0", "set_rit: 0;RPRT -11\n", {}},
      {"\x8b", "RPRT -11\n", {}},  // gpredict's get_dcd
      // A number where a command would be is passed over, as rigctld does:
      // a VFO this connection was not told of is answered once.
      {"F VFOA 7080000", "RPRT -1\n", {}},
      {"7080000 f", "500000\n", {}},
      {"7080000", "RPRT -11\n", {}},
      {"\\set_vfo_opt 2", "RPRT -1\n", {}},
      {"\\", "RPRT -11\n", {}},
      {"+", "RPRT -11\n", {}},
      {"\x01\xff\x7f junk", "RPRT -11\n", {}},
      {std::string("\0f", 2), "RPRT -11\n", {}},
      {"", "", {}},
      {"   \r", "", {}},
      {"# a comment F 7075000", "", {}},
  };
  for (const Case& c : cases) {
    FakeStation bar;
    station::RigMemory memory;
    station::RigProtocol protocol(bar, memory);
    EXPECT_EQ(protocol.Answer(c.line), c.answer) << "line: " << c.line;
    EXPECT_EQ(bar.sets, c.sets) << "line: " << c.line;
    EXPECT_FALSE(protocol.Quit()) << "line: " << c.line;
  }
}

// While the port is not open (it could not be, or is still being opened),
// nothing a client sets reaches the chip and its frequency is not known:
// setting and reading the frequency answer Hamlib's I/O error, in every
// form, and the bar stays; what needs no chip answers as always, so that a
// client connects and shows the error.
TEST(RigProtocol, WithoutThePortTheFrequencyIsAnIoError) {
  const Case cases[] = {
      {"F 14075000", "RPRT -6\n", {}},
      {"\\set_freq 14075000", "RPRT -6\n", {}},
      {"+F 14075000", "set_freq: 14075000\nRPRT -6\n", {}},
      {";\\set_freq 7075000", "set_freq: 7075000;RPRT -6\n", {}},
      {"\\set_vfo_opt 1 F VFOA 7080000 f currVFO", "RPRT 0\nRPRT -6\nRPRT -6\n", {}},
      {"F 40000000", "RPRT -1\n", {}},  // refused for what it is, as always
      {"f", "RPRT -6\n", {}},
      {"+\\get_freq", "get_freq:\nRPRT -6\n", {}},
      {"\\get_vfo_info VFOA", "RPRT -6\n", {}},
      {"F 7075000 m", "RPRT -6\nUSB\n2400\n", {}},
      {"\\chk_vfo v \\get_powerstat", "0\nVFOA\n1\n", {}},
  };
  for (const Case& c : cases) {
    FakeStation bar;
    bar.open = false;
    station::RigMemory memory;
    station::RigProtocol protocol(bar, memory);
    EXPECT_EQ(protocol.Answer(c.line), c.answer) << "line: " << c.line;
    EXPECT_EQ(bar.sets, c.sets) << "line: " << c.line;
    EXPECT_EQ(bar.bar, 100) << "line: " << c.line;
  }
  FakeStation bar;
  bar.open = false;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  EXPECT_NE(protocol.Answer("\\dump_state").find("done\n"), std::string::npos);
}

TEST(RigProtocol, FReadsTheBarItMoved) {
  FakeStation bar;
  bar.bar = 1415;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  EXPECT_EQ(protocol.Answer("f"), "7075000\n");
  EXPECT_EQ(protocol.Answer("F 30000000"), "RPRT 0\n");
  EXPECT_EQ(protocol.Answer("f"), "30000000\n");
}

// What the board makes, in every form that reports a frequency: at 14075
// kHz the word (RDW 7, VDW 68, output code 6) makes CLK2 = 56296.296 kHz,
// so 14074074 Hz.
TEST(RigProtocol, ReportsWhatTheBoardMakes) {
  FakeStation bar;
  bar.bar = 2815;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  const std::pair<const char*, const char*> cases[] = {
      {"f", "14074074\n"},
      {"\\get_freq", "14074074\n"},
      {"+f", "get_freq:\nFrequency: 14074074\nRPRT 0\n"},
      {";f", "get_freq:;Frequency: 14074074;RPRT 0\n"},
      {"|f", "get_freq:|Frequency: 14074074|RPRT 0\n"},
      {"\\get_vfo_info VFOA", "14074074\nUSB\n2400\n0\n0\n"},
      {"+\\get_vfo_info VFOA",
       "get_vfo_info: VFOA\nFreq: 14074074\nMode: USB\nWidth: 2400\nSplit: 0\nSatMode: 0\nRPRT 0\n"},
      {";\\get_vfo_info VFOA", "get_vfo_info: VFOA;Freq: 14074074;Mode: USB;Width: 2400;Split: 0;SatMode: 0;RPRT 0\n"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(protocol.Answer(line), answer) << line;
  // What it read, set again, moves nothing.
  EXPECT_EQ(protocol.Answer("F 14074074"), "RPRT 0\n");
  EXPECT_EQ(bar.sets, std::vector<std::int16_t>{2815});
}

// The offset as Hamlib's lo_freq, both ways: the chip is set to the client's
// frequency minus it, and it is added to what the chip makes on reading.
TEST(RigProtocol, AnOffsetIsTakenOffOnSettingAndAddedOnReading) {
  for (const double offset : {455000.0, -455000.0, 10700000.0}) {
    SCOPED_TRACE(offset);
    station::SetOffsetHz(offset);
    FakeStation bar;
    station::RigMemory memory;
    station::RigProtocol protocol(bar, memory);
    const long long client = 14074000 + static_cast<long long>(offset);
    EXPECT_EQ(protocol.Answer("F " + std::to_string(client)), "RPRT 0\n");
    EXPECT_EQ(bar.sets, std::vector<std::int16_t>{2815});
    EXPECT_EQ(protocol.Answer("f"), std::to_string(14074074 + static_cast<long long>(offset)) + "\n");
    // The chip's own travel bounds what a client may set.
    EXPECT_EQ(protocol.Answer("F " + std::to_string(400000 + static_cast<long long>(offset))), "RPRT -1\n");
  }
  station::SetOffsetHz(0);
}

TEST(RigProtocol, AModeSetIsReadBackOnEveryConnection) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol first(bar, memory), second(bar, memory);
  EXPECT_EQ(first.Answer("M CW 500"), "RPRT 0\n");
  EXPECT_EQ(second.Answer("m"), "CW\n500\n");
  EXPECT_EQ(first.Answer("M PKTUSB -1"), "RPRT 0\n");  // -1: the passband as it is
  EXPECT_EQ(second.Answer("m"), "PKTUSB\n500\n");
  EXPECT_EQ(first.Answer("M WHISTLE 0"), "RPRT -1\n");
  EXPECT_EQ(first.Answer("M USB"), "RPRT -1\n");
  EXPECT_EQ(second.Answer("m"), "PKTUSB\n500\n");
}

TEST(RigProtocol, QuitAnswersAndEndsTheLine) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  EXPECT_EQ(protocol.Answer("f q F 7075000"), "500000\nRPRT 0\n");
  EXPECT_TRUE(protocol.Quit());
  EXPECT_TRUE(bar.sets.empty());
}

// A line answered a little at a time, as fast as a client reads, says and
// does what it says and does at once, whatever the budget.
TEST(RigProtocol, ALineAnsweredInPartsIsAnsweredAsAWhole) {
  std::vector<std::string> lines = {"fmv", "+f +m +v F 7075000 f", ";f 12 +f # f", "12 34 f 56",
                                    "\\set_vfo_opt 1 f VFOA F VFOA 7080000 +f currVFO",
                                    "\\dump_caps \\dump_state f q f", "  f   ", "1 2 3"};
  // And lines made at random of Hamlib's words, prefixes, numbers and junk.
  const char* pieces[] = {"f", "F", "m", "M", "v", "V", "s", "S", "q", "+", ";", "|", ",", " ", "\t", "#",
                          "7080000", "12", "VFOA", "VFOB", "USB", "2400", "\\dump_caps", "\\chk_vfo",
                          "\\set_vfo_opt", "1", "0", "\\get_vfo_info", "x", "\\nope", "\r", "J", "."};
  std::uint32_t seed = 40;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int k = 0; k < 300; ++k) {
    std::string line;
    for (std::uint32_t n = next() % 12; n > 0; --n) {
      line += pieces[next() % std::size(pieces)];
      if (next() % 2) line += ' ';
    }
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    FakeStation wholeBar;
    station::RigMemory wholeMemory;
    station::RigProtocol whole(wholeBar, wholeMemory);
    const std::string expected = whole.Answer(line);
    for (std::size_t budget : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{5000}}) {
      SCOPED_TRACE(line + ", budget " + std::to_string(budget));
      FakeStation bar;
      station::RigMemory memory;
      station::RigProtocol protocol(bar, memory);
      std::string got;
      std::size_t at = 0, parts = 0;
      while (at < line.size() && parts++ <= line.size()) {
        const std::size_t before = at;
        got += protocol.Answer(line, &at, budget);
        ASSERT_GT(at, before);
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(bar.sets, wholeBar.sets);
      EXPECT_EQ(protocol.Quit(), whole.Quit());
      EXPECT_EQ(protocol.VfoMode(), whole.VfoMode());
    }
  }
}

TEST(RigProtocol, VfoModeIsPerConnectionAndNamesTheVfoFirst) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory), other(bar, memory);
  const Case steps[] = {
      {"\\set_vfo_opt 1", "RPRT 0\n", {}},
      {"\\chk_vfo", "1\n", {}},
      {"+\\chk_vfo", "ChkVFO: 1\n", {}},
      {"F VFOA 7080000", "RPRT 0\n", {1416}},
      {"f VFOA", "7080000\n", {}},
      {"+f currVFO", "get_freq: currVFO\nFrequency: 7080000\nRPRT 0\n", {}},
      {"+f RX", "get_freq: currVFO\nFrequency: 7080000\nRPRT 0\n", {}},
      {"+F Main 7075000", "set_freq: Main 7075000\nRPRT 0\n", {1415}},
      {"F currVFO    7080000", "RPRT 0\n", {1416}},
      {"+f currVFO +m currVFO +v", "get_freq: currVFO\nFrequency: 7080000\nRPRT 0\n"
                                  "get_mode: currVFO\nMode: USB\nPassband: 2400\nRPRT 0\n"
                                  "get_vfo: currVFO\nVFO: VFOA\nRPRT 0\n", {}},
      {"+M VFOA CW 0", "set_mode: VFOA CW 0\nRPRT 0\n", {}},
      {"m VFOA", "CW\n500\n", {}},
      {"+V VFOA", "set_vfo: currVFO VFOA\nRPRT 0\n", {}},
      {"s VFOA", "0\nVFOA\n", {}},
      {"+\\get_vfo_info VFOA",
       "get_vfo_info: currVFO VFOA\nFreq: 7080000\nMode: CW\nWidth: 500\nSplit: 0\nSatMode: 0\nRPRT 0\n", {}},
      {"+\\get_powerstat", "get_powerstat: currVFO\nPower Status: 1\nRPRT 0\n", {}},
      // The VFO is checked: another one is not there, a word that is none is wrong.
      {"F VFOB 7000000", "RPRT -11\n", {}},
      {"+f Sub", "get_freq: Sub\nRPRT -11\n", {}},
      {"f Nowhere", "RPRT -1\n", {}},
      {"+f Nowhere", "get_freq: None\nRPRT -1\n", {}},
      {"F 7000000", "RPRT -1\n", {}},
      {"f", "RPRT -1\n", {}},
      {"\\set_vfo_opt 0", "RPRT 0\n", {}},
      {"\\chk_vfo", "0\n", {}},
      {"F 7000000", "RPRT 0\n", {1400}},
  };
  for (const Case& c : steps) {
    bar.sets.clear();
    EXPECT_EQ(protocol.Answer(c.line), c.answer) << "line: " << c.line;
    EXPECT_EQ(bar.sets, c.sets) << "line: " << c.line;
    if (c.line == "F VFOA 7080000") {
      EXPECT_EQ(other.Answer("\\chk_vfo"), "0\n");  // each connection has its own mode
    }
  }
}

TEST(RigProtocol, DumpStateIsProtocolOneForTheBoard) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  const std::string state = protocol.Answer("\\dump_state");
  // Protocol 1, model 2, region 0; 500 kHz to 30 MHz on VFOA; no transmit
  // range; 5 kHz steps; the normal passbands; then the settings to "done",
  // with timeout=0 so that the client keeps its own short timeout.
  EXPECT_EQ(state.rfind("1\n2\n0\n500000.000000 30000000.000000 0x1dbf -1 -1 0x1 0x0\n0 0 0 0 0 0 0\n"
                        "0 0 0 0 0 0 0\n0x1dbf 5000\n0 0\n0xc0c 2400\n", 0), 0u) << state;
  EXPECT_NE(state.find("\nptt_type=0x0\n"), std::string::npos);
  EXPECT_NE(state.find("\ntimeout=0\n"), std::string::npos);
  EXPECT_EQ(state.substr(state.size() - 6), "\ndone\n");
  EXPECT_EQ(protocol.Answer("+\\dump_state"), "dump_state:\n" + state + "RPRT 0\n");
}

TEST(RigProtocol, DumpCapsSaysWhatTheBoardCanAndCannotDo) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  const std::string caps = protocol.Answer("\\dump_caps");
  EXPECT_EQ(caps.rfind("Caps dump for model: 2\n", 0), 0u);
  for (const char* line : {"\nCan set Frequency:\tY\n", "\nCan get VFO:\tY\n", "\nCan get Power Stat:\tY\n",
                           "\nCan set Power Stat:\tN\n", "\nCan set PTT:\tN\n", "\nCan send Morse:\tN\n",
                           "\nCan send Voice:\tN\n", "\nRX ranges #1 for ICS307-2:\n\t500000 Hz - 30000000 Hz\n"}) {
    EXPECT_NE(caps.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(caps.substr(caps.size() - 8), "\nRPRT 0\n");
  EXPECT_EQ(protocol.Answer("+\\dump_caps"), "dump_caps:\n" + caps);
}

TEST(RigProtocol, ModesHaveTheirNormalPassband) {
  FakeStation bar;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  const std::pair<const char*, const char*> steps[] = {
      {"M CW 0", "CW\n500\n"},       {"M CW -1", "CW\n500\n"},     {"M USB 1800", "USB\n1800\n"},
      {"M LSB -1", "LSB\n1800\n"},   {"M AM 0", "AM\n6000\n"},     {"M PKTFM 0", "PKTFM\n15000\n"},
      {"M PKTUSB 0", "PKTUSB\n2400\n"},
  };
  for (const auto& [set, read] : steps) {
    EXPECT_EQ(protocol.Answer(set), "RPRT 0\n") << set;
    EXPECT_EQ(protocol.Answer("m"), read) << set;
  }
  EXPECT_EQ(protocol.Answer("M USB -2"), "RPRT -1\n");
}

}  // namespace
