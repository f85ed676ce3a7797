// Hamlib protocol lines, as one client's connection sends them: each line
// answered whole, and again on a second connection a budget at a time, as
// the server answers a long line while its client reads.
//
// Holds: an answer is empty or ends in a newline; the budgeted answers,
// joined, are the whole answer, each stops only past its budget and moves on;
// both connections tune the bar alike (and only within its travel), keep the
// same mode and VFO mode, and quit at the same line.
#include <string>

#include "rig_board.h"
#include "rig_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: the budget (small ones stop often; the server's is 64 KiB).
  const std::size_t budget = 1 + data[0] % 128;
  std::string_view rest = fuzz::Text(data + 1, size - 1);
  fuzz::Board wholeBoard, budgetBoard;
  station::RigMemory wholeMemory, budgetMemory;
  station::RigProtocol whole(wholeBoard, wholeMemory), budgeted(budgetBoard, budgetMemory);
  while (!rest.empty() && !whole.Quit()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

    const std::string answer = whole.Answer(line);
    FUZZ_CHECK(answer.empty() || answer.back() == '\n');

    std::string joined;
    std::size_t at = 0;
    do {
      const std::size_t before = at;
      const std::string part = budgeted.Answer(line, &at, budget);
      FUZZ_CHECK(at <= line.size());
      if (at < line.size()) {
        FUZZ_CHECK(at > before);  // at least one command answered
        FUZZ_CHECK(part.size() >= budget);  // it stops only once past its budget
      }
      FUZZ_CHECK(part.empty() || part.back() == '\n');
      joined += part;
    } while (at < line.size() && !budgeted.Quit());
    FUZZ_CHECK(joined == answer);
    FUZZ_CHECK(budgeted.Quit() == whole.Quit());
    FUZZ_CHECK(budgeted.VfoMode() == whole.VfoMode());
    FUZZ_CHECK(budgetBoard.bar == wholeBoard.bar && budgetBoard.sets == wholeBoard.sets);
    FUZZ_CHECK(budgetMemory.mode == wholeMemory.mode && budgetMemory.passband == wholeMemory.passband);
  }
  return 0;
}
