// The file servers' namespace of a stand-in cluster, kept in memory: inodes
// keyed by fid (container, inode number, uniquifier) with POSIX attributes,
// ownership and permissions, extended attributes, directories whose entries
// keep the cookie they got when they were made, hard and symbolic links,
// devices and volume links. One object serves every file server of a
// cluster; which node may answer for a container is the file server's
// business (fs_server.h). Thread-safe.
//
// A volume's root directory is (name container, 16, 2); it appears, owned
// by root with mode 0755, the first time it is used. A new entry lives in
// its parent's container unless a test control places it elsewhere, so a
// directory of another container takes its whole subtree with it.
//
// Operations return 0 or an errno value. A fid of no inode, or whose
// uniquifier differs from the inode's, is ESTALE; uniquifier 0 matches
// any. `Caller` is who asks: uid 0 or `isroot` passes every permission
// check, as POSIX has it. Files keep a size and a chunk size for the data
// procedures to extend.
//
// Lock order: the namespace's lock, then the location state's.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_admin.h"
#include "standin/cluster/fs_blocks.h"
#include "standin/cluster/location_state.h"

namespace tyrn::fs::standin {

struct Caller {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;  // the first is the primary group
  bool root = false;
};

// What Make creates: type-specific fields count for their type only.
struct NewObject {
  FileType type = FTRegular;
  SetattrMsg sattr;  // mode, uid, gid, atime, mtime, chunksize, cancompress
  FileSubType subtype = FSTInval;
  int32_t devMajor = 0;
  int32_t devMinor = 0;
  std::string target;  // of a symbolic link
  bool tyrnSymlink = false;
  std::string volName;  // of a volume link
  VolLinkAttributeType linkType = VolLinkAttrTypeDefault;
  bool hidden = false;  // a volume link that listings show only when asked
  uint32_t cid = 0;     // 0: the parent's container
};

enum class RemoveKind {
  kUnlink,   // anything but a directory
  kRmdir,    // an empty directory
  kVolLink,  // a volume link
};

class FileNamespace {
 public:
  static constexpr uint64_t kDefaultChunkSize = 256ull << 20;
  static constexpr size_t kMaxName = 255;
  static constexpr size_t kMaxXattrValue = 64 << 10;
  static constexpr uint64_t kDotCookie = 1;
  static constexpr uint64_t kDotDotCookie = 2;

  // `locations` tells which containers and volumes exist; it must outlive
  // this object. The clock stamps times.
  FileNamespace(LocationState* locations, Clock* clock);
  FileNamespace(const FileNamespace&) = delete;
  FileNamespace& operator=(const FileNamespace&) = delete;

  // ---- Procedures ----
  int Getattr(const FidMsg& fid, AttrMsg* attr) EXCLUDES(mu_);
  int Setattr(const Caller& c, const FidMsg& fid, const SetattrMsg& s, bool checkPermsForOwner,
              AttrMsg* attr) EXCLUDES(mu_);
  // An existing name is EEXIST with its fid and attributes in child and
  // childAttr.
  int Make(const Caller& c, const FidMsg& parent, const std::string& name, const NewObject& o,
           FidMsg* child, AttrMsg* childAttr, AttrMsg* parentAttr) EXCLUDES(mu_);
  // Removes a name; `volName` receives a removed volume link's volume.
  int Remove(const Caller& c, const FidMsg& parent, const std::string& name, RemoveKind kind,
             AttrMsg* parentAttr, std::string* volName = nullptr) EXCLUDES(mu_);
  int Rename(const Caller& c, const FidMsg& srcDir, const std::string& srcName,
             const FidMsg& dstDir, const std::string& dstName, AttrMsg* srcDirAttr,
             AttrMsg* dstDirAttr) EXCLUDES(mu_);
  int HardLink(const Caller& c, const FidMsg& source, const FidMsg& dir, const std::string& name,
               AttrMsg* sourceAttr, AttrMsg* dirAttr) EXCLUDES(mu_);
  // Entries after `cookie` ("." is cookie 1, ".." 2, the others from 3 in
  // the order they were made) up to about `byteCount` bytes of reply;
  // hidden volume links only with `showHidden`.
  int Readdir(const Caller& c, const FidMsg& dir, uint64_t cookie, uint32_t byteCount,
              bool childAttrs, bool showHidden, ReaddirResponse* out) EXCLUDES(mu_);
  // Walks the components from `parent` while they stay in its container,
  // and stops at a symbolic link, a volume link or an entry of another
  // container, which is the reply's last result.
  int Walk(const Caller& c, const PathWalkPlusRequest& in, PathWalkPlusResponse* out) EXCLUDES(mu_);
  int Readlink(const FidMsg& fid, std::string* target, AttrMsg* attr) EXCLUDES(mu_);
  // The AccessBits of `asked` that the caller holds.
  int Access(const Caller& c, const FidMsg& fid, uint32_t asked, uint32_t* granted) EXCLUDES(mu_);
  int GetXattr(const Caller& c, const FidMsg& fid, const std::string& name, std::string* value)
      EXCLUDES(mu_);
  int SetXattr(const Caller& c, const FidMsg& fid, const std::string& name,
               const std::string& value) EXCLUDES(mu_);
  int RemoveXattr(const Caller& c, const FidMsg& fid, const std::string& name) EXCLUDES(mu_);
  int ListXattr(const Caller& c, const FidMsg& fid, std::vector<std::string>* names) EXCLUDES(mu_);
  // The path within its volume ("/a/b"; "" for a volume's root, "/" for the
  // cluster's root) and the volume's id.
  int PathOf(const FidMsg& fid, std::string* path, uint32_t* volumeId) EXCLUDES(mu_);
  // The container's size in 8192-byte blocks.
  uint64_t ContainerBlocks(uint32_t cid) EXCLUDES(mu_);

