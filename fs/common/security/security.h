// The security object: the process identity, the stores of server keys and
// tickets, the cluster security options, and every symmetric encryption,
// random draw and ticket operation of the library.
//
// One object per dispatch instance, made on first use and never destroyed.
// Encryption and randomness are static and may run on any thread at once:
// each thread draws from its own random pool and initialisation vector.
//
// The encryption format of the whole system is AES-256-GCM with a 16-byte
// IV and a 16-byte tag and no additional data: IV, ciphertext, tag. The
// sealed size of n bytes is n + 32, and of 0 bytes 0 (nothing is written).
//
// Operations return 0 or an errno value and never throw.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fs/common/export.h"
#include "fs/common/mutex.h"
#include "fs/common/security/cluster_options.h"
#include "fs/common/security/security_mutex.h"

namespace CryptoPP {
class RandomNumberGenerator;
}

namespace tyrn::fs {

class CredentialsMsg;
class Key;
class Ticket;
class TicketAndKey;
enum ServerKeyType : int;
class KeyStore;
class TicketAndKeyStore;

class Security {
 public:
  static constexpr int kMaxInstances = 32;
  static constexpr int kKeyLen = 32;
  static constexpr int kIvLen = 16;
  static constexpr int kTagLen = 16;
  static constexpr int kOverhead = kIvLen + kTagLen;
  // The most one encryption covers.
  static constexpr int kMaxPlainText = 256 << 20;

  // The object of the calling thread's dispatch instance; never null.
  TYRN_EXPORT static Security* GetSecurityInstance();
  // Replaces the object of instance `iid` with a fresh one. Tests only, while
  // no other thread uses that instance.
  static void ResetInstanceForTesting(int iid);

  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;

  // ---- Identity (security.cc) ----
  uid_t uid() const { return uid_; }
  uid_t euid() const { return euid_; }
  gid_t gid() const { return gid_; }
  gid_t egid() const { return egid_; }
  // Makes `gid` the first group of the process's credentials. For the
  // embedding program; the library never calls it.
  TYRN_EXPORT void SetAdminGid(int gid) EXCLUDES(credsMtx_);
  // A copy of the identity sent in requests.
  void CopyCredentials(CredentialsMsg* out) const EXCLUDES(credsMtx_);

  // ---- Randomness and IVs, from the calling thread's pool (security_random.cc) ----
  static CryptoPP::RandomNumberGenerator& GetThreadSpecificRandomPool();
  // Copies the thread's next IV into iv[0..15] and counts it up; `dataLen`
  // is the plaintext length it will seal.
  static void GetAndUpdateIV(uint8_t* iv, int dataLen);
  static void GenerateRandomKey(Key* key);
  static void GenerateRandomBlock(uint8_t* buf, int len);
  static uint64_t GenerateRandomNumber();

  // ---- Sizes ----
  static int GetEncryptedSize(int plainTextSize) {
    return plainTextSize == 0 ? 0 : plainTextSize + kOverhead;
  }
  // Negative for 1 to 31 bytes, which no encryption produces.
  static int GetDecryptedSize(int cipherTextSize) {
    return cipherTextSize == 0 ? 0 : cipherTextSize - kOverhead;
  }

  // Every size is acceptable: the tag decides.
  static bool ValidEncryptedData(const uint8_t*, uint32_t) { return true; }

