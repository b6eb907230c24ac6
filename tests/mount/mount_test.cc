// Ordinary programs on a real mount of a stand-in cluster through
// tyrn-mount. Each test starts a cluster in this process, mounts its root
// and unmounts it at the end, also when the test fails. The short form runs
// in CI; `mount_tests --full` runs the tools on the whole source tree and
// repository.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "fs/proto/fileserver.pb.h"
#include "tests/mount/mount_fixture.h"

namespace tyrn::fs::testing {
namespace {

struct Tools {
  const char* tree;  // under the source directory
  bool wholeRepository;
  const char* fioSize;
};

// cp -a and diff -r of a source tree, tar out and back in, git clone with
// fsck, and fio verifying what four jobs wrote (from the work directory,
// where it leaves its verify state files).
std::string ToolScript(const std::string& m, const std::string& w, const Tools& t) {
  const std::string src = std::string(TYRN_SOURCE_DIR) + "/" + t.tree;
  std::string repo = TYRN_SOURCE_DIR;
  std::string script = "M=" + m + "; W=" + w + "; SRC=" + src + "\n" +
                       "cp -a \"$SRC\" $M/tree\n"
                       "diff -r \"$SRC\" $M/tree\n"
                       "tar -C $M -cf $W/tree.tar tree\n"
                       "mkdir $M/untar && tar -C $M/untar -xf $W/tree.tar\n"
                       "diff -r \"$SRC\" $M/untar/tree\n";
  if (!t.wholeRepository) {
    repo = w + "/repo";
    script += "git init -q " + repo + " && cp -a \"$SRC\"/. " + repo +
              "\n"
              "git -C " +
              repo + " add -A && git -C " + repo +
              " -c user.name=t -c user.email=t@t commit -qm one\n"
              "echo more >> " +
              repo + "/NOTES && git -C " + repo + " add -A && git -C " + repo +
              " -c user.name=t -c user.email=t@t commit -qm two\n";
  }
  script += "git clone -q --no-hardlinks " + repo +
            " $M/clone\n"
            "git -C $M/clone fsck --full --strict\n"
            "git -C $M/clone status --porcelain | (! grep .)\n"
            "cd $W && fio --name=verify --directory=$M --numjobs=4 --size=" +
            t.fioSize +
            " --bsrange=4k-128k --rw=randwrite --ioengine=psync --verify=crc32c"
            " --verify_fatal=1 --do_verify=1 --output=/dev/null\n";
  return script;
}

// Whether the program was started with --full.
bool FullForm() {
  std::ifstream in("/proc/self/cmdline");
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    if (arg == "--full") return true;
  }
  return false;
}

TEST_F(MountTest, OrdinaryToolsWorkUnchanged) {
  const Tools tools = FullForm() ? Tools{"fs", true, "64m"} : Tools{"fs/common/trace", false, "2m"};
  EXPECT_EQ(Sh(ToolScript(mnt_, work_, tools)), 0);
}

TEST_F(MountTest, AnUnlinkedOpenFileStaysReadableAndGoesAtClose) {
  ASSERT_EQ(Sh("python3 - <<'EOF'\n"
               "import os\n"
               "p = '" +
               mnt_ +
               "/u'\n"
               "data = bytes(range(256)) * 512\n"
               "f = open(p, 'w+b')\n"
               "f.write(data); f.flush()\n"
               "os.unlink(p)\n"
               "assert not os.path.exists(p)\n"
               "assert 'u' not in os.listdir('" +
               mnt_ +
               "')\n"
               "f.seek(0)\n"
               "assert f.read() == data\n"
               "f.close()\n"
               "EOF"),
            0);
  // The kernel releases the file after close returned.
  const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  while (!RootNames().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(RootNames().empty());
}

// Checked by the kernel (default_permissions) and, without it, by the
// cluster for the user that the daemon installs for each request.
TEST_F(MountTest, ASecondUserIsRefusedWhatTheModesRefuse) {
  for (const std::string& m : {mnt_, Mount("allow_other")}) {
    SCOPED_TRACE(m);
    ASSERT_EQ(Sh("cd " + m +
                 "; mkdir -p ro; echo secret > private; echo open > public\n"
                 "chmod 600 private; chmod 644 public; chmod 755 ro"),
              0);
    const std::string as = "setpriv --reuid=" + std::to_string(kOtherUser) +
                           " --regid=" + std::to_string(kOtherUser) + " --clear-groups ";
    EXPECT_EQ(Sh(as + "cat " + m + "/public >/dev/null"), 0);
    EXPECT_NE(Sh(as + "cat " + m + "/private 2>/dev/null"), 0);
    EXPECT_NE(Sh(as + "sh -c 'echo x >> " + m + "/public' 2>/dev/null"), 0);
    EXPECT_NE(Sh(as + "touch " + m + "/ro/new 2>/dev/null"), 0);
    EXPECT_NE(Sh(as + "rm -f " + m + "/public 2>/dev/null"), 0);
    EXPECT_EQ(Sh("test ! -e " + m + "/ro/new && grep -qx open " + m + "/public"), 0);
  }
}

TEST_F(MountTest, AWriteErrorReachesClose) {
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ENOSPC));
  OnAllNodes(FileWriteProc, standin::Fault::Status(ENOSPC));
  EXPECT_EQ(Sh("python3 - <<'EOF'\n"
               "import errno, os\n"
               "fd = os.open('" +
               mnt_ +
               "/e', os.O_CREAT | os.O_WRONLY, 0o644)\n"
               "os.write(fd, b'x' * 65536)\n"
               "try:\n"
               "    os.close(fd)\n"
               "except OSError as e:\n"
               "    raise SystemExit(0 if e.errno == errno.ENOSPC else 2)\n"
               "raise SystemExit(1)\n"
               "EOF"),
            0);
}

