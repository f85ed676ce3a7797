// The claim on the port: taken past another ics307 that only looks at it,
// refused while one holds it, and kept only in a runtime folder of the
// user's and in a regular file of the user's, never blocking on what is
// found there.
#include "port_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

namespace fs = std::filesystem;
using program::PortClaim;

namespace {

// A user that is not this one, for files "planted by another user".
constexpr uid_t kOtherUser = 65534;

class PortClaimTest : public testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("ics307-claim-" + std::to_string(getpid()));
    fs::remove_all(base);
    runtime = Folder("runtime", 0700);
    usual = Folder("usual", 0700);
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path Folder(const std::string& name, mode_t mode) {
    const fs::path folder = base / name;
    fs::create_directories(folder);
    chmod(folder.c_str(), mode);
    return folder;
  }
  PortClaim::Folders Folders() const { return {runtime.string(), usual.string()}; }
  // The claim's file, made and locked shared, as a look at who holds it
  // locks it: the descriptor that holds the lock, or -1.
  int LookAtTheClaim() const {
    const fs::path path = runtime / "ics307-COM1.lock";
    std::ofstream(path).close();
    chmod(path.c_str(), 0600);
    const int looker = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (looker >= 0 && flock(looker, LOCK_SH | LOCK_NB) != 0) {
      close(looker);
      return -1;
    }
    return looker;
  }
  static std::string Why(const std::variant<PortClaim, PortClaim::NotTaken>& taken) {
    const auto* no = std::get_if<PortClaim::NotTaken>(&taken);
    return no ? no->why : "(taken)";
  }

  fs::path base, runtime, usual;
};

TEST_F(PortClaimTest, TakenItIsFoundWithItsAddressAndASecondIsRefused) {
  auto first = PortClaim::Take("COM1:", "127.0.0.1:4532", Folders());
  ASSERT_TRUE(std::holds_alternative<PortClaim>(first)) << Why(first);
  EXPECT_EQ(fs::status(runtime / "ics307-COM1.lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto holder = PortClaim::Find("COM1:", Folders());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, getpid());
  EXPECT_EQ(holder->listening, "127.0.0.1:4532");

  const auto second = PortClaim::Take("COM1:", "", Folders());
  ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(second));
  EXPECT_TRUE(std::get<PortClaim::NotTaken>(second).held);
}

// Another ics307 looking who holds the claim locks it for an instant: a
// server starting at that instant still takes it.
TEST_F(PortClaimTest, AnotherOneLookingAtTheClaimDoesNotCostIt) {
  const int looker = LookAtTheClaim();
  ASSERT_GE(looker, 0);
  std::thread done([looker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(looker);
  });
  const auto taken = PortClaim::Take("COM1:", "127.0.0.1:4532", Folders());
  done.join();
  ASSERT_TRUE(std::holds_alternative<PortClaim>(taken)) << Why(taken);
  const auto holder = PortClaim::Find("COM1:", Folders());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->listening, "127.0.0.1:4532");
}

// A lock on the claim's file that outlasts a look at it, by a process that
// is no ics307 with the port, stands in the way: the claim is not taken.
TEST_F(PortClaimTest, ALockThatStaysOnTheClaimStandsInTheWay) {
  const int looker = LookAtTheClaim();
  ASSERT_GE(looker, 0);
  const auto taken = PortClaim::Take("COM1:", "127.0.0.1:4532", Folders());
  close(looker);
  ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(taken));
  const auto& no = std::get<PortClaim::NotTaken>(taken);
  EXPECT_FALSE(no.held);
  EXPECT_TRUE(no.inTheWay);
  EXPECT_NE(no.why.find((runtime / "ics307-COM1.lock").string() + " stays locked by another process"), std::string::npos) << no.why;
}

// A lock held on the claim's file by a process that is no ics307 with the
// port (whatever the file says, or with nothing in it) is no ics307's claim:
// nobody is named as the ics307 that has the port, and the refusal names
// the process that holds the lock.
TEST_F(PortClaimTest, AForeignHolderIsNamedForWhatItIs) {
  struct Case {
    const char* name;
    std::string note;  // what the claim's file holds
  };
  const Case cases[] = {
      {"an empty file", ""},
      {"a note of another process", "4242\n127.0.0.1:9999\n"},
      {"a note that is no number", "ics307\n"},
  };
  std::string comm;
  std::ifstream("/proc/self/comm") >> comm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path claim = runtime / "ics307-COM1.lock";
    std::ofstream(claim) << c.note;
    chmod(claim.c_str(), 0600);
    // This test's own process holds it, on a descriptor of its own.
    const int foreign = open(claim.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(flock(foreign, LOCK_EX | LOCK_NB), 0);

    const auto holder = PortClaim::Find("COM1:", Folders());
    const auto taken = PortClaim::Take("COM1:", "", Folders());
    close(foreign);

    EXPECT_FALSE(holder) << "named process " << holder->pid << " as the ics307 that has the port";
    ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(taken));
    const auto& no = std::get<PortClaim::NotTaken>(taken);
    EXPECT_FALSE(no.held);
    EXPECT_TRUE(no.inTheWay);
    EXPECT_NE(no.why.find(claim.string() + " stays locked by another process (process " + std::to_string(getpid()) +
                          ", " + comm + "), which is not an ics307 with the port"),
              std::string::npos)
        << no.why;
  }
}

