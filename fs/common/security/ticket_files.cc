// The ticket and key file readers. Both files are outside input: every
// length is checked before it is used, and a damaged file fails with a
// message naming it.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "fs/common/byte_io.h"
#include "fs/common/error_text.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/keyfile_key.h"
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/common/security/trusted_file.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

constexpr size_t kMaxTicketLine = 65535;
constexpr int kMaxTicketEntry = 65536;
constexpr size_t kMaxKeyLine = 255;
constexpr int kMaxKeyEntry = 256;
// Far beyond any real file; a larger one is refused rather than read.
constexpr size_t kMaxTicketFileSize = 16 << 20;
constexpr size_t kMaxKeyFileSize = 1 << 20;

// Reads a whole trusted file of at most `maxSize` bytes; 0 or an errno
// value.
int ReadTextFile(const char* path, const char* what, size_t maxSize, std::string* out) {
  int fd = -1;
  if (int err = OpenTrustedFile(path, what, &fd)) return err;
  int err = 0;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (out->size() + n > maxSize) {
      SecurityLog(kSecLogFailure, "%s is larger than %zu bytes\n", path, maxSize);
      err = EFBIG;
      break;
    }
    out->append(buf, n);
  }
  close(fd);
  return err;
}

// Hands out the lines of a text, each without its line feed.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text), reader_(text) {}

  bool Next(std::string_view* line) {
    if (reader_.empty()) return false;
    size_t start = reader_.offset();
    size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) end = text_.size();
    *line = reader_.Text(end - start);
    if (!reader_.empty()) reader_.Skip(1);
    return reader_.ok();
  }

 private:
  std::string_view text_;
  ByteReader reader_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank- or tab-separated token of `line`, or empty.
std::string_view NextToken(std::string_view* line) {
  size_t b = 0;
  while (b < line->size() && IsBlank((*line)[b])) b++;
  size_t e = b;
  while (e < line->size() && !IsBlank((*line)[e])) e++;
  std::string_view token = line->substr(b, e - b);
  line->remove_prefix(e);
  return token;
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Whether a key-file key is available; prints why not.
int CheckKeyFileKey() {
  uint8_t key[Security::kKeyLen];
  int err = GetKeyFileKey(key);
  explicit_bzero(key, sizeof key);
  return err;
}

}  // namespace

int TicketAndKeyStore::SetTicketAndKeyFile(const char* ticketAndKeyFile, bool newClusterAdded) {
  std::string text;
  if (int err = ReadTextFile(ticketAndKeyFile, "ticket file", kMaxTicketFileSize, &text)) {
    SecurityLog(kSecLogNote, "Failed to open ticket and key file %s, err %s (%u)\n",
                ticketAndKeyFile, STRERROR(err), unsigned(err));
    return err;
  }
  return LoadTicketAndKeyText(text, ticketAndKeyFile, newClusterAdded);
}

