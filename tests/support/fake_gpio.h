// A stand-in for the kernel's GPIO chips behind the GPIO layer: chips with
// named or unnamed lines, lines held by other programs, nodes the user may
// not open. It behaves as the character device does: a held line refuses a
// request (EBUSY), a requested output starts at its initial level, closing a
// chip releases its lines at the levels they hold. Every call is recorded:
// "open /dev/gpiochip0", "request gpiochip0 17 1 ics307 COM1 DTR",
// "set gpiochip0 17 0", "close gpiochip0".
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "gpio_chip.h"

struct FakeGpioChip {
  std::string path;
  tirvo::GpioChipInfo info;
  int openError = 0;          // the open fails with this errno
  std::string group = "gpio";  // owns the node
  std::vector<bool> high;     // each line's level
  std::vector<bool> output;
};

struct GpioState {
  std::vector<FakeGpioChip> chips;
  std::vector<std::string> calls;
  int setError = 0;  // every set fails with this errno

  // A chip with `count` lines, named by `names` from offset 0 on (an empty
  // name is no name); every line an input, low.
  FakeGpioChip& Add(const std::string& label, unsigned count, const std::vector<std::string>& names = {}) {
    FakeGpioChip chip;
    chip.info.name = "gpiochip" + std::to_string(chips.size());
    chip.path = "/dev/" + chip.info.name;
    chip.info.label = label;
    for (unsigned i = 0; i < count; ++i) {
      tirvo::GpioLineInfo line;
      line.offset = i;
      if (i < names.size()) line.name = names[i];
      chip.info.lines.push_back(line);
    }
    chip.high.assign(count, false);
    chip.output.assign(count, false);
    chips.push_back(chip);
    return chips.back();
  }
  // A Raspberry Pi 4's header chip: lines 0 to 27 named ID_SDA, ID_SCL,
  // GPIO2 ... GPIO27, then the board's own lines (unnamed here), 58 in all.
  FakeGpioChip& AddPiHeader() {
    std::vector<std::string> names = {"ID_SDA", "ID_SCL"};
    for (int i = 2; i < 28; ++i) names.push_back("GPIO" + std::to_string(i));
    return Add("pinctrl-bcm2711", 58, names);
  }
  // Another program holds a line.
  void Hold(std::size_t chip, unsigned offset, const std::string& consumer) {
    chips[chip].info.lines[offset].used = true;
    chips[chip].info.lines[offset].consumer = consumer;
  }
  FakeGpioChip* Find(const std::string& path) {
    for (FakeGpioChip& c : chips) {
      if (c.path == path) return &c;
    }
    return nullptr;
  }
};

class FakeGpio final : public tirvo::GpioSystem {
 public:
  explicit FakeGpio(GpioState& state) : state_(state) {}

  std::vector<std::string> ChipPaths() override {
    std::vector<std::string> paths;
    for (const FakeGpioChip& c : state_.chips) paths.push_back(c.path);
    return paths;
  }
  std::unique_ptr<tirvo::GpioChip> Open(const std::string& path, int* error) override {
    state_.calls.push_back("open " + path);
    FakeGpioChip* chip = state_.Find(path);
    *error = !chip ? ENOENT : chip->openError;
    if (*error) return nullptr;
    return std::make_unique<Chip>(state_, path);
  }
  std::string NodeGroup(const std::string& path) override {
    const FakeGpioChip* chip = state_.Find(path);
    return chip ? chip->group : std::string();
  }

 private:
  class Chip final : public tirvo::GpioChip {
   public:
    Chip(GpioState& state, std::string path) : state_(state), path_(std::move(path)) {}
    ~Chip() override {
      FakeGpioChip& c = *state_.Find(path_);
      state_.calls.push_back("close " + c.info.name);
      for (unsigned offset : mine_) {
        c.info.lines[offset].used = false;
        c.info.lines[offset].consumer.clear();
      }
    }
    tirvo::GpioChipInfo Info() override { return state_.Find(path_)->info; }
    int RequestOutput(unsigned offset, bool high, const std::string& consumer) override {
      FakeGpioChip& c = *state_.Find(path_);
      state_.calls.push_back("request " + c.info.name + " " + std::to_string(offset) + " " +
                             std::to_string(high) + " " + consumer);
      if (offset >= c.info.lines.size()) return EINVAL;
      tirvo::GpioLineInfo& line = c.info.lines[offset];
      if (line.used) return EBUSY;
      line.used = true;
      line.consumer = consumer;
      c.high[offset] = high;
      c.output[offset] = true;
      mine_.push_back(offset);
      return 0;
    }
    int Set(unsigned offset, bool high) override {
      FakeGpioChip& c = *state_.Find(path_);
      state_.calls.push_back("set " + c.info.name + " " + std::to_string(offset) + " " + std::to_string(high));
      bool requested = false;
      for (unsigned o : mine_) requested = requested || o == offset;
      if (!requested) return EPERM;
      if (state_.setError) return state_.setError;
      c.high[offset] = high;
      return 0;
    }

   private:
    GpioState& state_;
    std::string path_;
    std::vector<unsigned> mine_;
  };

  GpioState& state_;
};
