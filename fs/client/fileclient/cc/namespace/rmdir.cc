// Removing directories: one empty directory, or a whole tree depth first,
// each entry of a directory before the directory itself.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/name_changes.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint32_t kPageEntries = 16384;
constexpr uint32_t kPageBytes = 65536;
constexpr int kOtherCluster = 136;

// The outcome of emptying a directory: done (0 or an error), or start again
// because the named directory was stale in the path cache.
constexpr int kStaleRetry = -1;

bool IsStale(int err) { return err == ENOENT || err == ESTALE; }

bool IsDot(const std::string& name) { return name == "." || name == ".."; }

// The directory to empty: `name` below `parentFid`, followed when a link,
// or `parentFid` itself without a name. `batched` says which caller asks.
int FindDir(FenClient* c, const FidMsg* parentFid, const char* name, bool batched, FidMsg* dirFid) {
  if (name == nullptr) {
    *dirFid = *parentFid;
    return 0;
  }
  int err = c->LookupFid(name, nullptr, nullptr, dirFid, true, parentFid, nullptr);
  if (err == 0) return 0;
  FidWords p(*parentFid);
  const char* text = STRERROR(err);
  const auto code = static_cast<ll>(err);
  // A path into another cluster is no fault of this one.
  if (batched && err == kOtherCluster) {
    TRACE(Client, Debug,
          "Rmdirsbatched failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu", name,
          text, code, p.cid, p.cinum, p.uniq);
  } else if (batched) {
    TRACE(Client, Err,
          "Rmdirsbatched failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu", name,
          text, code, p.cid, p.cinum, p.uniq);
  } else if (err == kOtherCluster) {
    TRACE(Client, Debug, "Rmdirs failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu",
          name, text, code, p.cid, p.cinum, p.uniq);
  } else {
    TRACE(Client, Err, "Rmdirs failed for dir %s, Lookup rpc error %s(%lld) fid %llu.%llu.%llu",
          name, text, code, p.cid, p.cinum, p.uniq);
  }
  return err;
}

// Removes one entry of `dirFid`: a directory by `removeDir`, anything else
// (a volume link too) by Unlink.
template <class RemoveDir>
int RemoveEntry(FenClient* c, const FidMsg& dirFid, const char* entry, bool isDir,
                RemoveDir removeDir) {
  if (isDir) return removeDir(entry);
  FidWords d(dirFid);
  TRACE(Client, Debug, "Unlink: File %s in fid %llu.%llu.%llu", entry, d.cid, d.cinum, d.uniq);
  return c->Unlink(&dirFid, entry);
}

// Empties `dirFid` page by page. kStaleRetry when the first page of a named
// directory finds it gone and `mayRetry`.
int EmptyInPages(FenClient* c, const FidMsg* /*parentFid*/, const FidMsg& dirFid, const char* name,
                 bool mayRetry) {
  ReaddirRequest req;
  *req.mutable_parent() = dirFid;
  req.set_cookie(0);
  // The entries' types decide how each is removed.
  req.set_needrespattrschild(true);
  req.set_needrespattrsparent(false);
  req.set_dircount(kPageEntries);
  req.set_bytecount(kPageBytes);
  int err = c->AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  const char* shown = name != nullptr ? name : "(nil)";
  const std::string words = std::string(" Readdir name ") + shown;
  FidWords d(dirFid);
  ReaddirResponse resp;
  for (bool firstRPC = true;; firstRPC = false) {
    resp.Clear();
    RpcExchange x = FileExchange(ReaddirProc, "ReaddirProc", &req, &resp, &dirFid, words.c_str());
    err = c->SendRpc(&x);
    if (err != 0) {
      if (firstRPC && name != nullptr && IsStale(err) && mayRetry) return kStaleRetry;
      if (err == kOtherCluster) {
        TRACE(Client, Debug,
              "Rmdirsbatched readdir failed for dir %s rpc error %s(%lld) fid %llu.%llu.%llu",
              shown, STRERROR(err), static_cast<ll>(err), d.cid, d.cinum, d.uniq);
      } else {
        TRACE(Client, Err,
              "Rmdirsbatched readdir failed for dir %s rpc error %s(%lld) fid %llu.%llu.%llu",
              shown, STRERROR(err), static_cast<ll>(err), d.cid, d.cinum, d.uniq);
      }
      return err;
    }
    const uint64_t sent = req.cookie();
    uint64_t next = sent;
    for (const ReaddirEnt& ent : resp.ent()) {
      next = ent.cookie();
      if (IsDot(ent.name())) continue;
      TRACE(Client, Debug, "Readdirplus: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
            ent.name().c_str(), static_cast<ull>(ent.node().cid()),
            static_cast<ull>(ent.node().cinum()), static_cast<ull>(ent.node().uniq()),
            static_cast<ull>(ent.cookie()));
      const bool isDir = ent.has_attr() && ent.attr().type() == FTDirectory;
      int r = RemoveEntry(c, dirFid, ent.name().c_str(), isDir,
                          [&](const char* e) { return c->RmdirsBatched(&dirFid, e); });
      if (r != 0) {
        // The fid and the code as text keep the arguments in a shape that
        // traces record.
        char parent[40];
        std::snprintf(parent, sizeof parent, "%llu.%llu.%llu", d.cid, d.cinum, d.uniq);
        TRACE(Client, Err, "Rmdirs parent %s unlink failed for entry %serror %s(%s)", parent,
              ent.name(), STRERROR(r), std::to_string(r));
        return r;
      }
    }
    if (resp.eod()) return 0;
    // A page that moves the listing on by nothing would be read for ever.
    if (resp.ent_size() == 0 || next == sent) {
      TRACE(Client, Err, "Rmdirsbatched: Dir %s, reply at cookie 0x%llx makes no progress", shown,
            static_cast<ull>(sent));
      return kBadReply;
    }
    req.set_cookie(next);
  }
}