int TicketAndKeyStore::LoadTicketAndKeyText(std::string_view text, const char* fileName,
                                            bool newClusterAdded) {
  if (int err = CheckKeyFileKey()) return err;
  LineReader lines(text);
  std::string_view line;
  std::vector<uint8_t> plain(kMaxTicketEntry);
  while (lines.Next(&line)) {
    // A longer line, comment or not, would be read as two and fail.
    if (line.size() > kMaxTicketLine) {
      SecurityLog(kSecLogFailure, "TicketAndKey file %s line too big\n", fileName);
      return E2BIG;
    }
    std::string_view rest = line;
    std::string_view first = NextToken(&rest);
    if (first.empty() || first[0] == '#') continue;
    std::string cluster(first);
    std::string_view entry = NextToken(&rest);
    if (entry.empty()) {
      SecurityLog(kSecLogFailure, "TicketAndKey file %s parsing failed clusterName %s\n", fileName,
                  cluster.c_str());
      return EINVAL;
    }
    const char* decodeFailed =
        "Failed to parse (decode phase) the TicketAndKeyFile entry for file %s err %u\n";
    if (entry.size() <= static_cast<size_t>(Security::kOverhead)) {
      SecurityLog(kSecLogFailure, decodeFailed, fileName, unsigned(EBADF));
      return EBADF;
    }
    if (Security::GetDecodedLengthForKeyFileData(AsBytes(entry)) > kMaxTicketEntry) {
      SecurityLog(kSecLogFailure, "TicketAndKey file %s line too big\n", fileName);
      return E2BIG;
    }
    int plainLen = 0;
    if (int err = Security::DecodeDataFromKeyFile(AsBytes(entry), plain, &plainLen)) {
      SecurityLog(kSecLogFailure, decodeFailed, fileName, unsigned(err));
      return EBADF;
    }
    TicketAndKey tk;
    if (!ParseMessage(&tk, plain.data(), plainLen)) {
      SecurityLog(kSecLogFailure,
                  "Failed to parse (parse protobuf phase) the TicketAndKeyFile entry for file %s "
                  "err %u\n",
                  fileName, 0u);
      return EBADF;
    }
    ServerKeyType type;
    const std::string& sealed = tk.encryptedticket();
    if (sealed.empty() || Security::GetTicketKeyType(AsBytes(sealed), &type) != 0) {
      SecurityLog(kSecLogFailure,
                  "Failed to parse ticket in the TicketAndKeyFile entry for file %s\n", fileName);
      return EBADF;
    }
    // Tickets of the file server's utilities are presented as server tickets.
    if (type == TfsUtilKey) type = ServerKey;
    if (newClusterAdded && HasEntry(type, cluster.c_str())) continue;
    SecurityLog(kSecLogNote, "Adding TicketAndKey entry for cluster %s\n", cluster.c_str());
    // A type without a list stores nothing; the lines after it still count.
    SetTicketAndKey(type, cluster.c_str(), tk);
  }
  return 0;
}

int KeyStore::SetKeyFile(int keyType, const char* keyFile) {
  std::string text;
  if (int err = ReadTextFile(keyFile, "key file", kMaxKeyFileSize, &text)) {
    SecurityLog(kSecLogTrace, "Failed to open ticket and key file %s, err %s (%u)\n", keyFile,
                STRERROR(err), unsigned(err));
    return err;
  }
  return LoadKeyText(keyType, text, keyFile);
}

int KeyStore::LoadKeyText(int keyType, std::string_view text, const char* keyFile) {
  if (int err = CheckKeyFileKey()) return err;
  LineReader lines(text);
  std::string_view line;
  while (lines.Next(&line)) {
    // A longer line, comment or not, would be read as two and fail.
    std::string_view rest = line;
    std::string_view entry = NextToken(&rest);
    if (line.size() <= kMaxKeyLine && (entry.empty() || entry[0] == '#')) continue;
    if (line.size() > kMaxKeyLine ||
        Security::GetDecodedLengthForKeyFileData(AsBytes(entry)) > kMaxKeyEntry) {
      SecurityLog(kSecLogFailure, "TicketAndKey file %s line too big\n", keyFile);
      return E2BIG;
    }
    uint8_t plain[kMaxKeyEntry];
    int plainLen = 0;
    if (int err = Security::DecodeDataFromKeyFile(AsBytes(entry), plain, &plainLen)) {
      SecurityLog(kSecLogFailure,
                  "Failed to parse (decode phase) the KeyFile entry for file %s err %u\n", keyFile,
                  unsigned(err));
      return EBADF;
    }
    Key key;
    bool parsed = ParseMessage(&key, plain, plainLen);
    explicit_bzero(plain, sizeof plain);
    if (!parsed) {
      SecurityLog(kSecLogFailure,
                  "Failed to parse (parse protobuf phase) the KeyFile entry for file %s err %u\n",
                  keyFile, 0u);
      return EBADF;
    }
    SetKey(keyType, key);
    return 0;
  }
  return 0;
}

}  // namespace tyrn::fs
