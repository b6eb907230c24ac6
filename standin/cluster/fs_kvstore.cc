// Key-value files on the stand-in's file servers: creation in a directory,
// look-ups of one key and scans in batches that follow a cookie.
#include <cerrno>

#include "standin/cluster/fs_admin.h"
#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

// A byte string whose order is the keys' order; nullopt for a key whose
// value field does not match its type.
std::optional<std::string> OrderOf(const KvStoreKey& k) {
  std::string s(1, static_cast<char>(k.type()));
  auto bigEndian = [&s](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  switch (k.type()) {
    case UintKey:
      if (!k.has_intkey()) return std::nullopt;
      bigEndian(k.intkey(), 4);
      return s;
    case LongKey:
      if (!k.has_longkey()) return std::nullopt;
      bigEndian(k.longkey(), 8);
      return s;
    case VarKey:
      if (!k.has_varkey()) return std::nullopt;
      return s + k.varkey();
    default:
      return std::nullopt;
  }
}

// The key-value file `fid` that the caller may read.
int32_t Readable(const FileServer& s, const Caller& c, const FidMsg& fid) {
  auto a = s.files->Attr(fid);
  if (!a) return ESTALE;
  if (a->type() != FTKvstore) return EINVAL;
  uint32_t granted = 0;
  if (int err = s.files->Access(c, fid, AccessRead, &granted)) return err;
  return granted & AccessRead ? 0 : EACCES;
}

int32_t Create(const FileServer& s, const Caller& c, const CreateKvstoreRequest& in,
               CreateKvstoreResponse* out) {
  if (!in.has_name() || !in.has_sattr()) return EINVAL;
  NewObject o;
  o.type = FTKvstore;
  o.sattr = in.sattr();
  AttrMsg childAttr;
  FidMsg child;
  int err = s.files->Make(c, in.parent(), in.name(), o, &child, &childAttr, nullptr);
  if (err == 0 || err == EEXIST) *out->mutable_child() = child;
  return err;
}

int32_t Lookup(const FileServer& s, const Caller& c, const KvstoreLookupRequest& in,
               KvstoreLookupResponse* out) {
  if (int32_t st = Readable(s, c, in.fid())) return st;
  std::string value;
  int err = s.files->admin().KvLookup(in.fid(), in.key(), &value);
  if (err == 0) out->set_value(value);
  return err;
}

int32_t Scan(const FileServer& s, const Caller& c, const KvstoreScanRequest& in,
             KvstoreScanResponse* out) {
  if (int32_t st = Readable(s, c, in.fid())) return st;
  return s.files->admin().KvScan(in.fid(), in.has_startkey() ? &in.startkey() : nullptr,
                                 in.has_endkey() ? &in.endkey() : nullptr, in.keysonly(), out);
}

template <class In>
uint32_t ByFid(const In& in) {
  return in.fid().cid();
}

}  // namespace

int FileAdmin::KvPut(const FidMsg& file, const KvStoreKey& key, const std::string& value) {
  auto order = OrderOf(key);
  if (!order) return EINVAL;
  MutexLock l(&mu_);
  kv_[KeyOf(file)][*order] = Pair{key, value};
  return 0;
}

int FileAdmin::KvLookup(const FidMsg& file, const KvStoreKey& key, std::string* value) {
  auto order = OrderOf(key);
  if (!order) return EINVAL;
  MutexLock l(&mu_);
  auto f = kv_.find(KeyOf(file));
  if (f == kv_.end()) return ENOENT;
  auto p = f->second.find(*order);
  if (p == f->second.end()) return ENOENT;
  *value = p->second.value;
  return 0;
}

int FileAdmin::KvScan(const FidMsg& file, const KvStoreKey* start, const KvStoreKey* end,
                      bool keysOnly, KvstoreScanResponse* out) {
  std::optional<std::string> from, to;
  if (start != nullptr && (from = OrderOf(*start), !from)) return EINVAL;
  if (end != nullptr && (to = OrderOf(*end), !to)) return EINVAL;
  MutexLock l(&mu_);
  auto f = kv_.find(KeyOf(file));
  if (f == kv_.end()) return 0;
  const auto& pairs = f->second;
  auto it = from ? pairs.lower_bound(*from) : pairs.begin();
  const auto last = to ? pairs.lower_bound(*to) : pairs.end();
  size_t bytes = 0;
  int32_t status = 0;
  for (; it != last; ++it) {
    if (static_cast<size_t>(out->kvmsg_size()) == kvPairs_) break;
    if (bytes >= kvBytes_) {
      status = ENOSPC;
      break;
    }
    KvMsg* m = out->add_kvmsg();
    *m->mutable_key() = it->second.key;
    if (!keysOnly) m->set_value(it->second.value);
    m->set_len(static_cast<int32_t>(it->second.value.size()));
    bytes += it->second.value.size();
  }
  out->set_hasmore(it != last);
  if (it != last) *out->mutable_cookie() = it->second.key;
  return status;
}

void FileAdmin::SetKvBatch(size_t pairs, size_t bytes) {
  MutexLock l(&mu_);
  kvPairs_ = pairs;
  kvBytes_ = bytes;
}

void ServeKvstores(Node& node, const FileServer& f) {
  Serve<CreateKvstoreRequest, CreateKvstoreResponse>(node, CreateKvstoreProc, f, true,
                                                     ByParent<CreateKvstoreRequest>, Create);
  Serve<KvstoreLookupRequest, KvstoreLookupResponse>(node, KvstoreLookupProc, f, false,
                                                     ByFid<KvstoreLookupRequest>, Lookup);
  Serve<KvstoreScanRequest, KvstoreScanResponse>(node, KvstoreScanProc, f, false,
                                                 ByFid<KvstoreScanRequest>, Scan);
}

}  // namespace tyrn::fs::standin
