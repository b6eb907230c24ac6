// The user ticket file named by the embedding program.
#include <sys/stat.h>

#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"

namespace tyrn::fs {

int Security::SetUserTicketAndKeyFile(const char* ticketFile) {
  MutexLock lock(&security_mtx);
  if (int err = ticketAndKeyStore_->SetTicketAndKeyFile(ticketFile)) return err;
  ticketFileLocation_ = ticketFile;
  struct stat st;
  if (stat(ticketFile, &st) == 0) ticketFileLastModifiedTime_ = st.st_mtime;
  return 0;
}

}  // namespace tyrn::fs
