#include "standin/cluster/fs_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_blocks.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/seal.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kLzfType = 1;
constexpr uint64_t kMaxChunkIndex = uint64_t{1} << 32;

bool Accepts(uint32_t procedure, const ReadFileRequest& in, uint32_t type) {
  if (type == 0) type = kLzfType;
  if (procedure != FileReadMCProc) return type == kLzfType;
  return type <= (in.has_maxcompressortype() ? in.maxcompressortype() : kLzfType);
}

// The primary fid's attributes and where `fid` lies in its file.
int32_t Resolve(const DataServer& s, const FidMsg& fid, Located* loc, AttrMsg* attr) {
  if (s.files->Getattr(fid, attr) == 0) {
    if (attr->type() != FTRegular) return attr->type() == FTDirectory ? EISDIR : EINVAL;
    return s.files->blocks().Locate(fid, attr->chunksize(), loc);
  }
  if (int err = s.files->blocks().Locate(fid, FileBlocks::kNotPrimary, loc)) return err;
  if (int err = s.files->Getattr(loc->primary, attr)) return err;
  return attr->type() == FTRegular ? 0 : EINVAL;
}

bool May(const DataServer& s, const Caller& c, const FidMsg& primary, uint32_t bit) {
  uint32_t granted = 0;
  return s.files->Access(c, primary, bit, &granted) == 0 && (granted & bit) != 0;
}

// The file a read names: its fid, or its name in a directory.
int32_t ReadTarget(const DataServer& s, const Caller& c, const ReadFileRequest& in, FidMsg* fid,
                   ReadFileResponse* out) {
  if (!in.has_filepath()) {
    *fid = in.fid();
    return 0;
  }
  PathWalkPlusRequest walk;
  *walk.mutable_parent() = in.dirfid();
  std::string path = in.filepath();
  for (size_t at = 0; at <= path.size();) {
    size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) walk.add_pathcomponents(path.substr(at, slash - at));
    at = slash + 1;
  }
  PathWalkPlusResponse walked;
  if (int err = s.files->Walk(c, walk, &walked)) return err;
  if (walked.pstatus() != WalkDone || walked.presult_size() == 0) return ENOENT;
  *fid = walked.presult(walked.presult_size() - 1).node();
  *out->mutable_child() = *fid;
  return 0;
}

struct PackRule {
  uint32_t procedure;
  const ReadFileRequest* in;
  bool offload, compressible, local;
  uint64_t inBlock;
};

// Whether a stored compressed block goes out as it is.
bool SendPacked(const BlockForm& form, const void* arg) {
  const auto* r = static_cast<const PackRule*>(arg);
  if (r->offload) return true;
  return r->compressible && Accepts(r->procedure, *r->in, form.compressorType) &&
         !(r->local && r->inBlock != 0);
}

// Writes the blocks into the caller's pool pages; false when the pool
// cannot be had, and the read then goes in the reply.
int32_t WriteLocal(const DataServer& s, const ReadFileRequest& in, std::string_view data,
                   const std::vector<size_t>& ends, bool* done) {
  size_t size = 0;
  uint8_t* base = s.files->blocks().PoolAt(in.shmsegid(), &size);
  *done = base != nullptr;
  if (!base) return 0;
  if (static_cast<size_t>(in.shmindex_size()) < ends.size()) return EINVAL;
  for (size_t i = 0; i < ends.size(); i++) {
    size_t from = i == 0 ? 0 : ends[i - 1];
    uint64_t at = i == 0 ? in.offset() % kBlockBytes : 0;
    int64_t page = in.shmindex(static_cast<int>(i));
    if (page < 0 || (static_cast<uint64_t>(page) + 1) * kBlockBytes > size ||
        at + ends[i] - from > kBlockBytes) {
      return EINVAL;
    }
    memcpy(base + static_cast<uint64_t>(page) * kBlockBytes + at, data.data() + from,
           ends[i] - from);
  }
  return 0;
}

