// rigctld's protocol, line by line: what each line a Hamlib client sends is
// answered with, and what it does to the bar.
#include "rig_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FakeStation : public station::Station {
 public:
  std::int16_t Bar() const override { return bar; }
  void SetBar(std::int16_t value) override {
    bar = value;
    sets.push_back(value);
  }
  std::int16_t bar = 100;
  std::vector<std::int16_t> sets;
};

// The protocol-0 block of \dump_state, as Hamlib 4.5's NET rigctl backend
// reads it to the last line.
const std::string kDumpState =
    "0\n2\n0\n"
    "500000.000000 30000000.000000 0x1dbf -1 -1 0x1 0x0\n0 0 0 0 0 0 0\n"
    "0 0 0 0 0 0 0\n"
    "0x1dbf 5000\n0 0\n"
    "0 0\n"
    "0\n0\n0\n0\n"
    "\n\n"
    "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n";

struct Case {
  std::string line;
  std::string answer;
  std::vector<std::int16_t> sets;  // what reached the bar
};

TEST(RigProtocol, AnswersEachLineAsRigctldDoes) {
  const Case cases[] = {
      // What rigctl -m 2 sends when it opens.
      {"\\chk_vfo", "0\n", {}},
      {"\\dump_state", kDumpState, {}},
      {"\\get_powerstat", "1\n", {}},
      {"\\get_lock_mode", "0\n", {}},
      {"v", "VFOA\n", {}},
      {"s", "0\nVFOA\n", {}},
      {"m", "USB\n0\n", {}},
      {"f", "500000\n", {}},
      // F rounds to the 5 kHz step, then checks the range.
      {"F 7075000", "RPRT 0\n", {1415}},
      {"F 7074000.000000", "RPRT 0\n", {1415}},
      {"F    7072499", "RPRT 0\n", {1414}},
      {"F 7072500", "RPRT 0\n", {1415}},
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
      {"fmv", "500000\nUSB\n0\nVFOA\n", {}},
      {"+f +m +v",
       "get_freq:\nFrequency: 500000\nRPRT 0\n"
       "get_mode:\nMode: USB\nPassband: 0\nRPRT 0\n"
       "get_vfo:\nVFO: VFOA\nRPRT 0\n",
       {}},
      {";f", "get_freq:;Frequency: 500000;RPRT 0\n", {}},
      {"|\\get_freq", "get_freq:|Frequency: 500000|RPRT 0\n", {}},
      {",v", "get_vfo:,VFO: VFOA,RPRT 0\n", {}},
      {"+F 7075000", "set_freq: 7075000\nRPRT 0\n", {1415}},
      {"+F 99", "set_freq: 99\nRPRT -1\n", {}},
      {"F 7075000 f", "RPRT 0\n7075000\n", {1415}},
      // One VFO, no split, no PTT: what is not there is RPRT -11.
      {"V VFOA", "RPRT 0\n", {}},
      {"V currVFO", "RPRT 0\n", {}},
      {"V VFOB", "RPRT -11\n", {}},
      {"V Nowhere", "RPRT -1\n", {}},
      {"S 0 VFOA", "RPRT 0\n", {}},
      {"S 1 VFOB", "RPRT -11\n", {}},
      {"T 1", "RPRT -11\n", {}},
      {"t", "RPRT -11\n", {}},
      {"+t", "get_ptt:\nRPRT -11\n", {}},
      // Everything else is RPRT -11, never silence; a getter without
      // arguments lets the line go on, anything else takes the line with it.
      {"j", "RPRT -11\n", {}},
      {"jf", "RPRT -11\n500000\n", {}},
      {"L RFPOWER 0.5", "RPRT -11\n", {}},
      {"\\set_level RFPOWER 0.5 F 7075000", "RPRT -11\n", {}},
      {"\\get_vfo_info VFOA", "RPRT -11\n", {}},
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

TEST(RigProtocol, FReadsTheBarItMoved) {
  FakeStation bar;
  bar.bar = 1415;
  station::RigMemory memory;
  station::RigProtocol protocol(bar, memory);
  EXPECT_EQ(protocol.Answer("f"), "7075000\n");
  EXPECT_EQ(protocol.Answer("F 30000000"), "RPRT 0\n");
  EXPECT_EQ(protocol.Answer("f"), "30000000\n");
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

}  // namespace
