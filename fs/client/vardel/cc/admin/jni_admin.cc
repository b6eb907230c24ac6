// The natives of VardelJniAdmin: topic administration for Java tools. Each
// call acts as the Java caller on the client of the name's cluster and
// gives the thread its former acting user back when it ends, so that later
// calls on a pooled Java thread do not go on as this caller. The int
// natives return their code; the reading natives return a serialised
// record, or null with the code in the errorValue object.
#include <jni.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "com_tyrn_fs_jni_VardelJniAdmin.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/vardel/cc/admin/vardeladmin.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_JNIADMIN_CC);

namespace tyrn::fs {

namespace {

constexpr char kNoTopic[] = "Could not extract topic from java string";
constexpr char kNoStream[] = "Could not extract stream from java string";

VardelAdmin* AdminOf(jlong handle) {
  return reinterpret_cast<VardelAdmin*>(static_cast<uintptr_t>(handle));
}

StringRef Name(const char* s) { return StringRef(s, std::strlen(s)); }

// Runs `op` as the Java caller on the client of the name's cluster: EINVAL
// when there is none, the code of installing the caller when that fails.
template <typename Op>
int AsCaller(JNIEnv* env, VardelAdmin* admin, const char* name, jobject userInfo, Op op) {
  FenClient* client = admin->StreamClusterClient(name);
  if (client == nullptr) return EINVAL;
  ScopedThreadUser user(env, client, userInfo);
  if (user.error() != 0) return user.error();
  return op();
}

// The int natives: a null handle does nothing and answers 0.
template <typename Op>
jint TopicCall(JNIEnv* env, jlong handle, jstring jtopic, jobject userInfo, Op op) {
  return jni::Guarded(env, 0, [&]() -> jint {
    VardelAdmin* admin = AdminOf(handle);
    if (admin == nullptr) return 0;
    jni::ScopedUtfChars topic(env, jtopic);
    if (topic.c_str() == nullptr) {
      TRACE(StreamsClient, Err, kNoTopic);
      return EINVAL;
    }
    return AsCaller(env, admin, topic.c_str(), userInfo,
                    [&] { return op(admin, Name(topic.c_str())); });
  });
}

// Writes the code into the object's int field "error". Nothing for a null
// object or a class without that field (whose lookup error is cleared).
void StoreError(JNIEnv* env, jobject errorValue, int err) {
  if (errorValue == nullptr) return;
  jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(errorValue));
  jfieldID field = env->GetFieldID(cls.get(), "error", "I");
  if (field == nullptr) {
    env->ExceptionClear();
    TRACE(StreamsClient, Err, "errorValue has no int field error; code %d lost", err);
    return;
  }
  env->SetIntField(errorValue, field, err);
}

// The reading natives: the record `op` fills, serialised; otherwise null
// and the code stored (EINVAL for a null handle or name).
template <typename Record, typename Op>
jbyteArray ReadCall(JNIEnv* env, jlong handle, jstring jname, const char* noName,
                    jobject errorValue, jobject userInfo, Op op) {
  return jni::Guarded(env, static_cast<jbyteArray>(nullptr), [&]() -> jbyteArray {
    int err = EINVAL;
    if (VardelAdmin* admin = AdminOf(handle); admin != nullptr) {
      jni::ScopedUtfChars name(env, jname);
      if (name.c_str() == nullptr) {
        TRACE(StreamsClient, Err, noName);
      } else {
        Record record;
        err = AsCaller(env, admin, name.c_str(), userInfo,
                       [&] { return op(admin, Name(name.c_str()), &record); });
        if (err == 0) {
          const std::string bytes = record.SerializeAsString();
          return jni::NewByteArray(env, bytes.data(), bytes.size());
        }
      }
    }
    StoreError(env, errorValue, err);
    return nullptr;
  });
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_OpenAdmin(JNIEnv* env, jobject) {
  return jni::Guarded(env, static_cast<jlong>(0), [&] {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(new VardelAdmin(nullptr, env)));
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_CloseAdmin(JNIEnv* env, jobject,
                                                                      jlong clntPtr) {
  jni::Guarded(env, 0, [&] {
    VardelAdmin* admin = AdminOf(clntPtr);
    if (admin == nullptr) return 0;
    TRACE(StreamsClient, Debug, " -- Enter JNI CloseAdmin -- ");
    delete admin;
    TRACE(StreamsClient, Debug, " -- Exit JNI CloseAdmin -- ");
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_CreateTopic(JNIEnv* env, jobject,
                                                                       jlong clntPtr,
                                                                       jstring jtopic, jint nfeeds,
                                                                       jobject userInfo) {
  return TopicCall(env, clntPtr, jtopic, userInfo, [nfeeds](VardelAdmin* a, const StringRef& t) {
    return a->CreateTopic(t, nfeeds);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_CreateTopicWithDefaultFeeds(
    JNIEnv* env, jobject, jlong clntPtr, jstring jtopic, jobject userInfo) {
  return TopicCall(env, clntPtr, jtopic, userInfo,
                   [](VardelAdmin* a, const StringRef& t) { return a->CreateTopic(t); });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_EditTopic(JNIEnv* env, jobject,
                                                                     jlong clntPtr, jstring jtopic,
                                                                     jint nfeeds,
                                                                     jobject userInfo) {
  return TopicCall(env, clntPtr, jtopic, userInfo, [nfeeds](VardelAdmin* a, const StringRef& t) {
    return a->EditTopic(t, nfeeds);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_DeleteTopic(JNIEnv* env, jobject,
                                                                       jlong clntPtr,
                                                                       jstring jtopic,
                                                                       jobject userInfo) {
  return TopicCall(env, clntPtr, jtopic, userInfo,
                   [](VardelAdmin* a, const StringRef& t) { return a->DeleteTopic(t); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_GetTopicMetaEntry(
    JNIEnv* env, jobject, jlong clntPtr, jstring jtopic, jobject errorValue, jobject userInfo) {
  return ReadCall<VardelTopicMetaEntry>(
      env, clntPtr, jtopic, kNoTopic, errorValue, userInfo,
      [](VardelAdmin* a, const StringRef& t, VardelTopicMetaEntry* e) {
        return a->GetTopicMetaEntry(t, e);
      });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_StatTopicFeed(
    JNIEnv* env, jobject, jlong clntPtr, jstring jtopic, jint feedId, jboolean headOnly,
    jobject errorValue, jobject userInfo) {
  return ReadCall<TopicFeedStatInfo>(
      env, clntPtr, jtopic, kNoTopic, errorValue, userInfo,
      [feedId, headOnly](VardelAdmin* a, const StringRef& t, TopicFeedStatInfo* info) {
        return a->StatTopicFeed(t, feedId, headOnly == JNI_TRUE, info);
      });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_VardelJniAdmin_StatFeedsOnTablet(
    JNIEnv* env, jobject, jlong clntPtr, jstring jstream, jint cid, jint cinum, jint uniq,
    jobject errorValue, jobject userInfo) {
  FidMsg tablet;
  tablet.set_cid(static_cast<uint32_t>(cid));
  tablet.set_cinum(static_cast<uint32_t>(cinum));
  tablet.set_uniq(static_cast<uint32_t>(uniq));
  return ReadCall<TopicFeedStatResponse>(
      env, clntPtr, jstream, kNoStream, errorValue, userInfo,
      [&tablet](VardelAdmin* a, const StringRef& s, TopicFeedStatResponse* resp) {
        return a->StatFeedsOnTablet(s, tablet, resp);
      });
}

}  // extern "C"

}  // namespace tyrn::fs
