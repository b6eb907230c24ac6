#include "standin/cluster/fs_write.h"

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_data.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/seal.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kWriteProc = 23;
constexpr uint32_t kWriteMCProc = 123;
constexpr uint32_t kLzf = 1;
constexpr uint32_t kOldLzf = 0;

// The blocks' payloads as the request carries them, in order: views into
// the request's data, or into `*held` where the bytes had to be gathered
// (the client's page pool) or opened (sealed data).
int32_t Payloads(const DataServer& s, const Request& req, const WriteFileRequest& in,
                 bool wireSecure, std::string* held, std::vector<std::string_view>* out) {
  if (!in.isremote()) {
    size_t size = 0;
    uint8_t* pool = s.files->blocks().PoolAt(in.shmsegid(), &size);
    if (pool == nullptr) return EINVAL;
    std::vector<size_t> ends;
    for (const WriteRequestBlockInfo& bi : in.blockinfo()) {
      const size_t at = held->size();
      for (const ShmIovec& v : bi.shmiov()) {
        if (uint64_t{v.base()} + v.len() > size) return EINVAL;
        held->append(reinterpret_cast<const char*>(pool) + v.base(), v.len());
      }
      if (held->size() - at != bi.length()) return EINVAL;
      ends.push_back(held->size());
    }
    size_t at = 0;
    for (size_t end : ends) {
      out->push_back(std::string_view(*held).substr(at, end - at));
      at = end;
    }
    return 0;
  }
  std::string_view plain;
  if (in.has_datakey()) {
    if (in.encryptedlength() != req.data.size()) return EINVAL;
    auto opened = Open(in.datakey().key(), req.data);
    if (!opened) return EINVAL;
    *held = std::move(*opened);
    plain = *held;
  } else {
    if (req.secure && wireSecure) return EINVAL;
    plain = req.data;
  }
  size_t at = 0;
  for (const WriteRequestBlockInfo& bi : in.blockinfo()) {
    if (at + bi.length() > plain.size()) return EINVAL;
    out->push_back(plain.substr(at, bi.length()));
    at += bi.length();
  }
  return at == plain.size() ? 0 : EINVAL;
}

int32_t Write(const DataServer& s, const Caller& c, const Request& req, const WriteFileRequest& in,
              WriteFileResponse* out) {
  FileNamespace& files = *s.files;
  auto attr = files.Attr(in.fid());
  Located loc;
  if (int err = files.blocks().Locate(in.fid(), attr ? attr->chunksize() : 0, &loc)) return err;
  auto fileAttr = files.Attr(loc.primary);
  if (!fileAttr) return ESTALE;
  if (fileAttr->type() != FTRegular) return EINVAL;
  uint32_t granted = 0;
  if (int err = files.Access(c, loc.primary, AccessModify, &granted)) return err;
  if (!(granted & AccessModify)) return EACCES;
  std::string held;
  std::vector<std::string_view> payloads;
  if (int32_t st = Payloads(s, req, in, fileAttr->wiresecurityenabled(), &held, &payloads)) {
    return st;
  }

  uint64_t start = in.offset();
  uint64_t plainTotal = 0;
  for (int i = 0; i < in.blockinfo_size(); i++) {
    const WriteRequestBlockInfo& bi = in.blockinfo(i);
    BlockForm form;
    form.compressed = bi.iscompressed();
    form.compressorType = in.compressortype() == kOldLzf ? kLzf : in.compressortype();
    form.crc = bi.crc();
    form.plainLength = bi.iscompressed() ? static_cast<uint32_t>(kBlockBytes) : bi.length();
    if (int err = files.blocks().StoreBlock(in.fid(), start, payloads[i], form)) return err;
    plainTotal += form.plainLength;
    start = (start / kBlockBytes + 1) * kBlockBytes;
  }
  if (plainTotal < in.count()) return EINVAL;
  uint64_t end = loc.fileOffset + in.offset() + in.count();
  return files.Extend(loc.primary, end, in.needrespattrs() ? out->mutable_postopattr() : nullptr);
}

}  // namespace

void ServeWrites(Node& node, int index, FileNamespace* files, LocationState* locations) {
  DataServer s{index, files, locations};
  for (uint32_t proc : {kWriteProc, kWriteMCProc}) {
    node.Handle(kFileProgram, proc,
                [s, proc](const Request& req, std::shared_ptr<Responder> responder) {
                  WriteFileRequest in;
                  if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                  WriteFileResponse out;
                  Caller caller;
                  int32_t st = DataRouteStatus(s, in.fid().cid(), true);
                  if (!st) st = DataCaller(req, in.has_creds(), in.creds(), &caller);
                  if (!st && proc == kWriteProc && in.compressortype() != kOldLzf &&
                      in.compressortype() != kLzf) {
                    st = EINVAL;
                  }
                  if (!st) st = Write(s, caller, req, in, &out);
                  if (st) out.clear_postopattr();
                  out.set_status(st);
                  responder->Reply(out);
                });
  }
}

}  // namespace tyrn::fs::standin
