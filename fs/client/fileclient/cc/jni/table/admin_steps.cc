#include "fs/client/fileclient/cc/jni/table/admin_steps.h"

#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/proto_io.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

int Refuse(JNIEnv* env, jobject errorValue, const char* why) {
  TRACE(JniCommon, Err, "%s", why);
  FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
  return EINVAL;
}

TablePathArg::TablePathArg(JNIEnv* env, jlong client, jstring path, jobject errorValue,
                           const char* whyMissing)
    : env_(env), path_(path) {
  if (path != nullptr && client > 0) {
    chars_ = env->GetStringUTFChars(path, nullptr);
    if (chars_ == nullptr) env->ExceptionClear();
  }
  if (chars_ == nullptr) Refuse(env, errorValue, whyMissing);
}

TablePathArg::~TablePathArg() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(path_, chars_);
}

bool ParseJavaBytes(JNIEnv* env, jbyteArray bytes, google::protobuf::MessageLite* msg) {
  if (bytes == nullptr) return false;
  jni::ScopedByteElements elems(env, bytes, jni::ScopedByteElements::Abort);
  if (elems.failed()) {
    env->ExceptionClear();
    return false;
  }
  return ParseMessage(msg, elems.data(), elems.size());
}

jbyteArray SerialisedArray(JNIEnv* env, const google::protobuf::MessageLite& msg) {
  std::string bytes;
  if (!SerializeMessage(msg, &bytes)) return nullptr;
  return jni::NewByteArray(env, bytes.data(), bytes.size());
}

int OnTable(JNIEnv* env, jlong client, const char* path, jobject errorValue, jobject userInfo,
            const std::function<int(FenClient*, Inode*)>& body) {
  FenClient* c = ClientOf(client);
  ScopedThreadUser user(env, c, userInfo);
  int err = user.error();
  char* trail = nullptr;
  if (err == 0) {
    Inode* inode = c->OpenTable(path, &trail, &err);
    if (inode != nullptr) {
      err = body(c, inode);
      // A plain close would take the table's background-flush error with
      // it: a writer's lost puts would go unreported.
      CloseTableKeepingError(c, inode);
    }
  }
  if (err != 0) {
    FillErrorAndTrailPath(env, std::abs(err), errorValue, trail, nullptr);
  } else {
    free(trail);
  }
  return err;
}

}  // namespace tyrn::fs