  // ---- Nameless files and inode listings (fs_nameless.cc, fs_inodes.cc) ----
  // A regular file of container `cid` in no directory, deleted
  // `deleteAfterSecs` from now (nameless files whose time has come go
  // first); `parent` (may be null) is kept as its parent. The owner must be
  // the caller, the group one of the caller's, unless root.
  int MakeNameless(const Caller& c, uint32_t cid, const NewObject& o, const FidMsg* parent,
                   uint32_t deleteAfterSecs, FidMsg* child) EXCLUDES(mu_);
  // The subtype a file was made with (FSTInval for none or no such file).
  FileSubType Subtype(const FidMsg& fid) EXCLUDES(mu_);
  // Removes a nameless file and its data at once (a table server took its
  // contents over); a file with a name is left alone.
  void DropNameless(const FidMsg& fid) EXCLUDES(mu_);
  // Up to `max` inodes of container `cid` after inode number `after`, in
  // inode order; whether more follow.
  bool ListInodes(uint32_t cid, uint32_t after, size_t max, InodeListMsg* out) EXCLUDES(mu_);
  // An object without a name, made as Make would make it in `parent`
  // (whose write permission it needs), for a later Connect.
  int MakeUnlinked(const Caller& c, const FidMsg& parent, const NewObject& o, FidMsg* child)
      EXCLUDES(mu_);
  // Gives an object without a name, which the caller owns, its first name
  // `name` in `dir`: EEXIST for a name in use, EINVAL for an object that
  // has a name already, ESTALE for none (fs_connect.cc).
  int Connect(const Caller& c, const FidMsg& dir, const FidMsg& child, const std::string& name)
      EXCLUDES(mu_);
  // A fid of container `cid` that no inode had or will have, for objects
  // that live beside the namespace.
  FidMsg ReserveFid(uint32_t cid) EXCLUDES(mu_);
  // The volume and tiering state beside the namespace.
  FileAdmin& admin() { return admin_; }

  // ---- File data ----
  // The files' blocks; a truncation or the removal of a file's last name
  // cuts or drops its data there.
  FileBlocks& blocks() { return blocks_; }
  // Raises a regular file's size to `end` (never lowers it) after a write,
  // moving its modification time; its attributes then go to `attr`.
  int Extend(const FidMsg& fid, uint64_t end, AttrMsg* attr) EXCLUDES(mu_);

  // ---- Test controls ----
  // The cluster's root directory: (root volume's name container, 16, 2).
  FidMsg RootFid();
  // Paths start at the cluster's root volume; volume links on the way are
  // crossed, the last component is taken as it is unless `crossLast`.
  // Nullopt when a component is missing or the object cannot be made.
  std::optional<FidMsg> Resolve(const std::string& path, bool crossLast = false) EXCLUDES(mu_);
  // Makes an object, as root but owned by `owner`; `o.cid` puts it in
  // another container.
  std::optional<FidMsg> MakeAt(const std::string& path, const NewObject& o,
                               const Caller& owner = {}) EXCLUDES(mu_);
  std::optional<FidMsg> MakeDir(const std::string& path, uint32_t mode = 0755,
                                const Caller& owner = {}, uint32_t cid = 0);
  std::optional<FidMsg> MakeFile(const std::string& path, uint32_t mode = 0644,
                                 const Caller& owner = {}, uint64_t size = 0);
  std::optional<AttrMsg> Attr(const FidMsg& fid) EXCLUDES(mu_);
  // The names of a directory without "." and "..", in cookie order.
  std::vector<std::string> Names(const FidMsg& fid) EXCLUDES(mu_);
  // Moves a directory (not a volume's root) to container `cid`: it gets a
  // new fid there, which its parent's entry and its entries' ".." follow;
  // what it holds stays where it is.
  std::optional<FidMsg> MoveToContainer(const FidMsg& dir, uint32_t cid) EXCLUDES(mu_);
  // Changes attributes as root would.
  bool Change(const FidMsg& fid, const SetattrMsg& s) EXCLUDES(mu_);

