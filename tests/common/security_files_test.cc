#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "fs/common/security/key_stores.h"
#include "tests/common/security_test_env.h"

namespace tyrn::fs {
namespace {

constexpr const char* kTestKeyFileKey =
    "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A temporary directory and the key-file key, for one test.
class SecurityFilesTest : public SecurityTest {
 protected:
  SecurityFilesTest() : keyFileKey_("TYRN_KEYFILE_KEY", kTestKeyFileKey) {
    char tmpl[] = "/tmp/tyrn_security_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~SecurityFilesTest() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0600);  // as ticket and key files are kept
    return path;
  }

  static std::string Encode(const std::string& record) {
    std::string out(Security::GetEncodedLengthForKeyFileData(record.size()), '\0');
    int len = 0;
    EXPECT_EQ(Security::EncodeDataForWritingToKeyFile(
                  AsBytes(record), {reinterpret_cast<uint8_t*>(out.data()), out.size()}, &len),
              0);
    EXPECT_EQ(len, static_cast<int>(out.size()));
    return out;
  }

  // An entry line of a ticket sealed under `type` for `uid`.
  static std::string TicketLine(const std::string& cluster, ServerKeyType type, uint32_t uid) {
    Security::TicketRequest r;
    r.uid = uid;
    r.expiryTime = 4'000'000'000;
    TicketAndKey tk;
    EXPECT_EQ(Security::GenerateTicketAndKeyUsingServerKey(type, MakeKey(7), r, &tk), 0);
    return cluster + " \t" + Encode(tk.SerializeAsString()) + " trailing words\n";
  }

  static std::string KeyLine(uint8_t fill) { return Encode(MakeKey(fill).SerializeAsString()); }

  uint32_t StoredUid(ServerKeyType type, const char* cluster) {
    MutexLock lock(&security_mtx);
    TicketAndKey tk;
    if (store_.GetTicketAndKeyForCluster(type, cluster, &tk) != 0) return 0;
    return tk.usercreds().uid();
  }

  int Load(const std::string& text, bool newClusterAdded = false) {
    MutexLock lock(&security_mtx);
    return store_.LoadTicketAndKeyText(text, "tickets", newClusterAdded);
  }