  // ---- Encryption (security_cipher.cc) ----
  // Seals the gathered input into the output vectors: 28 when they hold
  // fewer than GetEncryptedSize(input) bytes; 22 when the key is not 32
  // bytes, the first output vector is under 16 bytes or the input exceeds
  // kMaxPlainText. `outLen` (optional) gets the sealed length on success.
  static int Encrypt(std::span<const uint8_t> key, std::span<const iovec> in,
                     std::span<const iovec> out, int* outLen);
  static int Encrypt(const Key& key, std::span<const iovec> in, std::span<const iovec> out,
                     int* outLen);
  static int Encrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                     std::span<uint8_t> out, int* outLen);
  static int Encrypt(const Key& key, std::span<const uint8_t> in, std::span<uint8_t> out,
                     int* outLen);
  // Verifies and opens a sealed input, which may be split anywhere after its
  // first 17 bytes: 28 when the output holds fewer than GetDecryptedSize
  // bytes; 22 for a bad key, a first vector of 16 bytes or less, an input
  // of 1 to 31 bytes or longer than any encryption, or a tag that does not
  // verify (the output then holds unverified bytes and is to be ignored).
  // `outLen` gets the plain length.
  static int Decrypt(std::span<const uint8_t> key, std::span<const iovec> in,
                     std::span<const iovec> out, int* outLen);
  static int Decrypt(const Key& key, std::span<const iovec> in, std::span<const iovec> out,
                     int* outLen);
  static int Decrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                     std::span<uint8_t> out, int* outLen);
  static int Decrypt(const Key& key, std::span<const uint8_t> in, std::span<uint8_t> out,
                     int* outLen);
  // The length-preserving forms: the GCM ciphertext alone, under a caller's
  // 16-byte IV, with no tag and nothing around it. 28 when the output is
  // shorter than the input, 22 for a bad key.
  static int LPEncrypt(std::span<const uint8_t> key, std::span<const iovec> in, const uint8_t* iv,
                       std::span<const iovec> out);
  static int LPDecrypt(std::span<const uint8_t> key, std::span<const iovec> in, const uint8_t* iv,
                       std::span<const iovec> out);
  TYRN_EXPORT static int LPEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                                   const uint8_t* iv, std::span<uint8_t> out);
  TYRN_EXPORT static int LPEncrypt(const Key& key, std::span<const uint8_t> in, const uint8_t* iv,
                                   std::span<uint8_t> out);
  TYRN_EXPORT static int LPDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                                   const uint8_t* iv, std::span<uint8_t> out);
  TYRN_EXPORT static int LPDecrypt(const Key& key, std::span<const uint8_t> in, const uint8_t* iv,
                                   std::span<uint8_t> out);

  // ---- Tickets (security_tickets.cc) ----
  // The key type in the clear descriptor of an encrypted ticket; 22 when
  // there is none.
  static int GetTicketKeyType(std::span<const uint8_t> encryptedTicket, ServerKeyType* keyType);
  // Opens and checks a ticket on the calling thread: 0; 22 bad or
  // undecryptable; 2 no server key of its type; 62 expired; 128
  // blacklisted. On 0, 62 and 128 `ticket` holds the opened ticket.
  int DecryptTicket(std::span<const uint8_t> encryptedTicket, Ticket* ticket)
      EXCLUDES(security_mtx);
  // The same on the RPC thread of the caller's instance, whose user
  // blacklist applies (at once when called there); on the calling thread
  // when no RPC server runs.
  int DecryptTicketAwait(std::span<const uint8_t> encryptedTicket, Ticket* ticket)
      EXCLUDES(security_mtx);
  static bool IsTicketExpired(const Ticket& ticket);
  // Seconds since the epoch on the process clock.
  static uint64_t NowSeconds();
  TYRN_EXPORT static bool IsTicketAndKeyUsable(const TicketAndKey& ticketAndKey);
  bool IsTicketBlacklisted(const Ticket& ticket);

  // Who a new ticket is for and how long it lives.
  struct TicketRequest {
    const char* userName = nullptr;  // null leaves the name absent
    uint32_t userNameLen = 0;
    uint32_t uid = 0;
    std::span<const uint32_t> gids;
    uint64_t expiryTime = 0;                  // seconds since the epoch; 0 is refused
    std::optional<uint64_t> creationTimeSec;  // unset: now
    uint64_t maxRenewalTimeSec = 0;           // 0: no cap on the expiry
    bool isExternal = false;
    bool canUserImpersonate = false;
  };
  // Seals a new ticket under `serverKey`; `ticketAndKey` is written only on
  // success. 22 for a zero expiry, a bad key type or key; 14 when the
  // ticket does not serialise.
  static int GenerateTicketAndKeyUsingServerKey(ServerKeyType keyType,
                                                std::span<const uint8_t> serverKey,
                                                const TicketRequest& req,
                                                TicketAndKey* ticketAndKey);
  static int GenerateTicketAndKeyUsingServerKey(ServerKeyType keyType, const Key& serverKey,
                                                const TicketRequest& req,
                                                TicketAndKey* ticketAndKey);
  // The same under the installed server key of `keyType`: 22 for a type
  // outside 0-3, 2 when none is installed.
  int GenerateTicketAndKey(ServerKeyType keyType, const TicketRequest& req,
                           TicketAndKey* ticketAndKey) EXCLUDES(security_mtx);
  // A new ticket, sealed under the key of `keyType`, for the user of
  // `in` with a new expiry and the same creation time, renewal limit and
  // flags. 116 once the renewal window has passed; the errors of opening.
  int RenewTicketAndKey(ServerKeyType keyType, const TicketAndKey& in, uint64_t expiryTime,
                        TicketAndKey* ticketAndKey) EXCLUDES(security_mtx);

  // ---- Key and ticket stores, ticket files (security_files.cc) ----
  // Installs a server key of type 0-3 (a copy); 22 for another type.
  int SetServerKey(ServerKeyType keyType, const Key& key) EXCLUDES(security_mtx);
  // A copy of the installed server key of `keyType`: 22 for a type outside
  // 0-3, 2 when none is installed.
  int GetServerKey(ServerKeyType keyType, Key* key) EXCLUDES(security_mtx);
  // Reads a key file and installs its first entry as the key of `keyType`.
  int SetKeyFile(ServerKeyType keyType, const char* keyFile) EXCLUDES(security_mtx);
  // Stores a copy of a ticket for a cluster (null: the entry without a name).
  int SetTicketAndKey(ServerKeyType keyType, const char* clusterName,
                      const TicketAndKey& ticketAndKey) EXCLUDES(security_mtx);
  // Loads a ticket file into the store and makes it the user ticket file,
  // whose later changes are then noticed; the store's error otherwise, with
  // the user ticket file unchanged.
  int SetUserTicketAndKeyFile(const char* ticketFile) EXCLUDES(security_mtx);
  // Whether the user ticket file changed since it was last loaded.
  bool IsTicketFileUpdated() EXCLUDES(security_mtx);
  // Locates, then loads or reloads, the user ticket file; 0, the code of a
  // file that is there but not trusted (IsUntrustedFileError), or 2 when
  // it could not be loaded otherwise.
  int GetAndSetTicketAndKeyFile() REQUIRES(security_mtx);
  // A copy of the ticket stored for a cluster, reloading the user ticket
  // file first when it changed or holds no such entry: 0, 2 none, 22 bad
  // type, or the code of an untrusted ticket file.
  int GetTicketAndKeyForCluster(ServerKeyType keyType, const char* clusterName,
                                TicketAndKey* ticketAndKey) EXCLUDES(security_mtx);
  // The entry at `entryIndex` (0 the newest) of a key type's list, loading
  // the ticket file when it is missing.
  int GetTicketAndKeyEntry(ServerKeyType keyType, int entryIndex, char* outClusterName,
                           int outClusterNameLen, TicketAndKey* ticketAndKey)
      EXCLUDES(security_mtx);
  // Reads a server ticket file, adding only entries whose cluster is not yet
  // stored for their key type.
  int AddNewTyrnServerTicketEntries(const char* tyrnServerTicketLoc) EXCLUDES(security_mtx);
  // Copies every named cluster-key ticket over the server-key ticket of the
  // same cluster.
  void UseClusterTicketAsServerTicket() EXCLUDES(security_mtx);

  TicketAndKeyStore& ticketAndKeyStore() REQUIRES(security_mtx) { return *ticketAndKeyStore_; }
  KeyStore& keyStore() REQUIRES(security_mtx) { return *keyStore_; }

  // ---- Key file entries (key_file_codec.cc) ----
  // Seals `data` under the key-file key and writes its Base64 text (no
  // terminator): 28 when `out` is shorter than the encoded length; ENOKEY
  // when the key-file key is not set or malformed.
  static int EncodeDataForWritingToKeyFile(std::span<const uint8_t> data, std::span<uint8_t> out,
                                           int* encodedLength);
  // Decodes and opens one entry: 28 when `out` is shorter than its plain
  // length; 22 for an entry too short to be sealed or a tag that does not
  // verify; ENOKEY as above.
  static int DecodeDataFromKeyFile(std::span<const uint8_t> encoded, std::span<uint8_t> out,
                                   int* decodedLength);
  static int GetEncodedLengthForKeyFileData(int dataLen);
  // The plain length of an entry of `encoded.size()` characters; 0 or less
  // for entries too short to be sealed.
  static int GetDecodedLengthForKeyFileData(std::span<const uint8_t> encoded);

  TyrnClusterOptions& clusterOptions() { return clusterOptions_; }

  // Where the user ticket file is looked for: TYRN_TICKETFILE_LOCATION, else
  // /tmp/tyrnticket_EUID. ENAMETOOLONG for a value of 256 characters or more.
  int TicketFileLocation(std::string* path) const;

 private:
  Security();
  ~Security();
  void InitCredentials() REQUIRES(credsMtx_);
  // Whether the located ticket file is newer than when it was loaded.
  bool TicketFileChanged() REQUIRES(security_mtx);

  uid_t uid_;
  uid_t euid_;
  gid_t gid_;
  gid_t egid_;
  std::unique_ptr<gid_t[]> gids_;
  int numgroups_ = -1;
  std::string tyrnFileNameSuffix_;

  // Readers on any thread take copies; SetAdminGid may replace them.
  mutable Mutex credsMtx_;
  int adminGid_ GUARDED_BY(credsMtx_) = 0;
  std::unique_ptr<CredentialsMsg> creds_ GUARDED_BY(credsMtx_);

  std::string ticketFileLocation_ GUARDED_BY(security_mtx);  // empty until located
  time_t ticketFileLastModifiedTime_ GUARDED_BY(security_mtx) = 0;
  std::unique_ptr<KeyStore> keyStore_ GUARDED_BY(security_mtx);
  std::unique_ptr<TicketAndKeyStore> ticketAndKeyStore_ GUARDED_BY(security_mtx);
  TyrnClusterOptions clusterOptions_;
};

}  // namespace tyrn::fs
