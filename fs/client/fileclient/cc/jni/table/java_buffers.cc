#include "fs/client/fileclient/cc/jni/table/java_buffers.h"

#include <cerrno>
#include <new>

#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

namespace {

// A method of the buffer that threw leaves nothing usable.
bool Threw(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

struct HeapView {
  jbyteArray array = nullptr;  // a local reference, deleted by the caller
  int64_t offset = 0;
  int64_t position = 0;
  int64_t limit = 0;
};

// Whether `buffer` is direct; false also for a buffer that cannot say.
int IsDirect(JNIEnv* env, jobject buffer, const ByteBufferMethods* m, bool* direct) {
  jboolean d = env->CallBooleanMethod(buffer, m->isDirect);
  if (Threw(env)) return EINVAL;
  *direct = d == JNI_TRUE;
  return 0;
}

int ReadHeapView(JNIEnv* env, jobject buffer, const ByteBufferMethods* m, HeapView* v) {
  // A read-only heap buffer refuses array(): it cannot be read here.
  v->array = static_cast<jbyteArray>(env->CallObjectMethod(buffer, m->array));
  if (Threw(env) || v->array == nullptr) return EINVAL;
  v->offset = env->CallIntMethod(buffer, m->arrayOffset);
  if (Threw(env)) return EINVAL;
  v->position = env->CallIntMethod(buffer, m->position);
  if (Threw(env)) return EINVAL;
  v->limit = env->CallIntMethod(buffer, m->limit);
  if (Threw(env)) return EINVAL;
  return 0;
}

}  // namespace

// Copies [begin, end) of the array (end past begin, both inside it).
int CopyHeapBytes(JNIEnv* env, jbyteArray array, int64_t begin, int64_t end, bool terminate,
                  BufferBytes* out) {
  const int64_t length = env->GetArrayLength(array);
  if (begin < 0 || end < begin || end > length) return EINVAL;
  const size_t n = static_cast<size_t>(end - begin);
  out->copy_.reset(new (std::nothrow) char[n + (terminate ? 1 : 0)]);
  if (out->copy_ == nullptr) return ENOMEM;
  env->GetByteArrayRegion(array, static_cast<jsize>(begin), static_cast<jsize>(n),
                          reinterpret_cast<jbyte*>(out->copy_.get()));
  if (terminate) out->copy_[n] = '\0';
  out->data_ = out->copy_.get();
  out->size_ = n;
  out->direct_ = false;
  return 0;
}

int ReadBuffer(JNIEnv* env, jobject buffer, bool terminate, BufferBytes* out) {
  const ByteBufferMethods* m = GetByteBufferMethods();
  if (buffer == nullptr || m == nullptr) return EINVAL;
  bool direct = false;
  if (int err = IsDirect(env, buffer, m, &direct); err != 0) return err;
  if (direct) {
    void* addr = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    // Set also when refused, so that the caller can say what it saw.
    out->data_ = static_cast<const char*>(addr);
    out->size_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    out->direct_ = true;
    return addr == nullptr || capacity < 0 ? EINVAL : 0;
  }
  HeapView v;
  int err = ReadHeapView(env, buffer, m, &v);
  if (err == 0) {
    err = CopyHeapBytes(env, v.array, v.offset + v.position, v.offset + v.limit, terminate, out);
  }
  if (v.array != nullptr) env->DeleteLocalRef(v.array);
  return err;
}

int ReadBufferWindow(JNIEnv* env, jobject buffer, int64_t begin, int64_t end, BufferBytes* out) {
  const ByteBufferMethods* m = GetByteBufferMethods();
  if (buffer == nullptr || m == nullptr || begin < 0 || end <= begin) return EINVAL;
  bool direct = false;
  if (int err = IsDirect(env, buffer, m, &direct); err != 0) return err;
  if (direct) {
    void* addr = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (addr == nullptr || end > capacity) return EINVAL;
    out->data_ = static_cast<const char*>(addr) + begin;
    out->size_ = static_cast<size_t>(end - begin);
    out->direct_ = true;
    return 0;
  }
  HeapView v;
  int err = ReadHeapView(env, buffer, m, &v);
  if (err == 0) err = CopyHeapBytes(env, v.array, v.offset + begin, v.offset + end, false, out);
  if (v.array != nullptr) env->DeleteLocalRef(v.array);
  return err;
}

}  // namespace tyrn::fs
