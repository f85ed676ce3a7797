// A whole client session through the server's handling of a connection's
// bytes (RunConnection: the reads, the lines split out, the HTTP check, the
// limit on a line's length, the answers), without a socket. The bytes come
// in reads of sizes the input picks, as the network delivers them.
//
// Holds: what the server sent is exactly the answers, line by line, of one
// protocol connection to the lines it carried out, and it tuned the bar as
// that connection did; a session that ran to its end answered every line
// (the last one without its newline too); a quit ends the session at the
// quitting line; a connection is dropped for a long line only where more than
// kMaxLine bytes came without a newline, and no longer line is carried out.
#include <string>
#include <vector>

#include "rig_board.h"
#include "rig_protocol.h"
#include "rig_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using station::ConnectionRun;
  using station::RigServer;
  if (size < 2) return 0;
  fuzz::Numbers numbers(data[0] | data[1] << 8);
  const std::string_view bytes = fuzz::Text(data + 2, size - 2);
  // Reads of 1 to 4096 bytes (the server's buffer), mostly short.
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t most = numbers.Next(4) == 0 ? 4096 : 64;
    const std::size_t n = std::min<std::size_t>(1 + numbers.Next(most), bytes.size() - at);
    reads.emplace_back(bytes.substr(at, n));
    at += n;
  }
  fuzz::Board board;
  station::RigMemory memory;
  const ConnectionRun run = station::RunConnection(board, memory, reads);
  FUZZ_CHECK(run.sent.empty() || run.sent.back() == '\n');

  // The same lines through one protocol connection, until its answers come
  // to what the server sent.
  fuzz::Board alone;
  station::RigMemory aloneMemory;
  station::RigProtocol protocol(alone, aloneMemory);
  std::string answers;
  std::string_view rest = bytes;
  std::size_t longest = 0, stretch = 0;  // the most bytes without a newline
  for (char c : bytes) {
    stretch = c == '\n' ? 0 : stretch + 1;
    longest = std::max(longest, stretch);
  }
  while (!rest.empty() && answers.size() < run.sent.size() && !protocol.Quit()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    FUZZ_CHECK(line.size() <= RigServer::kMaxLine);  // no longer line is carried out
    answers += protocol.Answer(line);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  FUZZ_CHECK(answers == run.sent);
  FUZZ_CHECK(alone.bar == board.bar && alone.sets == board.sets);
  FUZZ_CHECK(aloneMemory.mode == memory.mode && aloneMemory.passband == memory.passband);
  switch (run.end) {
    case ConnectionRun::End::Finished:
      // Every line answered: none is left that would have answered.
      while (!rest.empty() && !protocol.Quit()) {
        const std::size_t end = rest.find('\n');
        FUZZ_CHECK(protocol.Answer(rest.substr(0, end)).empty());
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
      FUZZ_CHECK(!protocol.Quit() || rest.empty());
      break;
    case ConnectionRun::End::Quit: FUZZ_CHECK(protocol.Quit()); break;
    case ConnectionRun::End::Http: FUZZ_CHECK(!protocol.Quit()); break;
    case ConnectionRun::End::Foreign: FUZZ_CHECK(run.sent.empty() && board.sets == 0); break;
    case ConnectionRun::End::TooLong: FUZZ_CHECK(longest > RigServer::kMaxLine); break;
  }
  if (longest <= RigServer::kMaxLine) FUZZ_CHECK(run.end != ConnectionRun::End::TooLong);
  return 0;
}
