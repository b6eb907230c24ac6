// Two ordinary users of one secure stand-in cluster, each with a ticket of
// its own, as separate processes through the public C APIs: the stranger is
// refused everything of the owner's, the owner's data stays, a bad ticket
// file fails with a clear code, and no ticket or key bytes reach the traces.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "standin/cluster/cluster.h"
#include "standin/cluster/tickets.h"

// The stranger's Java run; none where Java is not built (the sanitizers).
#ifndef TYRN_JAVA_STRANGER
#define TYRN_JAVA_STRANGER ""
#endif

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kOwner = 5001;
constexpr uint32_t kStranger = 5002;
constexpr uid_t kNobody = 65534;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

std::string Encoded(const std::string& bytes, bool hex, bool upper = false) {
  std::string out;
  if (hex) {
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), upper));
  } else {
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  }
  return out;
}

struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// One cluster for the whole suite, on the process clock, so that the
// probes' own clocks agree with its tickets.
class TwoUsersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::ClusterOptions o;
    o.name = "standin";  // the name the Java tests know
    o.secure = true;
    cluster_ = new standin::Cluster(o);
    std::string error;
    ASSERT_TRUE(cluster_->Start(&error)) << error;
    home_ = ::testing::TempDir() + "two_users_" + std::to_string(getpid());
    std::filesystem::create_directories(home_ + "/conf");
    WriteAll(home_ + "/conf/tyrn-clusters.conf", cluster_->ClustersFileLine());
    WriteAll(home_ + "/conf/dbclient.conf", "");
    // Every probe traces at DEBUG, which the last test reads.
    const std::string site = home_ + "/hadoop/hadoop-0.20.2/conf";
    std::filesystem::create_directories(site);
    WriteAll(site + "/core-site.xml",
             "<configuration><property><name>fs.tyrn.trace</name><value>DEBUG</value>"
             "</property></configuration>\n");
    Ticket("owner", cluster_->IssueUserTicket(kOwner, "owner", {kOwner}));
    Ticket("stranger", cluster_->IssueUserTicket(kStranger, "stranger", {kStranger}));
    standin::Caller owner;
    owner.uid = kOwner;
    owner.gids = {kOwner};
    ASSERT_TRUE(cluster_->files().MakeDir("/owner", 0700, owner));
    standin::StreamOptions s;
    s.owner = owner;
    ASSERT_TRUE(cluster_->CreateStream("/owner/s", s));
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Writes the ticket file `name` of the installation directory.
  static void Ticket(const std::string& name, const TicketAndKey& t) {
    userKeys_.push_back(t.userkey().key());
    std::string error;
    ASSERT_TRUE(cluster_->WriteTicketFile(home_ + "/" + name, t, &error)) << error;
  }

  // The owner's file, table row and committed message, made once.
  static void MakeOwnersData() {
    if (ownersData_) return;
    ProbeRun owner = Probe("owner", "owner");
    ASSERT_EQ(owner.status, 0) << owner.out << owner.err;
    ownersData_ = true;
  }

  // Runs the probe in `role` with the ticket file `ticket`.
  static ProbeRun Probe(const std::string& role, const std::string& ticket) {
    const std::string out = home_ + "/" + role + "." + ticket + ".out";
    const std::string err = home_ + "/" + role + "." + ticket + ".err";
    const std::string command = "TYRN_HOME=" + home_ +
                                " TYRN_KEYFILE_KEY=" + cluster_->keyFileKeyHex() +
                                " TYRN_TICKETFILE_LOCATION=" + home_ + "/" + ticket + " " +
                                TYRN_TWO_USERS_PROBE + " " + role + " >" + out + " 2>" + err;
    ProbeRun r;
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    traces_ += r.err + r.out;
    return r;
  }

  static standin::Cluster* cluster_;
  static std::string home_;
  static std::string traces_;                 // every probe's output, for the last test
  static std::vector<std::string> userKeys_;  // of every ticket written
  static bool ownersData_;
};

standin::Cluster* TwoUsersTest::cluster_ = nullptr;
std::string TwoUsersTest::home_;
std::string TwoUsersTest::traces_;
std::vector<std::string> TwoUsersTest::userKeys_;
bool TwoUsersTest::ownersData_ = false;

