// Reads of the stand-in's table store: a tablet's rows handed to the get
// and scan procedures under the store's lock.
#include <cerrno>

#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

int TableStore::ReadTablet(const Caller& c, const FidMsg& tablet, uint64_t schemaVersion,
                           ReadTarget* target, const std::function<void(const TabletRows&)>& read) {
  MutexLock l(&mu_);
  int err = 0;
  TabletIt it;
  Table* t = FindTablet(c, tablet, Need::kRead, &it, &err);
  if (!t) return err;
  if (t->attr.bulkload()) return EOPNOTSUPP;
  std::optional<AttrMsg> a = files_->Attr(t->fid);
  if (!a) return ESTALE;
  Describe(*t, it, *a, schemaVersion, target);
  read(it->second.rows);
  return 0;
}

void TableStore::Describe(const Table& t, TabletIt it, const AttrMsg& a, uint64_t schemaVersion,
                          ReadTarget* target) {
  target->start = it->first;
  target->end = it->second.end;
  target->json = t.attr.json();
  target->wireSecure = a.wiresecurityenabled();
  target->oldSchema = schemaVersion < t.version;
  target->families = t.families;
  target->replyLimit = getReplyLimit_;
  target->schemaVersion = t.version;
}

void TableStore::SetGetReplyLimit(uint64_t bytes) {
  MutexLock l(&mu_);
  getReplyLimit_ = bytes;
}

std::shared_ptr<const ScanImage> TabletRows::ImageFor(
    const std::string& constraint, uint64_t schemaVersion,
    const std::function<std::shared_ptr<const ScanImage>()>& make) const {
  if (image_ && image_->constraint == constraint && image_->schemaVersion == schemaVersion) {
    return image_;
  }
  if (lastScan_ != constraint || lastScanVersion_ != schemaVersion) {
    lastScan_ = constraint;
    lastScanVersion_ = schemaVersion;
    directRows_ = 0;
    unmade_ = false;
    return nullptr;
  }
  // A tablet whose rows cannot all be merged is not tried again until it
  // changes.
  if (unmade_ || directRows_ * 2 < rows_.size()) return nullptr;
  image_ = make();
  unmade_ = image_ == nullptr;
  return image_;
}

}  // namespace tyrn::fs::standin
