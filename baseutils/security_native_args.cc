#include "baseutils/security_native_args.h"

#include <google/protobuf/message_lite.h>

#include <cerrno>

#include "baseutils/security_holder.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/key_stores.h"

namespace tyrn::fs {

JavaBytes::JavaBytes(JNIEnv* env, jbyteArray a) {
  if (a == nullptr) return;
  jsize n = env->GetArrayLength(a);
  bytes_.resize(static_cast<size_t>(n));
  if (n > 0) env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte*>(bytes_.data()));
  null_ = env->ExceptionCheck();
}

JavaBytes::~JavaBytes() {
  volatile uint8_t* p = bytes_.data();
  for (size_t i = 0; i < bytes_.size(); i++) p[i] = 0;
}

jbyteArray FailInto(JNIEnv* env, jobject holder, int err) {
  if (!env->ExceptionCheck()) SetMutableInt(env, holder, err);
  return nullptr;
}

jbyteArray NewBytes(JNIEnv* env, std::span<const uint8_t> bytes) {
  return jni::NewByteArray(env, bytes.data(), bytes.size());
}

jbyteArray SerializedOrFail(JNIEnv* env, const google::protobuf::MessageLite& msg, jobject holder) {
  std::vector<uint8_t> out(msg.ByteSizeLong());
  if (!msg.SerializeToArray(out.data(), static_cast<int>(out.size()))) {
    return FailInto(env, holder, EFAULT);
  }
  jbyteArray a = NewBytes(env, out);
  volatile uint8_t* p = out.data();
  for (size_t i = 0; i < out.size(); i++) p[i] = 0;
  return a;
}

bool ValidKeyType(jint keyType) { return keyType >= 0 && keyType < kNumServerKeyTypes; }

}  // namespace tyrn::fs
