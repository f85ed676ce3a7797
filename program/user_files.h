// The files the program reads and writes for the user (the settings file,
// the last frequency kept): read whole or not at all, written whole or not at
// all, through the user's links and with the user's mode kept.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace program {

// Reads a whole file into *text: 0, or the errno that stopped it (ENOENT
// when there is no file, which alone may count as empty).
int ReadWholeFile(const std::string& path, std::string* text);

// Writes a file whole or not at all: a temporary file beside it, flushed to
// the disk, then renamed over it, and the folder flushed; the named file's
// folder is made when missing (mode 0700). Empty on success, else what went
// wrong; on failure the file is as it was.
//   - A link is followed, to its end: the file it leads to is written, and
//     the link stays a link. A link that leads nowhere is refused.
//   - A file that is there keeps its mode; one whose mode lets nobody write
//     it (0444) is the user's "read-only" and is refused, as is anything
//     but a regular file.
//   - A new file gets `newMode` (less the umask), or exactly `fixedMode`,
//     which also replaces the mode of a file that is there.
std::string WriteFileAtomically(const std::string& path, std::string_view text, mode_t newMode = 0666,
                                std::optional<mode_t> fixedMode = std::nullopt);

// The system calls WriteFileAtomically makes to flush and rename, replaceable
// so that a test can see their order; the system's own unless set.
struct FileSyncCalls {
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
void SetFileSyncCalls(const FileSyncCalls* calls);

}  // namespace program