int32_t ReadOp(const DataServer& s, uint32_t procedure, const Request& req,
               const ReadFileRequest& in, ReadFileResponse* out, std::string* data) {
  const FidMsg& routed = in.has_filepath() ? in.dirfid() : in.fid();
  if (int32_t st = DataRouteStatus(s, routed.cid(), false)) return st;
  Caller caller;
  if (int32_t st = DataCaller(req, in.has_creds(), in.creds(), &caller)) return st;
  FidMsg fid;
  if (int32_t st = ReadTarget(s, caller, in, &fid, out)) return st;
  Located loc;
  AttrMsg attr;
  if (int32_t st = Resolve(s, fid, &loc, &attr)) return st;
  if (!May(s, caller, loc.primary, AccessRead)) return EACCES;

  uint64_t off = in.offset(), count = in.count();
  uint64_t fidEnd = loc.chunk >= 0 ? loc.chunkSize : (loc.chunkSize ? kPrimaryBytes : ~0ull);
  if (off > fidEnd || count > fidEnd - off) return EINVAL;
  uint64_t start = loc.fileOffset + off, size = attr.size();
  uint64_t n = start >= size ? 0 : std::min(count, size - start);
  bool local = !in.isremote() && in.has_shmsegid();
  bool offload = in.isoffloadread();

  PackRule rule{procedure, &in, offload, attr.cancompress(), local, 0};
  std::vector<size_t> ends;
  data->reserve(n + kSealOverhead);
  for (uint64_t pos = off; pos < off + n;) {
    uint64_t inBlock = pos % kBlockBytes;
    uint64_t len = std::min(kBlockBytes - inBlock, off + n - pos);
    rule.inBlock = inBlock;
    size_t from = data->size();
    BlockForm sent;
    if (s.files->blocks().AppendBlock(fid, pos, len, SendPacked, &rule, data, &sent)) return EIO;
    ReadResponseBlockInfo* info = out->add_blockinfo();
    std::string_view payload = std::string_view(*data).substr(from);
    info->set_length(static_cast<uint32_t>(payload.size()));
    // The checksum's lanes count from the read's offset in its block, also
    // for a whole compressed block that the read starts inside.
    info->set_crc(BlockCrc(payload, inBlock));
    if (sent.compressed) {
      info->set_iscompressed(true);
      info->set_compressortype(sent.compressorType);
    }
    if (offload) out->add_vcdlist()->set_len(info->length());
    ends.push_back(data->size());
    pos += len;
  }
  out->set_count(static_cast<uint32_t>(n));
  out->set_eof(start + count >= size);
  if (in.needrespattrs()) *out->mutable_attr() = attr;

  bool wrote = false;
  if (local) {
    if (int32_t st = WriteLocal(s, in, *data, ends, &wrote)) return st;
  }
  out->set_isremote(!wrote);
  if (wrote) {
    data->clear();
    return 0;
  }
  if (req.secure && attr.wiresecurityenabled() && !data->empty()) {
    std::string key = RandomBytes(kKeyLen);
    *data = Seal(key, *data);
    out->mutable_datakey()->set_key(key);
    out->set_encryptedlength(static_cast<uint32_t>(data->size()));
  }
  return 0;
}

void ServeRead(Node& node, uint32_t procedure, const DataServer& s) {
  node.Handle(kFileProgram, procedure,
              [s, procedure](const Request& req, std::shared_ptr<Responder> responder) {
                ReadFileRequest in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                ReadFileResponse out;
                std::string data;
                int32_t status = ReadOp(s, procedure, req, in, &out, &data);
                if (status != 0) {
                  out.Clear();
                  data.clear();
                }
                out.set_status(status);
                responder->Reply(out, data);
              });
}

