// What POSIX programs expect of a mount, where the daemon, the library or
// the cluster once answered otherwise: users without a database entry,
// calls by users who may write a file but do not own it, the parent's
// attributes after a change of its entries, and times and sizes.
#include <string>

#include "tests/mount/mount_fixture.h"

namespace tyrn::fs::testing {
namespace {

// A uid that the user database does not know.
constexpr uid_t kUnknownUser = 12345;

// The prefix that runs a command as uid (and gid) `uid` without groups.
std::string As(uid_t uid) {
  return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
         " --clear-groups ";
}

using PosixTest = MountTest;

// Containers and mounts shared across machines run such uids: the request's
// gid stands in for the groups the database cannot give.
TEST_F(PosixTest, AUserWithoutADatabaseEntryCreatesListsReadsAndRemoves) {
  ASSERT_NE(Sh("getent passwd " + std::to_string(kUnknownUser) + " >/dev/null"), 0)
      << "uid " << kUnknownUser << " has an entry here";
  ASSERT_EQ(
      Sh("mkdir " + mnt_ + "/free && chmod 777 " + mnt_ + "/free && touch " + mnt_ + "/free/old"),
      0);
  EXPECT_EQ(Sh(As(kUnknownUser) + "sh -ec 'cd " + mnt_ +
               "/free\n"
               "stat old >/dev/null\n"
               "echo hello > f; mkdir d\n"
               "test \"$(ls | sort | tr \"\\n\" \" \")\" = \"d f old \"\n"
               "test \"$(cat f)\" = hello\n"
               "test \"$(stat -c %u:%g f)\" = " +
               std::to_string(kUnknownUser) + ":" + std::to_string(kUnknownUser) +
               "\n"
               "rm f; rmdir d; test \"$(ls)\" = old'"),
            0);
}

TEST_F(PosixTest, AWritableDescriptorOfAReadOnlyFileTruncates) {
  ASSERT_EQ(Sh("mkdir " + mnt_ + "/free && chmod 777 " + mnt_ + "/free"), 0);
  EXPECT_EQ(Sh(As(kOtherUser) +
               "/usr/bin/python3 - <<'EOF'\n"
               "import os\n"
               "fd = os.open('" +
               mnt_ +
               "/free/ro', os.O_CREAT | os.O_RDWR, 0o400)\n"
               "os.ftruncate(fd, 100)\n"
               "assert os.fstat(fd).st_size == 100\n"
               "os.close(fd)\n"
               "assert os.stat('" +
               mnt_ +
               "/free/ro').st_size == 100\n"
               "EOF"),
            0);
}

// The set-user-ID bit goes, and so does the set-group-ID bit of a file that
// its group may execute, as a local file system does it.
TEST_F(PosixTest, ANonOwnersWriteOrTruncationClearsTheSetIdBits) {
  struct Case {
    const char* mode;
    const char* how;  // what the other user does to the file
    const char* after;
  } cases[] = {
      {"4777", "echo more >> $F", "777"},
      {"6777", "truncate -s 3 $F", "777"},
      {"2766", "truncate -s 3 $F", "2766"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.how);
    const std::string f = mnt_ + "/f" + c.mode;
    ASSERT_EQ(Sh("echo data > " + f + " && chmod " + c.mode + " " + f), 0);
    EXPECT_EQ(Sh("F=" + f + "; " + As(kOtherUser) + "sh -c \"" + c.how + "\""), 0);
    EXPECT_EQ(Sh("test \"$(stat -c %a " + f + ")\" = " + c.after), 0);
  }
  EXPECT_EQ(Sh("test \"$(cat " + mnt_ + "/f4777)\" = \"$(printf 'data\\nmore')\""), 0);
}

TEST_F(PosixTest, ANonOwnerWhoMayWriteTouchesAFile) {
  const std::string f = mnt_ + "/shared";
  ASSERT_EQ(Sh("touch -d @1000000 " + f + " && chmod 666 " + f), 0);
  EXPECT_EQ(Sh(As(kOtherUser) + "touch " + f), 0);
  EXPECT_EQ(Sh("test $(stat -c %Y " + f + ") -gt 1000000"), 0);
  // Times that only the owner may set stay refused.
  EXPECT_NE(Sh(As(kOtherUser) + "touch -d @2000000 " + f + " 2>/dev/null"), 0);
}

// Root may set any file's times: its "now" is not dropped as another
// user's would be.
TEST_F(PosixTest, RootTouchesTheAccessTimeOfAnotherUsersFile) {
  const std::string f = mnt_ + "/free/theirs";
  ASSERT_EQ(Sh("mkdir " + mnt_ + "/free && chmod 777 " + mnt_ + "/free && " + As(kOtherUser) +
               "touch -d @1000000 " + f),
            0);
  EXPECT_EQ(Sh("touch -a " + f + "\ntest $(stat -c %X " + f + ") -gt 1000000\ntest $(stat -c %Y " +
               f + ") = 1000000"),
            0);
}

// The kernel asks again after each change of a directory's entries; the
// answer counts the change at once.
TEST_F(PosixTest, AParentsLinkCountAndTimesAreRightAfterEachChangeOfItsEntries) {
  EXPECT_EQ(Sh("cd " + mnt_ +
               "; mkdir a a/b; touch a/f\n"
               "Changed() { before=$(stat -c %h.%.9Y.%.9Z \"$1\"); shift; sleep 0.01; \"$@\"\n"
               "  after=$(stat -c %h.%.9Y.%.9Z a); test \"$before\" != \"$after\" ||"
               " { echo \"unchanged by $*\" >&2; exit 1; }; }\n"
               "test $(stat -c %h a) = 3\n"
               "Changed a rmdir a/b\n"
               "test $(stat -c %h a) = 2\n"
               "Changed a mkdir a/c\n"
               "Changed a mv a/c c\n"
               "test $(stat -c %h a) = 2\n"
               "Changed a ln -s f a/l\n"
               "Changed a ln a/f a/g\n"
               "Changed a mkfifo a/p\n"
               "Changed a mv a/g a/h\n"
               "Changed a rm a/h"),
            0);
}

TEST_F(PosixTest, TimesBeyondWhatTheClusterHoldsAreClampedNotWrapped) {
  const std::string f = mnt_ + "/t";
  EXPECT_EQ(Sh("touch " + f + "\ntouch -m -d @4294967296 " + f + "\ntest $(stat -c %Y " + f +
               ") = 4294967295\n"
               "touch -m -d @-1 " +
               f + "\ntest $(stat -c %Y " + f + ") = 0"),
            0);
}

TEST_F(PosixTest, ASymbolicLinksSizeIsTheLengthOfItsTarget) {
  EXPECT_EQ(Sh("ln -s some/target " + mnt_ + "/l\ntest $(stat -c %s " + mnt_ + "/l) = 11"), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
