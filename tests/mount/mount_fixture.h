// A stand-in cluster started in the test's process, mounted through
// tyrn-mount at the test's start and unmounted at its end, also when the
// test fails.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/cluster/cluster.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

namespace fsys = std::filesystem;

inline constexpr auto kProcessWait = std::chrono::seconds(20);
inline constexpr uid_t kOtherUser = 65534;

// Runs `script` with bash; its exit status.
inline int Sh(const std::string& script) {
  const std::string path =
      fsys::temp_directory_path() / ("tyrn-mount-sh-" + std::to_string(getpid()));
  std::ofstream(path) << "set -e\n" << script << "\n";
  const int rc = std::system(("bash " + path).c_str());
  fsys::remove(path);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

// The daemon serving `dir`, found by its command line; 0 when none runs.
inline pid_t DaemonOf(const std::string& dir) {
  for (const auto& e : fsys::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read through the stream, which turns a process that ended meanwhile
    // into a failed read rather than an exception.
    std::ifstream in(e.path() / "cmdline");
    std::string cmdline;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      cmdline.append(buf, static_cast<size_t>(in.gcount()));
    }
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (args.size() >= 2 && fsys::path(args[0]).filename() == "tyrn-mount" && args.back() == dir) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || Sh("command -v fusermount3 >/dev/null") != 0) {
      GTEST_SKIP()
          << "FUSE is not available here (no /dev/fuse or fusermount3): mount tests skipped";
    }
    standin::ClusterOptions o;
    o.name = "standin";
    cluster_ = std::make_unique<standin::Cluster>(o);
    std::string error;
    ASSERT_TRUE(cluster_->Start(&error)) << error;
    char dir[] = "/tmp/tyrn-mount-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    work_ = dir;
    fsys::create_directories(work_ + "/home/conf");
    std::ofstream(work_ + "/home/conf/tyrn-clusters.conf") << cluster_->ClustersFileLine();
    // The other user must reach the mount points.
    fsys::permissions(work_,
                      fsys::perms::owner_all | fsys::perms::group_exec | fsys::perms::others_exec);
    mnt_ = Mount("allow_other,default_permissions");
  }

  void TearDown() override {
    for (const std::string& dir : mounted_) Unmount(dir);
    if (cluster_ != nullptr) cluster_->Stop();
    if (!work_.empty()) fsys::remove_all(work_);
  }

  // Mounts the cluster's root at a new directory with those options.
  std::string Mount(const std::string& options) {
    const std::string dir = work_ + "/mnt" + std::to_string(mounted_.size());
    fsys::create_directory(dir);
    const int rc =
        Sh("TYRN_HOME=" + work_ + "/home " + TYRN_MOUNT_BIN + " -o " + options + " " + dir);
    EXPECT_EQ(rc, 0) << "tyrn-mount -o " << options;
    if (rc == 0) mounted_.push_back(dir);
    return dir;
  }

  // Unmounts (lazily if it is busy) and waits for the daemon to end.
  static void Unmount(const std::string& dir) {
    const pid_t daemon = DaemonOf(dir);
    if (Sh("fusermount3 -u " + dir + " 2>/dev/null") != 0) {
      Sh("fusermount3 -uz " + dir + " 2>/dev/null || true");
    }
    if (daemon == 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
    while (kill(daemon, 0) == 0 && DaemonOf(dir) == daemon) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "tyrn-mount did not exit on unmount of " << dir;
        kill(daemon, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void OnAllNodes(uint32_t procedure, standin::Fault fault) {
    for (int i = 0; i < cluster_->size(); i++) {
      cluster_->node(i).faults().Add(standin::kFileProgram, procedure, 0, fault, 1);
    }
  }

  // Names in the cluster's root directory.
  std::vector<std::string> RootNames() {
    return cluster_->files().Names(cluster_->files().Resolve("/").value());
  }

  std::unique_ptr<standin::Cluster> cluster_;
  std::string work_;
  std::string mnt_;
  std::vector<std::string> mounted_;
};

}  // namespace tyrn::fs::testing
