#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/table_schema.pb.h"

namespace tyrn::fs {

bool Inode::TableFlag(FenClient* client, bool (*flag)(const TableAttr&)) {
  {
    SpinLockGuard g(&sizeLock_);
    if (tattr_ != nullptr) return flag(*tattr_);
  }
  InodeClientOps* ops = tab_->client_ops();
  if (ops == nullptr || !ops->SetTableAttr(client, this)) return false;
  SpinLockGuard g(&sizeLock_);
  return tattr_ != nullptr && flag(*tattr_);
}

bool Inode::clientCompression(FenClient* client) {
  return TableFlag(client, [](const TableAttr& a) { return a.clientcompression(); });
}

bool Inode::vardel(FenClient* client) {
  return TableFlag(client, [](const TableAttr& a) { return a.isvardeltable(); });
}

bool Inode::json(FenClient* client) {
  return TableFlag(client, [](const TableAttr& a) { return a.json(); });
}

void Inode::setTableAttr(const TableAttr& attr) {
  auto copy = std::make_unique<TableAttr>(attr);
  SpinLockGuard g(&sizeLock_);
  tattr_.swap(copy);
}

void Inode::setTableAttrIfAbsent(const TableAttr& attr) {
  auto copy = std::make_unique<TableAttr>(attr);
  SpinLockGuard g(&sizeLock_);
  if (tattr_ == nullptr) tattr_.swap(copy);
}

}  // namespace tyrn::fs