  ScopedEnv keyFileKey_;
  std::string dir_;
  TicketAndKeyStore store_;
};

TEST_F(SecurityFilesTest, EntryEncodingRoundTripsAndChecksSpace) {
  std::string key = MakeKey(9).SerializeAsString();
  ASSERT_EQ(key.size(), 34u);
  EXPECT_EQ(Security::GetEncodedLengthForKeyFileData(34), 88);
  uint8_t out[88];
  int len = 0;
  EXPECT_EQ(Security::EncodeDataForWritingToKeyFile(AsBytes(key), {out, 87}, &len), ENOSPC);
  std::string text = Encode(key);
  EXPECT_EQ(Security::GetDecodedLengthForKeyFileData(AsBytes(text)), 34);
  uint8_t plain[34];
  EXPECT_EQ(Security::DecodeDataFromKeyFile(AsBytes(text), {plain, 33}, &len), ENOSPC);
  ASSERT_EQ(Security::DecodeDataFromKeyFile(AsBytes(text), plain, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), key);

  std::string damaged = text;
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Security::DecodeDataFromKeyFile(AsBytes(damaged), plain, &len), EINVAL);
  EXPECT_EQ(Security::DecodeDataFromKeyFile(AsBytes(text.substr(0, 40)), plain, &len), EINVAL);
}

TEST_F(SecurityFilesTest, TicketFileStoresOneEntryPerCluster) {
  // A ticket of a type that has no list is passed over.
  std::string text = "# tickets\n\n" + TicketLine("c1", ServerKey, 1) +
                     TicketLine("c5", ServerKeyTypeMax, 5) + TicketLine("c2", ServerKey, 2) +
                     TicketLine("c1", ServerKey, 3) + TicketLine("c3", TfsUtilKey, 4) +
                     "  #c4 not an entry\n";
  ASSERT_EQ(Load(text), 0);
  EXPECT_EQ(StoredUid(ServerKey, "c1"), 3u);
  EXPECT_EQ(StoredUid(ServerKey, "c2"), 2u);
  EXPECT_EQ(StoredUid(ServerKey, "c3"), 4u);
  EXPECT_EQ(StoredUid(TfsUtilKey, "c3"), 0u);
  EXPECT_EQ(StoredUid(ServerKey, "C1"), 0u);

  // A server ticket file adds only clusters not yet stored.
  ASSERT_EQ(Load(TicketLine("c1", ServerKey, 5) + TicketLine("c9", ServerKey, 6), true), 0);
  EXPECT_EQ(StoredUid(ServerKey, "c1"), 3u);
  EXPECT_EQ(StoredUid(ServerKey, "c9"), 6u);

  MutexLock lock(&security_mtx);
  char name[8];
  TicketAndKey tk;
  ASSERT_EQ(store_.GetTicketAndKeyEntry(ServerKey, 0, name, sizeof name, &tk), 0);
  EXPECT_STREQ(name, "c9");
  EXPECT_EQ(store_.GetTicketAndKeyEntry(ServerKey, 0, name, 2, &tk), E2BIG);
  EXPECT_EQ(store_.GetTicketAndKeyEntry(ServerKey, 4, name, sizeof name, &tk), ENOENT);
}

TEST_F(SecurityFilesTest, DamagedTicketFileStopsAtTheBadLine) {
  const std::string good = TicketLine("c1", ServerKey, 1);
  std::string entry = good.substr(4, good.find(' ', 4) - 4);
  std::string flipped = entry;
  flipped[50] = flipped[50] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string line;
    int err;
  } cases[] = {
      {"no entry", "c2\n", EINVAL},
      {"entry of 32 characters", "c2 " + std::string(32, 'A') + "\n", EBADF},
      {"truncated entry", "c2 " + entry.substr(0, entry.size() - 8) + "\n", EBADF},
      {"damaged entry", "c2 " + flipped + "\n", EBADF},
      {"entry of something else", "c2 " + Encode("\xff\xff\xff") + "\n", EBADF},
      {"no ticket inside", "c2 " + Encode(TicketAndKey().SerializeAsString() + "\x08\x01") + "\n",
       EBADF},
      {"line too long", "c2 " + std::string(70000, 'A') + "\n", E2BIG},
      {"comment line too long", "#" + std::string(70000, 'x') + "\n", E2BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TicketAndKeyStore fresh;
    MutexLock lock(&security_mtx);
    EXPECT_EQ(
        fresh.LoadTicketAndKeyText(good + c.line + TicketLine("c3", ServerKey, 3), "t", false),
        c.err);
    TicketAndKey tk;
    EXPECT_EQ(fresh.GetTicketAndKeyForCluster(ServerKey, "c1", &tk), 0);
    EXPECT_EQ(fresh.GetTicketAndKeyForCluster(ServerKey, "c3", &tk), ENOENT);
  }
}

TEST_F(SecurityFilesTest, KeyFileInstallsItsFirstEntryOnly) {
  std::string path =
      Write("keys", "# server key\n\n" + KeyLine(4) + " comment\nnot base64 at all\n");
  ASSERT_EQ(sec()->SetKeyFile(ServerKey, path.c_str()), 0);
  Key key;
  ASSERT_EQ(sec()->GetServerKey(ServerKey, &key), 0);
  EXPECT_EQ(key.key(), MakeKey(4).key());

  EXPECT_EQ(
      sec()->SetKeyFile(QarnKey, Write("bad", "garbage-entry-" + std::string(40, 'x')).c_str()),
      EBADF);
  EXPECT_EQ(sec()->SetKeyFile(QarnKey, Write("long", std::string(300, 'A')).c_str()), E2BIG);
  EXPECT_EQ(
      sec()->SetKeyFile(QarnKey,
                        Write("longnote", "#" + std::string(300, 'x') + "\n" + KeyLine(5)).c_str()),
      E2BIG);
  EXPECT_EQ(sec()->SetKeyFile(QarnKey, Write("empty", "# nothing\n").c_str()), 0);
  EXPECT_EQ(sec()->SetKeyFile(QarnKey, (dir_ + "/missing").c_str()), ENOENT);
  EXPECT_EQ(sec()->GetServerKey(QarnKey, &key), ENOENT);
  EXPECT_EQ(Log().find(kTestKeyFileKey), std::string::npos);
}

// A key file is read only when nobody but its owner (this user or root)
// can change it and it is a plain file; the refusal names the file and why.
// Leaves a Unix socket bound at `path`; its descriptor is closed, the name stays.
void BindSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST_F(SecurityFilesTest, KeyFileThatOthersCouldChangeIsRefused) {
  const std::string good = Write("good", KeyLine(4));
  auto copy = [&](const std::string& p, mode_t mode) {
    std::filesystem::copy_file(good, p);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"group-writable", [&](const std::string& p) { copy(p, 0660); }, EACCES,
       "others may write to it (mode 0660)"},
      {"world-writable", [&](const std::string& p) { copy(p, 0606); }, EACCES,
       "others may write to it (mode 0606)"},
      {"stranger-owned",
       [&](const std::string& p) {
         copy(p, 0600);
         EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       EACCES, "it belongs to uid 65534"},
      {"symlink", [&](const std::string& p) { EXPECT_EQ(symlink(good.c_str(), p.c_str()), 0); },
       ELOOP, "it is a symbolic link"},
      {"fifo", [&](const std::string& p) { EXPECT_EQ(mkfifo(p.c_str(), 0600), 0); }, EACCES,
       "it is a FIFO, not a regular file"},
      {"directory", [&](const std::string& p) { EXPECT_EQ(mkdir(p.c_str(), 0700), 0); }, EISDIR,
       "it is a directory"},
      {"socket", [&](const std::string& p) { BindSocket(p); }, EACCES, "it is not a regular file"},
      {"world-readable", [&](const std::string& p) { copy(p, 0644); }, 0,
       "other users may read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "stranger-owned" && geteuid() != 0) continue;
    const std::string path = dir_ + "/" + c.name;
    c.make(path);
    EXPECT_EQ(sec()->SetKeyFile(QarnKey, path.c_str()), c.code);
    EXPECT_NE(Log().find(path + ": " + c.reason), std::string::npos) << Log();
    Key key;
    EXPECT_EQ(sec()->GetServerKey(QarnKey, &key), c.code == 0 ? 0 : ENOENT);
  }
}

// The user ticket file's refusal reaches the caller as its own code, not
// as a missing ticket, so that a connect can fail at once and say why.
TEST_F(SecurityFilesTest, UntrustedUserTicketFileGivesItsOwnCode) {
  std::string path = Write("ticket", TicketLine("c1", ServerKey, 1));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ScopedEnv location("TYRN_TICKETFILE_LOCATION", path.c_str());
  TicketAndKey tk;
  EXPECT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c1", &tk), EACCES);
  EXPECT_NE(Log().find("Refusing ticket file " + path + ": others may write to it (mode 0666)"),
            std::string::npos)
      << Log();
}

TEST_F(SecurityFilesTest, UserTicketFileIsReloadedWhenItChanges) {
  std::string path = Write("ticket", TicketLine("c1", ServerKey, 1));
  ScopedEnv location("TYRN_TICKETFILE_LOCATION", path.c_str());
  TicketAndKey tk;
  ASSERT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c1", &tk), 0);
  EXPECT_EQ(tk.usercreds().uid(), 1u);
  EXPECT_FALSE(sec()->IsTicketFileUpdated());
  EXPECT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c2", &tk), ENOENT);

  Write("ticket", TicketLine("c1", ServerKey, 11) + TicketLine("c2", ServerKey, 2));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec times[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_TRUE(sec()->IsTicketFileUpdated());
  ASSERT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c1", &tk), 0);
  EXPECT_EQ(tk.usercreds().uid(), 11u);

  unlink(path.c_str());
  EXPECT_FALSE(sec()->IsTicketFileUpdated());
  ASSERT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c2", &tk), 0);
  EXPECT_EQ(tk.usercreds().uid(), 2u);
}

TEST_F(SecurityFilesTest, TicketFileLocationDefaultsToTmpAndRefusesLongPaths) {
  std::string path;
  {
    ScopedEnv unset("TYRN_TICKETFILE_LOCATION", nullptr);
    ASSERT_EQ(sec()->TicketFileLocation(&path), 0);
    EXPECT_EQ(path, "/tmp/tyrnticket_" + std::to_string(geteuid()));
  }
  ScopedEnv tooLong("TYRN_TICKETFILE_LOCATION", ("/tmp/" + std::string(251, 'x')).c_str());
  EXPECT_EQ(sec()->TicketFileLocation(&path), ENAMETOOLONG);
  TicketAndKey tk;
  EXPECT_EQ(sec()->GetTicketAndKeyForCluster(ServerKey, "c1", &tk), ENOENT);
}

TEST_F(SecurityFilesTest, MissingOrMalformedKeyFileKeyIsNamed) {
  std::string record = MakeKey(1).SerializeAsString();
  uint8_t out[128];
  int len;
  {
    ScopedEnv bad("TYRN_KEYFILE_KEY", "0011");
    EXPECT_EQ(Security::EncodeDataForWritingToKeyFile(AsBytes(record), out, &len), ENOKEY);
    EXPECT_NE(Log().find("TYRN_KEYFILE_KEY must be 64 hex digits"), std::string::npos);
  }
  {
    ScopedEnv bad("TYRN_KEYFILE_KEY", std::string(64, 'g').c_str());
    EXPECT_EQ(Security::EncodeDataForWritingToKeyFile(AsBytes(record), out, &len), ENOKEY);
  }
  std::string path = Write("keys", KeyLine(4));
  ScopedEnv unset("TYRN_KEYFILE_KEY", nullptr);
  if (Security::EncodeDataForWritingToKeyFile(AsBytes(record), out, &len) == 0) {
    GTEST_SKIP() << "built with a default key-file key";
  }
  EXPECT_EQ(sec()->SetKeyFile(ServerKey, path.c_str()), ENOKEY);
  EXPECT_NE(Log().find("TYRN_KEYFILE_KEY is not set"), std::string::npos);
}

TEST_F(SecurityFilesTest, ClusterTicketsServeAsServerTickets) {
  Security::TicketRequest r;
  r.uid = 42;
  r.expiryTime = 4'000'000'000;
  TicketAndKey tk;
  ASSERT_EQ(Security::GenerateTicketAndKeyUsingServerKey(ClusterKey, MakeKey(7), r, &tk), 0);
  ASSERT_EQ(sec()->SetTicketAndKey(ClusterKey, "c1", tk), 0);
  ASSERT_EQ(sec()->SetTicketAndKey(ClusterKey, nullptr, tk), 0);
  sec()->UseClusterTicketAsServerTicket();
  MutexLock lock(&security_mtx);
  TicketAndKey got;
  EXPECT_EQ(sec()->ticketAndKeyStore().GetTicketAndKeyForCluster(ServerKey, "c1", &got), 0);
  EXPECT_EQ(got.usercreds().uid(), 42u);
  EXPECT_EQ(sec()->ticketAndKeyStore().GetTicketAndKeyForCluster(ServerKey, nullptr, &got), ENOENT);
}

}  // namespace
}  // namespace tyrn::fs