TEST_F(TwoUsersTest, TheStrangerIsRefusedEverythingOfTheOwnersAndTheOwnersDataStays) {
  MakeOwnersData();
  if (HasFatalFailure()) return;
  ProbeRun stranger = Probe("stranger", "stranger");
  EXPECT_EQ(stranger.status, 0) << stranger.out;
  const char* attempts[] = {"file-read",   "file-write",           "file-delete", "row-read",
                            "row-write",   "row-delete",           "family-add",  "table-delete",
                            "topic-write", "topic-read-and-commit"};
  for (const char* a : attempts) {
    EXPECT_NE(stranger.out.find(std::string(a) + " refused "), std::string::npos) << a << "\n"
                                                                                  << stranger.out;
  }
  // Without reading first: the servers' refusal itself, synchronously, to
  // the callback, for a topic that does not exist, and in errno.
  for (const char* a : {"commit-sync", "commit-async", "commit-missing-topic", "path-info"}) {
    EXPECT_NE(stranger.out.find(std::string(a) + " refused 13\n"), std::string::npos)
        << a << "\n"
        << stranger.out;
  }
  ProbeRun check = Probe("check", "owner");
  EXPECT_EQ(check.status, 0) << check.err;
}

// The same through the file natives of a Java machine with the stranger's
// ticket (after the owner's probe made the file).
TEST_F(TwoUsersTest, TheStrangerIsRefusedTheOwnersFileThroughTheJavaNatives) {
  if (TYRN_JAVA_STRANGER[0] == '\0') GTEST_SKIP() << "no Java in this build";
  MakeOwnersData();
  if (HasFatalFailure()) return;
  const std::string out = home_ + "/java.out";
  const std::string command =
      "TYRN_HOME=" + home_ + " TYRN_KEYFILE_KEY=" + cluster_->keyFileKeyHex() +
      " TYRN_TICKETFILE_LOCATION=" + home_ + "/stranger TYRN_STRANGERS_TARGET=/owner/f " +
      TYRN_JAVA_STRANGER + " >" + out + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = ReadAll(out);
  traces_ += said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_NE(said.find("1 tests successful"), std::string::npos) << said;
  EXPECT_EQ(Probe("check", "owner").status, 0);
}

