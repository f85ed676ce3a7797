// The emulated machine's second 16550 (the guest's ttyS1, at I/O address
// 0x2f8) as QEMU's trace of memory_region_ops_write shows it: MCR (0x2fc)
// bit 0 is DTR and bit 1 RTS, LCR (0x2fb) bit 6 is break.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

struct Levels {
  bool rts = false, txd = false, dtr = false;  // a closed, reset port
  bool operator==(const Levels&) const = default;
};

inline std::optional<unsigned long> HexAfter(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoul(line.c_str() + at + key.size(), nullptr, 16);
}

inline std::string Levels3(const Levels& l) {
  return "RTS " + std::to_string(l.rts) + ", TXD " + std::to_string(l.txd) + ", DTR " + std::to_string(l.dtr);
}

// The levels after a line of the trace, when it is a write to the 16550's
// modem or line control register.
inline std::optional<Levels> UartWrite(const std::string& line, Levels levels) {
  if (line.find("memory_region_ops_write") == std::string::npos) return std::nullopt;
  const auto addr = HexAfter(line, " addr 0x");
  const auto value = HexAfter(line, " value 0x");
  if (!addr || !value) return std::nullopt;
  if (*addr == 0x2fc) {
    levels.dtr = *value & 1;
    levels.rts = *value & 2;
  } else if (*addr == 0x2fb) {
    levels.txd = *value & 0x40;
  } else {
    return std::nullopt;
  }
  return levels;
}