// Empties `dirFid` from its whole listing. kStaleRetry as EmptyInPages, for
// a listing that fails.
int EmptyFromListing(FenClient* c, const FidMsg* parentFid, const FidMsg& dirFid, const char* name,
                     bool mayRetry) {
  std::vector<FenClntFileAttr*> raw;
  // A volume link is listed as itself, so that it is unlinked rather than
  // the volume it leads to emptied.
  int err = c->Readdir(&dirFid, name, &raw, true, false, true, true);
  std::vector<std::unique_ptr<FenClntFileAttr>> records;
  records.reserve(raw.size());
  for (FenClntFileAttr* a : raw) records.emplace_back(a);
  FidWords p(*parentFid);
  if (err != 0) {
    if (name != nullptr && IsStale(err) && mayRetry) return kStaleRetry;
    TRACE(Client, Err, "Rmdirs failed for dir %s,Readdirplus rpc error %s(%lld) fid %llu.%llu.%llu",
          name != nullptr ? name : "", STRERROR(err), static_cast<ll>(err), p.cid, p.cinum, p.uniq);
    return err;
  }
  for (std::unique_ptr<FenClntFileAttr>& rec : records) {
    int r = RemoveEntry(c, dirFid, rec->name, rec->fileType == FTDirectory,
                        [&](const char* e) { return c->Rmdirs(&dirFid, e); });
    if (r != 0) {
      TRACE(Client, Err, "Rmdirs failed for dir/file %s, rpc error %lld fid %llu.%llu.%llu",
            rec->name, static_cast<ll>(r), p.cid, p.cinum, p.uniq);
      return r;
    }
    rec.reset();
  }
  return 0;
}

// Finds the directory, empties it with `empty`, and removes it when named;
// a stale path-cache entry for the name is dropped and the directory found
// once more.
using Emptier = int (*)(FenClient* c, const FidMsg* parentFid, const FidMsg& dirFid,
                        const char* name, bool mayRetry);
int RemoveTree(FenClient* c, const FidMsg* parentFid, const char* name, bool batched,
               Emptier empty) {
  bool removedStaleEntry = false;
  for (;;) {
    FidMsg dirFid;
    int err = FindDir(c, parentFid, name, batched, &dirFid);
    if (err != 0) return err;
    err = empty(c, parentFid, dirFid, name, !removedStaleEntry);
    if (err == kStaleRetry) {
      removedStaleEntry = true;
      c->DeletePathFromCache(name);
      continue;
    }
    if (err != 0) return err;
    return name != nullptr ? c->Rmdir(parentFid, name) : 0;
  }
}

}  // namespace

int FenClient::Rmdir(const FidMsg* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return EINVAL;
  TRACE(Client, Debug, "removing dir %s", name);
  RmdirRequest req;
  *req.mutable_parent() = *parent;
  req.set_name(name);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  RmdirResponse resp;
  RpcExchange x = UpdateExchange(RmdirProc, "RmdirProc", &req, &resp, parent,
                                 std::string(" Rmdir Dir ") + name);
  err = SendRpc(&x);
  if (err != 0) {
    TRACE(Client, Err, "Rmdir failed for dir %s, error %s(%lld)", name, STRERROR(err),
          static_cast<ll>(err));
  }
  TRACE(Client, Debug, "Rmdir: Dir %s, err %lld", name, static_cast<ll>(err));
  return err;
}

int FenClient::RmdirsBatched(const FidMsg* parentFid, const char* name) {
  if (parentFid == nullptr) return EINVAL;
  FidWords p(*parentFid);
  TRACE(Client, Debug, "Rmdirsbatched : Dir %s, ParentFid %llu.%llu.%llu",
        name != nullptr ? name : "", p.cid, p.cinum, p.uniq);
  return RemoveTree(this, parentFid, name, true, EmptyInPages);
}

int FenClient::Rmdirs(const FidMsg* parentFid, const char* name) {
  if (parentFid == nullptr) return EINVAL;
  FidWords p(*parentFid);
  TRACE(Client, Debug, "rmdirs : Dir %s, ParentFid %llu.%llu.%llu", name != nullptr ? name : "",
        p.cid, p.cinum, p.uniq);
  return RemoveTree(this, parentFid, name, false, EmptyFromListing);
}

}  // namespace tyrn::fs
