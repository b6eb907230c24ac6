#include "fs/client/fileclient/cc/table/sealed_pages.h"

#include <cerrno>

#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/client/request_loop.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr size_t kSealPage = 8192;
// The sealed length travels in 32 bits, and the cipher takes an int.
constexpr size_t kMaxPlain = 0x7FFFFFFF - 64;

}  // namespace

SealedPages::~SealedPages() {
  if (!pages.empty()) FreeRegIov(pages.data(), static_cast<int>(pages.size()));
}

int SealOnFirstBinding(RpcExchange* x, RpcBinding* binding, void* arg) {
  auto* s = static_cast<SealedPages*>(arg);
  if (s->done) return 0;
  s->done = true;
  size_t plainLen = 0;
  for (const iovec& v : s->plain) plainLen += v.iov_len;
  if (plainLen > kMaxPlain) {
    TRACE(Client, Err, "%s: %lld bytes of data are too many to seal", s->traceName,
          static_cast<ll>(plainLen));
    return EIO;
  }
  const int sealedSize = Security::GetEncryptedSize(static_cast<int>(plainLen));
  const size_t n = (static_cast<size_t>(sealedSize) + kSealPage - 1) / kSealPage;
  Key key;
  if (!binding->GetSessionKey(&key)) Security::GenerateRandomKey(&key);
  if (!key.has_key()) {
    TRACE(Client, Err, "Key has no data");
    return EIO;
  }
  if (key.key().empty()) {
    TRACE(Client, Err, "Key size of 0 is not valid");
    return EIO;
  }
  s->pages.resize(n);
  if (n > 0) AllocRegIov(s->pages.data(), static_cast<int>(n), static_cast<int>(kSealPage));
  int sealedLen = 0;
  if (n > 0) {
    const int rc = Security::Encrypt(key, s->plain, s->pages, &sealedLen);
    if (rc != 0) {
      TRACE(Client, Err, "Encryption failed with return code %d", rc);
      return EIO;
    }
  }
  size_t left = static_cast<size_t>(sealedLen);
  for (iovec& v : s->pages) {
    v.iov_len = left < kSealPage ? left : kSealPage;
    left -= v.iov_len;
  }
  s->stamp(s->request, static_cast<uint32_t>(sealedLen), key.key());
  TRACE(Client, Debug,
        "%s: Sending encrypted data of length %lld in %lld iovecs, with encrypted length %lld, "
        "using %lld iovecs, using a key of length %lld",
        s->traceName, static_cast<ll>(plainLen), static_cast<ll>(s->plain.size()),
        static_cast<ll>(sealedLen), static_cast<ll>(n), static_cast<ll>(key.key().size()));
  x->requestData = std::span<iovec>(s->pages.data(), s->pages.size());
  return 0;
}

}  // namespace tyrn::fs