int32_t FidMapOp(const DataServer& s, const Caller&, const GetFidMapRequest& in,
                 GetFidMapResponse* out) {
  AttrMsg attr;
  Located loc;
  if (int32_t st = Resolve(s, in.primaryfid(), &loc, &attr)) return st;
  if (loc.chunk >= 0) return EINVAL;
  uint64_t cs = attr.chunksize(), size = attr.size();
  uint64_t first = in.chunkindex(), n = in.nchunks();
  // The chunks that the file's size reaches are listed, those never
  // written as chunks without storage.
  uint64_t reach = cs && size > kPrimaryBytes ? (size - 1) / cs + 1 : 0;
  std::vector<FidMsg> fids;
  if (cs) fids = s.files->blocks().ChunkFids(in.primaryfid(), first, static_cast<uint32_t>(n));
  uint64_t listed = std::max<uint64_t>(first + fids.size(), std::min(reach, first + n));
  fids.resize(listed > first ? listed - first : 0);
  for (const FidMsg& f : fids) *out->add_fid() = f;
  out->set_eof(first + n >= std::max<uint64_t>(reach, first + fids.size()));
  return 0;
}

int32_t AllocateOp(const DataServer& s, const Caller& c, const AllocateFidRequest& in,
                   AllocateFidResponse* out) {
  AttrMsg attr;
  Located loc;
  if (int32_t st = Resolve(s, in.primaryfid(), &loc, &attr)) return st;
  if (loc.chunk >= 0 || attr.chunksize() == 0 || in.chunkindex() >= kMaxChunkIndex) return EINVAL;
  if (!May(s, c, in.primaryfid(), AccessModify)) return EACCES;
  FidMsg fid = s.files->blocks().AllocateChunk(in.primaryfid(), in.chunkindex());
  *out->mutable_fid() = fid;
  s.locations->ContainerInfoOf(fid.cid(), out->mutable_cinfo());
  return 0;
}

template <class In, class Out>
void ServeChunks(Node& node, uint32_t procedure, const DataServer& s, bool update,
                 int32_t (*op)(const DataServer&, const Caller&, const In&, Out*)) {
  node.Handle(kFileProgram, procedure,
              [s, update, op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                Caller caller;
                int32_t status = DataRouteStatus(s, in.primaryfid().cid(), update);
                if (!status) status = DataCaller(req, in.has_creds(), in.creds(), &caller);
                if (!status) status = op(s, caller, in, &out);
                if (status) out.Clear();
                out.set_status(status);
                responder->Reply(out);
              });
}

}  // namespace

int32_t DataRouteStatus(const DataServer& s, uint32_t cid, bool update) {
  auto c = s.locations->Container(cid);
  if (!c || std::find(c->replicas.begin(), c->replicas.end(), s.index) == c->replicas.end()) {
    return kNotOnNodeStatus;
  }
  if (!update) return 0;
  if (c->master == LocationState::kNoMaster) return kNoMasterStatus;
  return c->master == s.index ? 0 : kNotOnNodeStatus;
}

int32_t DataCaller(const Request& req, bool hasCreds, const CredentialsMsg& creds, Caller* out) {
  if (int32_t st = CheckCallerCreds(req, creds)) return st;
  bool named = hasCreds && creds.has_uid();
  if (req.secure && !(named && req.mayImpersonate)) {
    *out = CallerOf(*req.ticketCreds);
    return 0;
  }
  if (!named) return EINVAL;
  *out = CallerOf(creds);
  return 0;
}

void ServeData(Node& node, int index, FileNamespace* files, LocationState* locations) {
  DataServer s{index, files, locations};
  ServeRead(node, FileReadProc, s);
  ServeRead(node, FileReadMCProc, s);
  ServeChunks<GetFidMapRequest, GetFidMapResponse>(node, GetFidMapProc, s, false, FidMapOp);
  ServeChunks<AllocateFidRequest, AllocateFidResponse>(node, AllocateFidProc, s, true, AllocateOp);
}

}  // namespace tyrn::fs::standin
