// A port map's text (~/.config/tirvo/ports.conf, /etc/tirvo/ports.conf):
// lines COMn = VALUE, then a port looked up in it.
//
// Holds: each entry is COM1 to COM99 with its value as written, without the
// blanks around it or a comment, at a line after the last entry's; each line
// is an entry, a malformed line or nothing, as MapLinePort (which the
// ports command edits the map by) sees it too; a port set in the map is found
// there with the value of its last line; and each value parses or is refused
// with a reason.
#include <map>
#include <string>

#include "fuzz_check.h"
#include "port_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const tirvo::MapFile map = tirvo::ParseMapText(text, "/m/ports.conf");
  FUZZ_CHECK(map.present && map.unreadable.empty());
  int lastLine = 0;
  std::map<int, const tirvo::MapLine*> last;
  for (const tirvo::MapLine& entry : map.entries) {
    FUZZ_CHECK(entry.port >= 1 && entry.port <= 99);
    FUZZ_CHECK(entry.line > lastLine);
    lastLine = entry.line;
    FUZZ_CHECK(entry.value.find_first_of("#\n") == std::string::npos);
    FUZZ_CHECK(entry.value.empty() || (tirvo::TrimBlanks(entry.value).size() == entry.value.size()));
    last[entry.port] = &entry;
  }
  for (const std::string& problem : map.malformed) FUZZ_CHECK(problem.rfind("/m/ports.conf:", 0) == 0);

  // Line by line, as MapLinePort reads each.
  std::size_t next = 0, malformed = 0;
  int number = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++number;
    const int port = tirvo::MapLinePort(line);
    if (next < map.entries.size() && map.entries[next].line == number) {
      FUZZ_CHECK(port == map.entries[next].port);
      ++next;
    } else {
      FUZZ_CHECK(port == 0);
      const std::string_view content = tirvo::TrimBlanks(line.substr(0, line.find('#')));
      if (!content.empty()) ++malformed;
    }
  }
  FUZZ_CHECK(next == map.entries.size());
  FUZZ_CHECK(malformed == map.malformed.size());

  const tirvo::PortSources sources{[](const char*) -> const char* { return nullptr; }, "/m/ports.conf", ""};
  const tirvo::MapFile none;
  for (const auto& [port, entry] : last) {
    const tirvo::Resolved found = tirvo::FindPortValue(port, sources, map, none);
    FUZZ_CHECK(found.from == tirvo::Resolved::UserMap);
    FUZZ_CHECK(found.value == entry->value);
    FUZZ_CHECK(found.origin == "/m/ports.conf:" + std::to_string(entry->line));
    const tirvo::ParsedSettings parsed = tirvo::ParsePortValue(found.value);
    if (const auto* problem = std::get_if<std::string>(&parsed)) FUZZ_CHECK(!problem->empty());
  }
  return 0;
}
