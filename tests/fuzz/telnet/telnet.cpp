// The Telnet layer of a remote port: what an RFC 2217 server (ser2net, or
// anything listening there) sends, fed to the parser in pieces of the sizes
// the network chooses.
//
// Holds: the events do not depend on how the bytes were cut up; an option
// event carries WILL, WONT, DO or DONT and a sub-negotiation at most kMaxSub
// bytes; there are no more option events than IAC WILL/WONT/DO/DONT pairs in
// the bytes, nor sub-negotiations than IAC SE pairs.
#include <vector>

#include "fuzz_check.h"
#include "telnet.h"

namespace {

using tirvo::telnet::Event;

struct Seen {
  Event::Kind kind;
  std::uint8_t command, option;
  std::vector<std::uint8_t> sub;
  bool operator==(const Seen&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace telnet = tirvo::telnet;
  if (size == 0) return 0;
  fuzz::Numbers numbers(data[0]);
  ++data;
  --size;
  std::vector<Seen> whole, pieces;
  const auto keep = [](std::vector<Seen>& into) {
    return [&into](const Event& e) {
      if (e.kind == Event::Option) {
        FUZZ_CHECK(e.command == telnet::kWill || e.command == telnet::kWont || e.command == telnet::kDo ||
                   e.command == telnet::kDont);
        into.push_back({e.kind, e.command, e.option, {}});
      } else {
        FUZZ_CHECK(e.sub.size() <= telnet::Parser::kMaxSub);
        into.push_back({e.kind, 0, 0, e.sub});
      }
    };
  };
  telnet::Parser one;
  one.Feed(data, size, keep(whole));
  telnet::Parser cut;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(numbers.Next(8), size - at);  // 0: a read that brought nothing
    cut.Feed(data + at, n, keep(pieces));
    at += n;
  }
  FUZZ_CHECK(whole == pieces);

  std::size_t options = 0, ends = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] != telnet::kIac) continue;
    if (data[i + 1] >= telnet::kWill && data[i + 1] <= telnet::kDont) ++options;
    if (data[i + 1] == telnet::kSe) ++ends;
  }
  std::size_t optionEvents = 0, subEvents = 0;
  for (const Seen& s : whole) (s.kind == Event::Option ? optionEvents : subEvents)++;
  FUZZ_CHECK(optionEvents <= options);
  FUZZ_CHECK(subEvents <= ends);
  return 0;
}