// What may lie in a runtime folder, or be one: each is refused without
// blocking, and a claim planted there by someone else is never taken for
// another ics307's.
TEST_F(PortClaimTest, OnlyARegularFileOfTheUsersInAFolderClosedToOthersCounts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& runtime, const fs::path& claim)> plant;
    bool needsRoot;        // makes files of another user
    const char* why;       // what Take says, or "" when it takes the claim in the usual folder
  };
  // A claim held by someone else, pointing at their address.
  auto heldElsewhere = [](const fs::path& claim) {
    std::ofstream(claim) << "4242\n127.0.0.1:9999\n";
    chmod(claim.c_str(), 0644);
  };
  const Case cases[] = {
      {"a FIFO at the claim's path",
       [](const fs::path&, const fs::path& claim) { ASSERT_EQ(mkfifo(claim.c_str(), 0600), 0); }, false,
       "is not a regular file"},
      {"a symbolic link at the claim's path",
       [this](const fs::path&, const fs::path& claim) {
         std::ofstream(base / "target") << "keep\n";
         fs::create_symlink(base / "target", claim);
       },
       false, "is a symbolic link"},
      {"another user's file at the claim's path",
       [&](const fs::path&, const fs::path& claim) {
         heldElsewhere(claim);
         ASSERT_EQ(chown(claim.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, "belongs to another user"},
      {"a world-writable runtime folder",
       [&](const fs::path& folder, const fs::path& claim) {
         chmod(folder.c_str(), 01777);
         heldElsewhere(claim);
       },
       false, ""},
      {"a runtime folder open to the group",
       [&](const fs::path& folder, const fs::path& claim) {
         chmod(folder.c_str(), 0770);
         heldElsewhere(claim);
       },
       false, ""},
      {"another user's runtime folder",
       [&](const fs::path& folder, const fs::path& claim) {
         heldElsewhere(claim);
         ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      ADD_FAILURE() << "files of another user can only be made as root";  // not skipped: the case must run
      continue;
    }
    TearDown();
    SetUp();
    const fs::path claim = runtime / "ics307-COM1.lock";
    c.plant(runtime, claim);
    // Whoever planted a claim holds it, as a live process would.
    const int planted = open(claim.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (planted >= 0) flock(planted, LOCK_EX | LOCK_NB);

    alarm(20);  // a blocking open would hang here: end the test instead
    const auto holder = PortClaim::Find("COM1:", Folders());
    const auto taken = PortClaim::Take("COM1:", "", Folders());
    alarm(0);
    if (planted >= 0) close(planted);

    EXPECT_FALSE(holder) << "took " << claim << " for another ics307's claim";
    if (*c.why) {
      ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(taken));
      const auto& no = std::get<PortClaim::NotTaken>(taken);
      EXPECT_FALSE(no.held);
      EXPECT_TRUE(no.inTheWay);
      EXPECT_NE(no.why.find(c.why), std::string::npos) << no.why;
      EXPECT_NE(no.why.find(claim.string()), std::string::npos) << no.why;
    } else {
      // The folder is passed over for the usual one.
      EXPECT_TRUE(std::holds_alternative<PortClaim>(taken)) << Why(taken);
      EXPECT_TRUE(fs::is_regular_file(usual / "ics307-COM1.lock"));
    }
    if (fs::exists(base / "target")) {
      std::ifstream in(base / "target");
      std::string kept;
      std::getline(in, kept);
      EXPECT_EQ(kept, "keep") << "the link's target was written";
    }
  }
}

// Without the usual folder, a runtime folder that is no good is said.
TEST_F(PortClaimTest, AnUnfitRuntimeFolderWithNothingElseIsSaid) {
  chmod(runtime.c_str(), 0777);
  const auto taken = PortClaim::Take("COM1:", "", {runtime.string(), (base / "none").string()});
  ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(taken));
  EXPECT_FALSE(std::get<PortClaim::NotTaken>(taken).inTheWay);  // no ics307 of the user's can claim it
  const std::string why = std::get<PortClaim::NotTaken>(taken).why;
  EXPECT_NE(why.find("XDG_RUNTIME_DIR (" + runtime.string() + ") is open to other users (mode 0777)"),
            std::string::npos)
      << why;
  // No runtime folder at all (a cron job without a login): nothing to say.
  const auto none = PortClaim::Take("COM1:", "", {"", (base / "none").string()});
  ASSERT_TRUE(std::holds_alternative<PortClaim::NotTaken>(none));
  EXPECT_EQ(std::get<PortClaim::NotTaken>(none).why, "");
}

}  // namespace
