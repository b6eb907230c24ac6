// Natives of com.tyrn.security.JNISecurity that fetch a cluster's server
// key and ticket, and black-list users on the open connections.
#include <jni.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "baseutils/security_native_args.h"
#include "com_tyrn_security_JNISecurity.h"
#include "fs/client/fileclient/cc/cache/security_helper.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/rpc/rpc_binding.h"

namespace tyrn::fs {

namespace {

// Black-lists live on the RPC thread of the first server.
constexpr int kServer0 = 0;

bool Empty(JNIEnv* env, jarray a) { return a == nullptr || env->GetArrayLength(a) == 0; }

std::vector<uint32_t> Uids(JNIEnv* env, jintArray a) {
  std::vector<uint32_t> v(static_cast<size_t>(env->GetArrayLength(a)));
  env->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), reinterpret_cast<jint*>(v.data()));
  return v;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_PopulateServerKeyAndTicket(
    JNIEnv* env, jclass, jlongArray bindings, jstring cluster) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    if (cluster == nullptr) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_PopulateServerKeyAndTicket: NULL cluster name argument");
      return -1;
    }
    if (Empty(env, bindings)) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument");
      return -1;
    }
    std::vector<jlong> handles(static_cast<size_t>(env->GetArrayLength(bindings)));
    env->GetLongArrayRegion(bindings, 0, static_cast<jsize>(handles.size()), handles.data());
    std::vector<RpcBinding*> b;
    for (jlong h : handles) {
      if (h == 0) return EINVAL;  // a binding native that failed
      b.push_back(reinterpret_cast<RpcBinding*>(static_cast<uintptr_t>(h)));
    }
    jni::ScopedUtfChars name(env, cluster);
    if (name.failed()) return -1;
    return SecurityHelper::PopulateTyrnServerKeyAwait(b.data(), static_cast<int>(b.size()),
                                                      name.c_str());
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_security_JNISecurity_BlacklistAndCloseConnections(
    JNIEnv* env, jclass, jintArray uids, jlongArray times, jboolean reinit) {
  jni::Guarded(env, 0, [&] {
    if (Empty(env, uids)) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.");
      return 0;
    }
    if (Empty(env, times)) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_BlacklistAndCloseConnections: No blacklisting times specified.");
      return 0;
    }
    if (env->GetArrayLength(uids) != env->GetArrayLength(times)) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_BlacklistAndCloseConnections: Number of user ids does not equal "
                    "number of blacklist times passed");
      return 0;
    }
    std::vector<uint32_t> u = Uids(env, uids);
    std::vector<uint64_t> t(u.size());
    env->GetLongArrayRegion(times, 0, static_cast<jsize>(t.size()),
                            reinterpret_cast<jlong*>(t.data()));
    RpcBinding::BlacklistUsersAndCloseConnections(u.data(), t.data(), static_cast<int>(u.size()),
                                                  reinit == JNI_TRUE, kServer0);
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_security_JNISecurity_RemoveFromBlacklist(JNIEnv* env, jclass,
                                                                              jintArray uids) {
  jni::Guarded(env, 0, [&] {
    if (Empty(env, uids)) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_RemoveFromBlacklist: No user ids to be removed.");
      return 0;
    }
    std::vector<uint32_t> u = Uids(env, uids);
    RpcBinding::RemoveFromBlacklist(u.data(), static_cast<int>(u.size()), kServer0);
    return 0;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
