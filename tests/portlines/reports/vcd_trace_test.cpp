// Where the trace is written when its name is a symbolic link: in a sticky
// folder that anyone may write to (/tmp), a link that belongs neither to
// the user nor to the folder's owner is not followed, as under the kernel's
// protected_symlinks, whether or not this machine's kernel has that on.
// Real folders and links in a scratch folder; links of another owner are
// made with lchown, which needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vcd_trace.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 4242;  // another user, who may write to the shared folder

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TraceLinks : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tirvo-trace-" + std::to_string(getpid()));
    fs::create_directories(root_ / "mine");
    victim_ = root_ / "mine" / "notes.txt";
    std::ofstream(victim_) << "keep\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder with the mode and owner given, holding a link `name` to
  // `target` that belongs to `linkOwner`.
  fs::path Folder(const std::string& folder, mode_t mode, uid_t owner, const std::string& name,
                  const fs::path& target, uid_t linkOwner) {
    const fs::path dir = root_ / folder;
    fs::create_directories(dir);
    fs::create_symlink(target, dir / name);
    if (::lchown((dir / name).c_str(), linkOwner, static_cast<gid_t>(-1)) != 0 ||
        ::chown(dir.c_str(), owner, static_cast<gid_t>(-1)) != 0 || ::chmod(dir.c_str(), mode) != 0) {
      ADD_FAILURE() << "cannot set up " << dir << ": " << std::strerror(errno);
    }
    return dir;
  }

  fs::path root_, victim_;
};

TEST_F(TraceLinks, ALinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another owner are made with lchown, which needs root";
  const uid_t me = ::geteuid();
  struct Case {
    const char* what;
    mode_t mode;
    uid_t folderOwner, linkOwner;
    const char* trace;  // under the folder
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in /tmp", 01777, me, kOther, "com1.vcd", false},
      {"another user's link to a folder, on the way", 01777, me, kOther, "in/notes.txt", false},
      {"our own link", 01777, me, me, "com1.vcd", true},
      {"the folder owner's link", 01777, kOther, kOther, "com1.vcd", true},
      {"a folder without the sticky bit", 0777, me, kOther, "com1.vcd", true},
      {"a sticky folder only its owner may write to", 01755, me, kOther, "com1.vcd", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim_) << "keep\n";
    const bool onTheWay = std::string(c.trace).find('/') != std::string::npos;
    const fs::path dir = Folder("shared" + std::to_string(n++), c.mode, c.folderOwner, onTheWay ? "in" : "com1.vcd",
                                onTheWay ? victim_.parent_path() : victim_, c.linkOwner);
    tirvo::VcdTrace trace;
    const int error = trace.Open((dir / c.trace).string(), "COM1", {}, 0);
    trace.Close();
    if (c.followed) {
      EXPECT_EQ(error, 0) << std::strerror(error);
      EXPECT_EQ(Read(victim_).rfind("$version tirvo port-line trace $end\n", 0), 0u);
    } else {
      EXPECT_EQ(error, EACCES) << std::strerror(error);
      EXPECT_EQ(Read(victim_), "keep\n") << "the link's target is left as it was";
    }
  }
}

// Links on the way in folders of one's own, relative and absolute, and a
// link whose target is not there yet (it is created), as before.
TEST_F(TraceLinks, OrdinaryLinksAreFollowed) {
  fs::create_directories(root_ / "traces");
  fs::create_symlink("../mine", root_ / "traces" / "here");
  fs::create_symlink(root_ / "traces" / "here" / "new.vcd", root_ / "traces" / "latest.vcd");
  tirvo::VcdTrace trace;
  ASSERT_EQ(trace.Open((root_ / "traces" / "./latest.vcd").string(), "COM1", {}, 0), 0);
  trace.Close();
  EXPECT_EQ(Read(root_ / "mine" / "new.vcd").rfind("$version", 0), 0u);
  EXPECT_EQ(trace.Open((root_ / "traces" / "here").string(), "COM1", {}, 0), EISDIR);
  EXPECT_EQ(trace.Open((root_ / "mine" / "notes.txt" / "x.vcd").string(), "COM1", {}, 0), ENOTDIR);
  EXPECT_EQ(trace.Open((root_ / "none" / "x.vcd").string(), "COM1", {}, 0), ENOENT);
}

// A trace onto an older, longer file (a trace of a longer session, kept
// under the same name) is that trace alone: nothing of the old file's tail
// follows it, whether the name is the file's own or a link of ours to it.
TEST_F(TraceLinks, AnOlderLongerFileIsReplacedWhole) {
  fs::create_directories(root_ / "traces");
  fs::create_symlink(root_ / "mine" / "linked.vcd", root_ / "traces" / "latest.vcd");
  // What the same session writes into a file that was not there.
  auto traceInto = [](const fs::path& path) {
    tirvo::VcdTrace trace;
    const int error = trace.Open(path.string(), "COM1", {}, 0);
    for (int edge = 1; edge <= 48; ++edge) trace.Set(tirvo::Line::Rts, edge % 2 == 0, edge * 100000);
    trace.Set(tirvo::Line::Dtr, false, 5000000);
    trace.Set(tirvo::Line::Dtr, true, 5100000);
    trace.Close();
    return error;
  };
  ASSERT_EQ(traceInto(root_ / "fresh.vcd"), 0);
  const std::string fresh = Read(root_ / "fresh.vcd");
  const std::string old(300000, 'x');
  ASSERT_LT(fresh.size(), old.size());
  const struct {
    const char* what;
    fs::path name, file;
  } cases[] = {
      {"the file's own name", root_ / "mine" / "own.vcd", root_ / "mine" / "own.vcd"},
      {"a link of ours", root_ / "traces" / "latest.vcd", root_ / "mine" / "linked.vcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(c.file) << old;
    ASSERT_EQ(traceInto(c.name), 0);
    const std::string now = Read(c.file);
    EXPECT_EQ(now.size(), fresh.size()) << "the old file's tail is left after the trace";
    EXPECT_TRUE(now.substr(0, fresh.size()) == fresh) << "the trace is not the session's";
  }
}

}  // namespace
