#include "fs/common/security/security.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/common/env_setting.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security_log.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {

Mutex security_mtx;

namespace {

// One object per dispatch instance, never destroyed.
std::atomic<Security*> globSecurity_[Security::kMaxInstances];

}  // namespace

Security* Security::GetSecurityInstance() {
  int iid = GetSecurityEnvironment()->CurrentInstance();
  if (iid < 0 || iid >= kMaxInstances) iid = 0;
  Security* s = globSecurity_[iid].load(std::memory_order_acquire);
  if (s != nullptr) return s;
  MutexLock lock(&security_mtx);
  s = globSecurity_[iid].load(std::memory_order_relaxed);
  if (s == nullptr) {
    s = new Security;
    globSecurity_[iid].store(s, std::memory_order_release);
  }
  return s;
}

void Security::ResetInstanceForTesting(int iid) {
  MutexLock lock(&security_mtx);
  delete globSecurity_[iid].exchange(nullptr, std::memory_order_acq_rel);
}

Security::Security()
    : uid_(getuid()),
      euid_(geteuid()),
      gid_(getgid()),
      egid_(getegid()),
      tyrnFileNameSuffix_(std::to_string(euid_)),
      creds_(std::make_unique<CredentialsMsg>()),
      keyStore_(std::make_unique<KeyStore>()),
      ticketAndKeyStore_(std::make_unique<TicketAndKeyStore>()) {
  int n = getgroups(0, nullptr);
  if (n >= 0) {
    // One spare slot, as the list may grow between the two calls.
    gids_ = std::make_unique<gid_t[]>(n + 1);
    numgroups_ = getgroups(n + 1, gids_.get());
    if (numgroups_ < 0) gids_.reset();
  }
  MutexLock lock(&credsMtx_);
  InitCredentials();
}

Security::~Security() = default;

void Security::InitCredentials() {
  creds_->Clear();
  creds_->set_uid(uid_);
  creds_->add_gids(adminGid_);
  creds_->add_gids(egid_);
  for (int i = 0; i < numgroups_; i++) {
    int g = static_cast<int>(gids_[i]);
    if (g != adminGid_ && gids_[i] != egid_) creds_->add_gids(gids_[i]);
  }
}

void Security::SetAdminGid(int gid) {
  MutexLock lock(&credsMtx_);
  if (gid == adminGid_) return;
  adminGid_ = gid;
  InitCredentials();
}

void Security::CopyCredentials(CredentialsMsg* out) const {
  MutexLock lock(&credsMtx_);
  out->CopyFrom(*creds_);
}

int Security::TicketFileLocation(std::string* path) const {
  constexpr size_t kMaxPath = 256;
  if (const char* env = EnvSetting("TYRN_TICKETFILE_LOCATION")) {
    // Refused whole rather than cut: a truncated path could name another file.
    if (strlen(env) >= kMaxPath) return ENAMETOOLONG;
    *path = env;
    return 0;
  }
  *path = "/tmp/tyrnticket_" + tyrnFileNameSuffix_;
  return 0;
}

}  // namespace tyrn::fs