 private:
  struct Key {
    uint32_t cid;
    uint32_t cinum;
    auto operator<=>(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(uint64_t{k.cid} << 32 | k.cinum);
    }
  };
  struct Entry {
    FidMsg fid;
    uint64_t cookie = 0;
  };
  struct Listed {
    std::string name;
    FidMsg fid;  // as in the entry
  };
  struct Inode {
    FidMsg fid;
    FileType type = FTRegular;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t nlink = 1;
    uint64_t size = 0;
    uint64_t chunkSize = kDefaultChunkSize;
    bool canCompress = true;
    uint32_t compressorType = 0;
    bool wireSecurity = false;
    FileTimeMsg atime, mtime, ctime;
    uint64_t version = 1;
    FidMsg parent;     // the directory of its first name
    std::string name;  // that name
    FileSubType subtype = FSTInval;
    int32_t devMajor = 0;
    int32_t devMinor = 0;
    std::string target;
    bool tyrnSymlink = false;
    std::string volName;
    FSKeyType keyType = InvalidKey;  // of a key-value file
    VolLinkAttributeType linkType = VolLinkAttrTypeDefault;
    bool hidden = false;
    std::map<std::string, std::string> xattrs;
    std::map<std::string, Entry> entries;  // of a directory
    std::map<uint64_t, Listed> cookies;    // the entries by cookie
    uint64_t nextCookie = kDotDotCookie + 1;
  };

  // The inode of fid, made when it is a volume's root; null with ESTALE in
  // *err.
  Inode* Find(const FidMsg& fid, int* err) REQUIRES(mu_);
  Inode* FindDir(const FidMsg& fid, int* err) REQUIRES(mu_);
  // Write and search permission on `dir` for a change of its entry `victim`
  // (null when none), with the sticky rule.
  int MayChangeEntry(const Caller& c, const Inode& dir, const Inode* victim) const;
  FileTimeMsg Now() const;
  // A fid that no inode of the container had.
  FidMsg NewFid(uint32_t cid) REQUIRES(mu_);
  void Fill(const Inode& n, AttrMsg* a) const;
  void FillIf(const Inode& n, AttrMsg* a) const {
    if (a) Fill(n, a);
  }
  void AddEntry(Inode& dir, const std::string& name, const FidMsg& fid) REQUIRES(mu_);
  void DropEntry(Inode& dir, const std::string& name) REQUIRES(mu_);
  // `n` lost its entry `name` of `dir` (already dropped); the inode goes
  // with its last name.
  void Unref(Inode& n, const Inode& dir, const std::string& name) REQUIRES(mu_);
  // Whether `dir` is `ancestor` or lies below it.
  bool Below(const FidMsg& dir, const FidMsg& ancestor) REQUIRES(mu_);
  int SetattrLocked(const Caller& c, Inode& n, const SetattrMsg& s, bool checkPermsForOwner)
      REQUIRES(mu_);
  // Without `link` the object gets no entry in `dir` (which it keeps as its
  // parent) and no link count, and `name` is not looked at.
  int MakeLocked(const Caller& c, Inode& dir, const std::string& name, const NewObject& o,
                 FidMsg* child, AttrMsg* childAttr, bool link = true) REQUIRES(mu_);
  // The named entry of `dir` with "." and ".." resolved; null when none.
  const FidMsg* Child(const Inode& dir, const std::string& name) const;
  std::optional<FidMsg> ResolveLocked(const std::string& path, bool crossLast) REQUIRES(mu_);

  LocationState* const locations_;
  Clock* const clock_;
  FileAdmin admin_;

  Mutex mu_;
  // Unordered, so that a lookup costs the same in a large namespace; its
  // elements stay where they are while others come and go.
  std::unordered_map<Key, Inode, KeyHash> inodes_ GUARDED_BY(mu_);
  std::map<uint32_t, uint32_t> nextInode_ GUARDED_BY(mu_);  // per container
  uint32_t nextUniq_ GUARDED_BY(mu_) = 3;
  FileBlocks blocks_;
};

bool SameFid(const FidMsg& a, const FidMsg& b);
FidMsg MakeFid(uint32_t cid, uint32_t cinum, uint32_t uniq);
// Who a request's credentials name.
Caller CallerOf(const CredentialsMsg& creds);

}  // namespace tyrn::fs::standin
