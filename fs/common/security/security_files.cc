// The security object's key and ticket stores and the user ticket file,
// which is located once and reloaded whenever its modification time moves.
#include <sys/stat.h>

#include <cerrno>

#include "fs/common/error_text.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/common/security/trusted_file.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {

int Security::SetServerKey(ServerKeyType keyType, const Key& key) {
  if (keyType < 0 || keyType >= kNumServerKeyTypes) return EINVAL;
  MutexLock lock(&security_mtx);
  keyStore_->SetKey(keyType, key);
  return 0;
}

int Security::GetServerKey(ServerKeyType keyType, Key* key) {
  MutexLock lock(&security_mtx);
  return keyStore_->GetKey(keyType, key);
}

int Security::SetKeyFile(ServerKeyType keyType, const char* keyFile) {
  MutexLock lock(&security_mtx);
  return keyStore_->SetKeyFile(keyType, keyFile);
}

int Security::SetTicketAndKey(ServerKeyType keyType, const char* clusterName,
                              const TicketAndKey& ticketAndKey) {
  MutexLock lock(&security_mtx);
  return ticketAndKeyStore_->SetTicketAndKey(keyType, clusterName, ticketAndKey);
}

void Security::UseClusterTicketAsServerTicket() {
  MutexLock lock(&security_mtx);
  ticketAndKeyStore_->UseClusterTicketAsServerTicket();
}

int Security::AddNewTyrnServerTicketEntries(const char* tyrnServerTicketLoc) {
  MutexLock lock(&security_mtx);
  return ticketAndKeyStore_->SetTicketAndKeyFile(tyrnServerTicketLoc, true);
}

bool Security::IsTicketFileUpdated() {
  MutexLock lock(&security_mtx);
  return TicketFileChanged();
}

bool Security::TicketFileChanged() {
  if (ticketFileLocation_.empty()) return false;
  struct stat st;
  if (stat(ticketFileLocation_.c_str(), &st) != 0) {
    SecurityLog(kSecLogTrace, "stat on ticket file %s failed\n", ticketFileLocation_.c_str());
    return false;
  }
  return st.st_mtime > ticketFileLastModifiedTime_;
}

int Security::GetAndSetTicketAndKeyFile() {
  struct stat st;
  if (!ticketFileLocation_.empty()) {
    if (stat(ticketFileLocation_.c_str(), &st) != 0) {
      SecurityLog(kSecLogTrace, "stat on ticket file %s failed\n", ticketFileLocation_.c_str());
      return 0;
    }
    const char* verdict = st.st_mtime > ticketFileLastModifiedTime_ ? "is" : "is not";
    SecurityLog(kSecLogTrace,
                "ticket file %s %s modifed since last check. file mtime %zu "
                "ticketFileLastModifiedTime_ %zu\n",
                ticketFileLocation_.c_str(), verdict, size_t(st.st_mtime),
                size_t(ticketFileLastModifiedTime_));
    if (st.st_mtime <= ticketFileLastModifiedTime_) return 0;
    ticketFileLastModifiedTime_ = st.st_mtime;
  } else {
    std::string path;
    if (TicketFileLocation(&path) != 0) {
      SecurityLog(kSecLogFailure, "TYRN_TICKETFILE_LOCATION is 256 characters or longer\n");
      return ENOENT;
    }
    ticketFileLocation_ = path;
    if (stat(path.c_str(), &st) == 0) ticketFileLastModifiedTime_ = st.st_mtime;
  }
  SecurityLog(kSecLogTrace, "GetAndSetTicketAndKeyFile: Using ticketfile %s\n",
              ticketFileLocation_.c_str());
  if (int err = ticketAndKeyStore_->SetTicketAndKeyFile(ticketFileLocation_.c_str())) {
    SecurityLog(kSecLogTrace, "Failed to set ticket and key file %s, err %s (%u)\n",
                ticketFileLocation_.c_str(), STRERROR(err), unsigned(err));
    // A file that is there but not trusted is told apart from a missing
    // or damaged one, so that a connect can fail at once and say why.
    return IsUntrustedFileError(err) ? err : ENOENT;
  }
  return 0;
}

int Security::GetTicketAndKeyForCluster(ServerKeyType keyType, const char* clusterName,
                                        TicketAndKey* ticketAndKey) {
  if (keyType < 0 || keyType >= kNumServerKeyTypes) return EINVAL;
  MutexLock lock(&security_mtx);
  if (!TicketFileChanged() &&
      ticketAndKeyStore_->GetTicketAndKeyForCluster(keyType, clusterName, ticketAndKey) == 0) {
    return 0;
  }
  if (int loadErr = GetAndSetTicketAndKeyFile()) return loadErr;
  return ticketAndKeyStore_->GetTicketAndKeyForCluster(keyType, clusterName, ticketAndKey);
}

int Security::GetTicketAndKeyEntry(ServerKeyType keyType, int entryIndex, char* outClusterName,
                                   int outClusterNameLen, TicketAndKey* ticketAndKey) {
  MutexLock lock(&security_mtx);
  int err = ticketAndKeyStore_->GetTicketAndKeyEntry(keyType, entryIndex, outClusterName,
                                                     outClusterNameLen, ticketAndKey);
  if (err == 0 || err == EINVAL) return err;
  if (int loadErr = GetAndSetTicketAndKeyFile()) return loadErr;
  return ticketAndKeyStore_->GetTicketAndKeyEntry(keyType, entryIndex, outClusterName,
                                                  outClusterNameLen, ticketAndKey);
}

}  // namespace tyrn::fs
