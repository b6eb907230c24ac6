// The natives of Page: native memory for a page's direct byte buffer, from
// the shared page pool or the registered heap pages, and its return.
#include <jni.h>

#include <cerrno>
#include <cstdint>

#include "com_tyrn_fs_jni_Page.h"
#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/jni/page_fields.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr jni::FieldName kPageFields[] = {
    {"bbuf", "Ljava/nio/ByteBuffer;"},
    {"pageId", "J"},
    {"validStart", "I"},
    {"validLen", "I"},
    {"isCompressed", "Z"},
};
jni::FieldCache g_pageFields{kPageFields};

// Whether `addr` is the start of a page of the shared pool.
bool IsPoolPage(const Shmem* shm, const void* addr) {
  const uint8_t* p = static_cast<const uint8_t*>(addr);
  if (!shm->initialized() || p < shm->base() || p >= shm->base() + shm->sizeBytes()) return false;
  return (p - shm->base()) % Shmem::kPageSize == 0;
}

}  // namespace

const jfieldID* GetPageFieldIDs(JNIEnv* env, jobject page, jfieldID (&scratch)[16]) {
  static_assert(jni::FieldCache::MaxFields == 16);
  return g_pageFields.Resolve(env, page, scratch);
}

bool ReadPageSpan(JNIEnv* env, jobject page, const jfieldID* ids, PageSpan* out) {
  jni::ScopedLocalRef<jobject> bbuf(env, env->GetObjectField(page, ids[kPageBbuf]));
  if (bbuf.get() == nullptr) return false;
  auto* base = static_cast<uint8_t*>(env->GetDirectBufferAddress(bbuf.get()));
  const jlong capacity = env->GetDirectBufferCapacity(bbuf.get());
  const jlong pageId = env->GetLongField(page, ids[kPagePageId]);
  const jint validStart = env->GetIntField(page, ids[kPageValidStart]);
  const jint validLen = env->GetIntField(page, ids[kPageValidLen]);
  if (base == nullptr || capacity <= 0 || capacity > kJavaPageSize) return false;
  if (pageId < 0 || pageId > (INT64_MAX / kJavaPageSize) - 1) return false;
  if (validStart < 0 || validLen < 0 || validStart + static_cast<jlong>(validLen) > capacity) {
    return false;
  }
  out->base = base + validStart;
  out->pageId = pageId;
  out->validStart = static_cast<uint32_t>(validStart);
  out->len = static_cast<uint32_t>(validLen);
  out->offset = static_cast<uint64_t>(pageId) * kJavaPageSize + static_cast<uint64_t>(validStart);
  return true;
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tyrn_fs_jni_Page_allocateByteBuf(JNIEnv* env, jobject page,
                                                                     jint size, jboolean inShm,
                                                                     jboolean allocateForRA) {
  return jni::Guarded(env, jboolean{JNI_FALSE}, [&]() -> jboolean {
    jfieldID scratch[16];
    const jfieldID* ids = GetPageFieldIDs(env, page, scratch);
    TRACE(JniCommon, Debug, " -- Enter JNI allocateByteBuf -- %lld", static_cast<ll>(size));
    // A buffer larger than its page would let Java reach past it.
    if (ids == nullptr || size <= 0 || size > kJavaPageSize) return JNI_FALSE;
    jni::ScopedLocalRef<jobject> held(env, env->GetObjectField(page, ids[kPageBbuf]));
    if (held.get() != nullptr) return JNI_FALSE;
    Shmem* shm = ProcessShmem();
    void* mem = inShm == JNI_TRUE ? shm->AllocPage(allocateForRA == JNI_TRUE) : nullptr;
    const bool fromPool = mem != nullptr;
    if (!fromPool) mem = AllocOnePage();
    if (mem == nullptr) return JNI_FALSE;
    jni::ScopedLocalRef<jobject> bbuf(env, env->NewDirectByteBuffer(mem, size));
    if (bbuf.get() == nullptr) {
      env->ExceptionClear();
      if (fromPool) {
        shm->FreePage(mem, allocateForRA == JNI_TRUE);
      } else {
        FreeOnePage(static_cast<uint8_t*>(mem));
      }
      return JNI_FALSE;
    }
    env->SetObjectField(page, ids[kPageBbuf], bbuf.get());
    TRACE(JniCommon, Debug, " -- Exit JNI allocateByteBuf -- %lld", static_cast<ll>(size));
    return fromPool ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_Page_releaseMemory(JNIEnv* env, jobject, jobject bbuf,
                                                               jboolean inShm,
                                                               jboolean allocatedForRA) {
  TRACE(JniCommon, Debug, " -- Enter JNI releaseMemory -- ");
  if (bbuf != nullptr) {
    void* mem = env->GetDirectBufferAddress(bbuf);
    Shmem* shm = ProcessShmem();
    if (mem == nullptr) {
      TRACE(JniCommon, Err, "releaseMemory: the buffer is not a page's");
    } else if (inShm == JNI_TRUE) {
      // Only a page of the pool may go back onto its free list.
      if (IsPoolPage(shm, mem)) {
        shm->FreePage(mem, allocatedForRA == JNI_TRUE);
      } else {
        TRACE(JniCommon, Err, "releaseMemory: the buffer is not a page of the shared pool");
      }
    } else if (IsPoolPage(shm, mem)) {
      TRACE(JniCommon, Err, "releaseMemory: a page of the shared pool given back as a heap page");
    } else {
      FreeOnePage(static_cast<uint8_t*>(mem));
    }
  }
  TRACE(JniCommon, Debug, " -- Exit JNI releaseMemory -- ");
  return 0;
}

// The library decompresses no pages.
JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_Page_decompress(JNIEnv*, jobject) { return EOPNOTSUPP; }

}  // extern "C"

}  // namespace tyrn::fs