TEST_F(TwoUsersTest, ABadTicketFileFailsTheConnectWithAClearCode) {
  const std::string good = ReadAll(home_ + "/owner");
  std::string damaged = good;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  WriteAll(home_ + "/damaged", damaged);
  WriteAll(home_ + "/truncated", good.substr(0, good.size() / 2) + "\n");
  for (const char* name : {"damaged", "truncated"}) {
    ASSERT_EQ(chmod((home_ + "/" + name).c_str(), 0600), 0);  // as a ticket file is kept
  }
  standin::TicketFields expired;
  expired.uid = kOwner;
  expired.username = "owner";
  expired.gids = {kOwner};
  expired.creationTimeSec = static_cast<uint64_t>(time(nullptr)) - 7200;
  expired.expiryTimeSec = expired.creationTimeSec + 60;
  Ticket("expired", standin::IssueTicket(cluster_->keys(), expired));
  standin::ServerKeys otherCluster;
  expired.expiryTimeSec = expired.creationTimeSec + 86'400;
  Ticket("foreign", standin::IssueTicket(otherCluster, expired));
  for (const char* bad : {"damaged", "truncated", "expired", "foreign", "missing"}) {
    SCOPED_TRACE(bad);
    ProbeRun r = Probe("connect", bad);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The library's own codes, named in its trace.
    const bool noTicket = r.out == "connect refused 20020\n";
    const bool invalid = r.out == "connect refused 20021\n";
    EXPECT_TRUE(noTicket || invalid) << r.out;
    const char* text = noTicket ? "No ticket to communicate with the server(20020)"
                                : "Invalid ticket used to communicate with the server(20021)";
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
  ProbeRun good_run = Probe("connect", "owner");
  EXPECT_EQ(good_run.status, 0) << good_run.err;
}

// A ticket file decides who the program is, so only one of this user (or
// root) that nobody else may change is used; anything else fails the
// connect at once with one line that names the file and why.
TEST_F(TwoUsersTest, OnlyATicketFileThatOthersCannotChangeIsUsed) {
  const std::string good = home_ + "/owner";
  auto copy = [&](const std::string& path, mode_t mode) {
    std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int code;  // 0: the connect succeeds
    const char* line;
  };
  const Case cases[] = {
      {"stranger-owned",
       [&](const std::string& p) {
         copy(p, 0600);
         ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
       },
       EACCES, "it belongs to uid 65534, not to this process's user"},
      {"group-writable", [&](const std::string& p) { copy(p, 0620); }, EACCES,
       "others may write to it (mode 0620)"},
      {"world-writable", [&](const std::string& p) { copy(p, 0602); }, EACCES,
       "others may write to it (mode 0602)"},
      {"symlink", [&](const std::string& p) { ASSERT_EQ(symlink(good.c_str(), p.c_str()), 0); },
       ELOOP, "it is a symbolic link"},
      {"fifo", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, EACCES,
       "it is a FIFO, not a regular file"},
      {"directory", [&](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, EISDIR,
       "it is a directory"},
      {"world-readable", [&](const std::string& p) { copy(p, 0644); }, 0,
       "other users may read it (mode 0644)"},
      {"private", [&](const std::string& p) { copy(p, 0600); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "stranger-owned" && geteuid() != 0) {
      continue;  // only root can give a file away
    }
    const std::string path = home_ + "/" + c.name;
    c.make(path);
    if (HasFatalFailure()) return;
    ProbeRun r = Probe("connect", c.name);
    if (c.code == 0) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, "connect refused " + std::to_string(c.code) + "\n") << r.err;
      EXPECT_NE(r.err.find("Refusing ticket file " + path + ": "), std::string::npos) << r.err;
    }
    if (c.line != nullptr) {
      EXPECT_NE(r.err.find(path + ": " + c.line), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("other users may read"), std::string::npos) << r.err;
    }
  }
}

// A program that runs with more rights than its caller takes no setting
// from the caller's environment: here it cannot be pointed at another
// installation, so it finds no clusters file.
TEST_F(TwoUsersTest, ASetUserIdProgramIgnoresItsCallersSettings) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a program of another user";
  const std::string dir = home_ + "/suid";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chmod(home_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string probe = dir + "/probe";
  std::filesystem::copy_file(TYRN_TWO_USERS_PROBE, probe);
  ASSERT_EQ(chown(probe.c_str(), kNobody, kNobody), 0);
  auto run = [&](mode_t mode) {
    EXPECT_EQ(chmod(probe.c_str(), mode), 0);
    const std::string command = "TYRN_HOME=" + home_ +
                                " TYRN_KEYFILE_KEY=" + cluster_->keyFileKeyHex() +
                                " TYRN_TICKETFILE_LOCATION=" + home_ + "/owner " + probe +
                                " connect >" + dir + "/out 2>/dev/null";
    const int status = std::system(command.c_str());
    return ReadAll(dir + "/out") + "status " + std::to_string(WEXITSTATUS(status));
  };
  EXPECT_EQ(run(0755), "status 0");  // the same program, run as the caller
  EXPECT_EQ(run(04755), "connect refused 2\nstatus 1");
}

// Runs last: it reads what every probe of the suite wrote at DEBUG.
TEST_F(TwoUsersTest, ZzNoTicketOrKeyBytesReachTheDebugTraces) {
  if (traces_.empty()) Probe("connect", "owner");
  ASSERT_NE(traces_.find("DEBUG"), std::string::npos) << "the probes trace at DEBUG";
  std::vector<std::string> secrets = {cluster_->keyFileKeyHex()};
  std::vector<std::string> keys = userKeys_;
  keys.push_back(cluster_->keys().Of(ServerKey));
  keys.push_back(cluster_->keyFileKey());
  for (const std::string& key : keys) {
    secrets.push_back(Encoded(key, true));
    secrets.push_back(Encoded(key, true, true));
    secrets.push_back(Encoded(key, false));
  }
  for (const char* user : {"owner", "stranger"}) {
    std::string line = ReadAll(home_ + "/" + user);
    const size_t blank = line.find(' ');
    secrets.push_back(line.substr(blank + 1, 40));  // the entry's text
  }
  for (const std::string& s : secrets) {
    ASSERT_GE(s.size(), 16u);
    EXPECT_EQ(traces_.find(s.substr(0, 16)), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
