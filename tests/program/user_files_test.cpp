// The user's files as the program writes them: whole, through links, with
// their mode, never over what it could not read, and on the disk before
// their name points at them.
#include "user_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "read_denied.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t Entries(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(UserFiles, AFileIsWrittenWholeInAFolderMadeForIt) {
  Folder folder;
  const std::string path = folder.path + "/new/ics307/ics307.conf";
  ASSERT_EQ(program::WriteFileAtomically(path, "reference = 1\n"), "");
  ASSERT_EQ(program::WriteFileAtomically(path, "reference = 2\n"), "");
  EXPECT_EQ(Folder::Read(path), "reference = 2\n");
  EXPECT_EQ(Mode(folder.path + "/new/ics307"), 0700u);
  EXPECT_EQ(Entries(folder.path + "/new/ics307"), 1u);  // no temporary left
  EXPECT_NE(program::WriteFileAtomically(folder.Write("file", "") + "/under-a-file.conf", "x"), "");
  // The state's fixed mode, whatever the umask and the mode the file had.
  const std::string state = folder.Write("state", "old");
  ::chmod(state.c_str(), 0600);
  ASSERT_EQ(program::WriteFileAtomically(state, "new", 0644, 0644), "");
  EXPECT_EQ(Mode(state), 0644u);
}

// A settings file kept in a dotfiles folder and linked into place, and the
// file's own mode: what the user set up stays as it was, with the new text.
TEST(UserFiles, ALinkStaysALinkAndAFileKeepsItsMode) {
  Folder folder;
  fs::create_directories(folder.path + "/dotfiles/ics307");
  fs::create_directories(folder.path + "/config/ics307");
  const std::string real = folder.Write("dotfiles/ics307/ics307.conf", "# mine\n");
  ::chmod(real.c_str(), 0644);
  const std::string link = folder.path + "/config/ics307/ics307.conf";
  // A link to a link, the second one relative to its own folder.
  fs::create_symlink("../../dotfiles/ics307/ics307.conf", folder.path + "/config/ics307/real.conf");
  fs::create_symlink(folder.path + "/config/ics307/real.conf", link);

  ASSERT_EQ(program::SetReferenceInSettings(link, "20000400.000"), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Folder::Read(real), "# mine\nreference = 20000400.000\n");
  EXPECT_EQ(Mode(real), 0644u);
  EXPECT_EQ(Entries(folder.path + "/dotfiles/ics307"), 1u);

  ::chmod(real.c_str(), 0640);
  ASSERT_EQ(program::SetReferenceInSettings(link, "20000500.000"), "");
  EXPECT_EQ(Mode(real), 0640u);
}

TEST(UserFiles, WhatCannotBeWrittenAsItIsIsRefusedAndLeftAlone) {
  Folder folder;
  const std::string readOnly = folder.Write("read-only.conf", "reference = 1\n");
  ::chmod(readOnly.c_str(), 0444);
  const std::string nowhere = folder.path + "/nowhere.conf";
  fs::create_symlink("gone/ics307.conf", nowhere);
  fs::create_directory(folder.path + "/a-folder.conf");
  const std::pair<std::string, std::string> cases[] = {
      {readOnly, "read-only (mode 0444)"},
      {nowhere, "the link leads nowhere"},
      {folder.path + "/a-folder.conf", "Is a directory"},
  };
  for (const auto& [path, why] : cases) {
    const std::string problem = program::SetReferenceInSettings(path, "20000400.000");
    EXPECT_NE(problem.find(why), std::string::npos) << path << ": " << problem;
  }
  EXPECT_EQ(Folder::Read(readOnly), "reference = 1\n");
  EXPECT_EQ(Mode(readOnly), 0444u);
  EXPECT_TRUE(fs::is_symlink(nowhere));
  EXPECT_EQ(Entries(folder.path), 3u);  // no temporary left
}

// A file that is there but cannot be read is no empty file: writing the one
// line over it would lose all the others.
TEST(UserFiles, AFileThatCannotBeReadIsNotWrittenOver) {
  Folder folder;
  ReadDenied::LetAnyoneWrite(folder.path);
  const std::string text = "# the shack\nrigctld = 4532\noffset = -455000\n";
  const std::string path = folder.Write("ics307.conf", text);
  std::string problem;
  {
    ReadDenied denied(path);
    ASSERT_TRUE(denied.ok());
    problem = program::SetReferenceInSettings(path, "20000400.000");
  }
  EXPECT_NE(problem.find("Permission denied"), std::string::npos) << problem;
  EXPECT_EQ(Folder::Read(path), text);
}

// The order of the system calls: the temporary file is flushed before it is
// renamed over the name, then the folder is flushed; a flush that fails
// leaves the file as it was.
std::vector<std::string> calls;
bool failFsync = false;

std::string PathOf(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

int RecordFsync(int fd) {
  calls.push_back("fsync " + PathOf(fd));
  if (failFsync) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

int RecordRename(const char* from, const char* to) {
  calls.push_back(std::string("rename ") + from + " " + to);
  return ::rename(from, to);
}

TEST(UserFiles, TheTextIsOnTheDiskBeforeItsNamePointsAtIt) {
  Folder folder;
  const std::string path = folder.Write("ics307.conf", "old\n");
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  const program::FileSyncCalls recording{&RecordFsync, &RecordRename};
  program::SetFileSyncCalls(&recording);
  calls.clear();
  EXPECT_EQ(program::WriteFileAtomically(path, "new\n"), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + temporary, "rename " + temporary + " " + path,
                                             "fsync " + folder.path}));
  calls.clear();
  failFsync = true;
  EXPECT_NE(program::WriteFileAtomically(path, "newer\n").find("Input/output error"), std::string::npos);
  failFsync = false;
  program::SetFileSyncCalls(nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"fsync " + temporary});
  EXPECT_EQ(Folder::Read(path), "new\n");
  EXPECT_EQ(Entries(folder.path), 1u);
}

}  // namespace
