// The state file (last-frequency): what --no-window sets again at start and
// --calibrate reads the chip's word from. Anyone may have written it.
//
// Holds: a setting taken is a bar value in the travel and that step's own
// word from the reference it names, and the text the program writes for it
// reads back as the same setting (port and reference to the last bit); one
// refused says why.
#include "fuzz_check.h"
#include "last_frequency.h"
#include "retune.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = program::ParseLastSet(fuzz::Text(data, size));
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    FUZZ_CHECK(!problem->empty());
    return 0;
  }
  const program::LastSet& last = std::get<program::LastSet>(parsed);
  FUZZ_CHECK(last.bar >= kBarMin && last.bar <= kBarMax);
  FUZZ_CHECK(last.word <= 0xFFFFFF);
  FUZZ_CHECK(WordFor(last.bar, last.referenceHz) == last.word);
  const auto again = program::ParseLastSet(program::LastSetText(last));
  FUZZ_CHECK(std::holds_alternative<program::LastSet>(again));
  const program::LastSet& back = std::get<program::LastSet>(again);
  FUZZ_CHECK(back.bar == last.bar && back.word == last.word && back.port == last.port &&
             back.referenceHz == last.referenceHz);
  return 0;
}
