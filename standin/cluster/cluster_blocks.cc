// The cluster's test controls over its files' data.
#include <cerrno>

#include "standin/cluster/cluster.h"

namespace tyrn::fs::standin {

int Cluster::PutFileBytes(const FidMsg& file, uint64_t offset, std::string_view bytes,
                          uint32_t compressorType) {
  auto attr = files_->Attr(file);
  if (!attr || attr->type() != FTRegular) return ESTALE;
  if (int err = blocks().PutPlain(file, attr->chunksize(), offset, bytes, compressorType)) {
    return err;
  }
  return files_->Extend(file, offset + bytes.size(), nullptr);
}

std::string Cluster::FileBytes(const FidMsg& file) {
  auto attr = files_->Attr(file);
  if (!attr || attr->type() != FTRegular) return {};
  return blocks().ReadPlain(file, attr->chunksize(), 0, attr->size());
}

bool Cluster::SetWireSecurity(const FidMsg& file, bool on) {
  SetattrMsg s;
  s.set_wiresecurityenabled(on);
  return files_->Change(file, s);
}

}  // namespace tyrn::fs::standin
