// What the caches need of the file client above them. The client implements
// these and hands itself to the caches it embeds; the caches never include
// the client's own headers.
#pragma once

namespace tyrn::fs {

class CredentialsMsg;
class FidMsg;
class SetattrMsg;

// Fills the credentials of a request that a cache sends for the client, such
// as the container-location cache's lookups.
class CredentialsSource {
 public:
  // Fills `creds` for the calling thread's acting user, or for `userName`
  // when not null; sets the owner in `sattr` when given. 0, or EINVAL when
  // the user or its groups cannot be resolved.
  virtual int AddCredentials(CredentialsMsg* creds, const char* userName, SetattrMsg* sattr) = 0;

 protected:
  virtual ~CredentialsSource() = default;
};

// Drops the client's cached state of a file whose path a cache forgot.
class InodeInvalidator {
 public:
  // `force` also drops an inode that is still open. Called without any lock
  // of the cache held.
  virtual void InvalidateInode(const FidMsg& fid, bool force) = 0;

 protected:
  virtual ~InodeInvalidator() = default;
};

}  // namespace tyrn::fs
