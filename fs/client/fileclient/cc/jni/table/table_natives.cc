#include "fs/client/fileclient/cc/jni/table/table_natives.h"

#include <new>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_filters.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_COMMON_H);

namespace tyrn::fs {

TableFid::TableFid(const Inode* table) {
  if (table == nullptr) return;
  const FidMsg& f = table->primaryFid();
  cid = f.cid();
  cinum = f.cinum();
  uniq = f.uniq();
}

Inode* HandleInode(jlong table) { return table > 0 ? InodeOf(table) : nullptr; }

Inode* CheckedTable(jlong client, jlong table) {
  if (client <= 0 || table <= 0) return nullptr;
  Inode* inode = InodeOf(table);
  if (!ClientOf(client)->itab().IsValid(inode)) return nullptr;
  FenClntFileAttr attr;
  inode->CopyAttrs(&attr);
  if (attr.fileType != FTKvstore || attr.filesubType != FSTKvTable) return nullptr;
  return inode;
}

int UserInstallError(const ScopedThreadUser& user) {
  if (user.error() != 0) {
    TRACE(JniCommon, Err, "Error setting thread user: %s(%lld)", STRERROR(user.error()),
          static_cast<long long>(user.error()));
  }
  return user.error();
}

int TakeBackgroundError(Inode* table) {
  TableState* state = FindTableState(table);
  return state != nullptr ? state->check_and_clear_periodic_flush() : 0;
}

int PeekBackgroundError(Inode* table) {
  TableState* state = FindTableState(table);
  return state != nullptr ? state->periodic_flush_error() : 0;
}

void DropPathOnStale(FenClient* client, Inode* table, int err) {
  if (err != ESTALE && err != -ESTALE) return;
  const std::string name = table->Name();
  if (!name.empty()) client->DeletePathFromCache(name.c_str());
}

SlowCall::SlowCall()
    : threshold_(slowOpsTraceThreshold.load(std::memory_order_relaxed)),
      start_(threshold_ > 0 ? Clock::Get()->NowMicros() : 0) {}

long long SlowCall::SlowMs() const {
  if (threshold_ <= 0) return -1;
  const long long ms = (Clock::Get()->NowMicros() - start_) / 1000;
  return ms >= threshold_ ? ms : -1;
}

std::string TableName(Inode* table) { return table != nullptr ? table->Name() : std::string(); }

bool jniGetKey(JNIEnv* env, jobject obj, jfieldID field, StringRef* key) {
  jni::ScopedLocalRef<jbyteArray> a(env, static_cast<jbyteArray>(env->GetObjectField(obj, field)));
  if (a.get() == nullptr) return false;
  const jsize n = env->GetArrayLength(a.get());
  char* bytes = new (std::nothrow) char[static_cast<size_t>(n) + 1];
  if (bytes == nullptr) return false;
  env->GetByteArrayRegion(a.get(), 0, n, reinterpret_cast<jbyte*>(bytes));
  bytes[n] = '\0';
  key->data_ = bytes;
  key->size_ = static_cast<size_t>(n);
  return true;
}

StringRef* jniGetKey(JNIEnv* env, jobject obj, jfieldID field) {
  auto* key = new (std::nothrow) StringRef();
  if (key != nullptr && !jniGetKey(env, obj, field, key)) {
    delete key;
    return nullptr;
  }
  return key;
}

void jniFreeKeyBytes(StringRef* key) {
  delete[] key->data_;
  key->data_ = nullptr;
  key->size_ = 0;
}

void jniReleaseKey(StringRef* key) {
  if (key == nullptr) return;
  jniFreeKeyBytes(key);
  delete key;
}

FilterMsg* jniGetFilterMsg(JNIEnv* env, jobject obj, jfieldID field) {
  jni::ScopedLocalRef<jbyteArray> a(env, static_cast<jbyteArray>(env->GetObjectField(obj, field)));
  auto* msg = new FilterMsg();
  if (a.get() == nullptr || env->GetArrayLength(a.get()) == 0) return msg;
  TRACE(JniCommon, Debug, "Using filter");
  jni::ScopedByteElements bytes(env, a.get(), jni::ScopedByteElements::Abort);
  if (bytes.failed() || !msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    if (bytes.failed()) env->ExceptionClear();
    TRACE(JniCommon, Err, "Failed to parse filter object");
    delete msg;
    return nullptr;
  }
  return msg;
}

bool jniFilterParses(JNIEnv* env, jobject obj, jfieldID field) {
  FilterMsg* msg = jniGetFilterMsg(env, obj, field);
  delete msg;
  return msg != nullptr;
}

}  // namespace tyrn::fs