// A listing takes several replies of the kernel's size; each resumes after
// the last name that the kernel took, so none is lost or repeated.
TEST_F(MountTest, AListingOfManyRepliesLosesAndRepeatsNoName) {
  EXPECT_EQ(Sh("mkdir " + mnt_ + "/big && cd " + mnt_ +
               "/big\n"
               "P=$(printf 'n%.0s' $(seq 200))\n"
               "touch $(for i in $(seq 400); do echo $P$i; done)\n"
               "test \"$(ls -f . | grep -c ^n)\" = 400\n"
               "test \"$(ls -f . | grep ^n | sort -u | wc -l)\" = 400"),
            0);
}

// The kernel checks the modes and lets other users in only when the daemon
// passed those options on.
TEST_F(MountTest, TheKernelHoldsTheMountToItsOptions) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, ours;
  while (std::getline(in, line)) {
    if (line.find(" " + mnt_ + " ") != std::string::npos) ours = line;
  }
  ASSERT_FALSE(ours.empty()) << mnt_ << " is not mounted";
  EXPECT_NE(ours.find("default_permissions"), std::string::npos) << ours;
  EXPECT_NE(ours.find("allow_other"), std::string::npos) << ours;
}

// A direct_io mount moves every call through the daemon, at any offset.
TEST_F(MountTest, ADirectIoMountReadsBackWhatItWrote) {
  const std::string m = Mount("direct_io");
  EXPECT_EQ(Sh("head -c 1000000 /dev/urandom > " + work_ +
               "/data\n"
               "dd if=" +
               work_ + "/data of=" + m +
               "/d bs=100000 status=none\n"
               "cmp " +
               work_ + "/data " + m +
               "/d\n"
               "dd if=" +
               m +
               "/d bs=3000 skip=7 count=1 status=none | "
               "cmp - <(dd if=" +
               work_ + "/data bs=3000 skip=7 count=1 status=none)"),
            0);
}

}  // namespace
}  // namespace tyrn::fs::testing
