// The natives of TyrnClient that open and close a cluster's client, check
// that the Java and native halves were built together, and answer
// questions about the cluster, its containers and the shared page pool.
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/jni/java_init_params.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/common/build_info.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/qarn.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// Set once the spoofed-user settings were handed over; under
// clientInitMutex.
bool clientInitSpoofedUser = false;

void EnsureTrace() {
  MutexLock l(&clientInitMutex());
  if (GT == nullptr) InitGT(nullptr, nullptr, kTraceStringSlot);
}

jlong OpenClientInternal(JNIEnv* env, jstring cluster, jlongArray servers, jstring authority,
                         jboolean dontCache, jobject initParams) {
  FenClientInitParams params;
  if (!ReadJavaInitParams(env, initParams, &params)) return 0;
  FenClient::SetTracing(params.allTrace ? params.allTrace->c_str() : nullptr);
  if (CacheAndRefClass(env) != 0) {
    TRACE(JniCommon, Err, "CacheAndRef failed during configuration init");
    env->ExceptionClear();
    UnRefClass(env);
    return 0;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI OpenClientInternal -- ");
  if (!Security::GetSecurityInstance()->clusterOptions().IsParsingDone()) {
    TRACE(JniCommon, Err, "OpenClientInternal: the cluster options were not loaded");
    return 0;
  }
  jni::ScopedUtfChars name(env, cluster);
  if (name.failed()) return 0;
  std::vector<uint64_t> ips;
  if (servers != nullptr) {
    ips.resize(static_cast<size_t>(env->GetArrayLength(servers)));
    env->GetLongArrayRegion(servers, 0, static_cast<jsize>(ips.size()),
                            reinterpret_cast<jlong*>(ips.data()));
  }
  // The client keeps the authority for as long as it lives.
  jstring auth =
      authority != nullptr ? static_cast<jstring>(env->NewGlobalRef(authority)) : nullptr;
  int err = 0;
  FenClient* client =
      FenClient::GetClient(env, name.c_str(), ips.data(), static_cast<int>(ips.size()), 0, 0, 0,
                           nullptr, auth, dontCache == JNI_TRUE, &params, &err);
  if (client == nullptr && auth != nullptr) env->DeleteGlobalRef(auth);
  TRACE(JniCommon, Debug, " -- Exit JNI OpenClientInternal -- ");
  return HandleOf(client);
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

struct FsStatusCtor {
  jmethodID ctor;
};
OnceLookup<FsStatusCtor> g_fsStatusCtor;

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_OpenClient2(
    JNIEnv* env, jobject, jstring cluster, jlongArray servers, jstring authority,
    jboolean dontCache, jobject params, jstring buildVersion, jstring patchVersion,
    jboolean bailOut) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    EnsureTrace();
    const char* nativeBuild = getTyrnBuildVersion();
    const char* nativePatch = getTyrnBuildVersionId();
    bool matched = false;
    if (buildVersion != nullptr && patchVersion != nullptr) {
      jni::ScopedUtfChars build(env, buildVersion);
      jni::ScopedUtfChars patch(env, patchVersion);
      if (build.failed() || patch.failed()) return 0;
      matched = SameText(build.c_str(), nativeBuild) && SameText(patch.c_str(), nativePatch);
      if (!matched) {
        TRACE(JniCommon, Err,
              "Mismatch found for java and native libraries java build version %s, native build "
              "version %s java patch vserion %s, native patch version %s",
              build.c_str(), nativeBuild, patch.c_str(), nativePatch);
      }
    } else {
      TRACE(JniCommon, Err,
            "Probable mismatch of java and native libraries as java build and patch version are "
            "unknown");
    }
    if (!matched && bailOut == JNI_TRUE) {
      TRACE(JniCommon, Err, "Client initialization failed.");
      return 0;
    }
    return OpenClientInternal(env, cluster, servers, authority, dontCache, params);
  });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_OpenClient(
    JNIEnv* env, jobject, jstring cluster, jlongArray servers, jstring authority,
    jboolean dontCache, jobject params) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    EnsureTrace();
    bool bailOut = FCClusterConfParser().clientInitParams.bailOutOnLibMismatch;
    // An older Java library sends no versions: always a mismatch.
    TRACE(JniCommon, Err,
          "Client initialization failed due to mismatch of libraries. Please make sure that the "
          "java library version matches the native build version %s and native patch version %s",
          getTyrnBuildVersion(), getTyrnBuildVersionId());
    if (bailOut) return 0;
    return OpenClientInternal(env, cluster, servers, authority, dontCache, params);
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_CloseClient(JNIEnv* env, jobject,
                                                                   jlong client) {
  jni::Guarded(env, 0, [&] {
    if (client == 0) return 0;
    TRACE(JniCommon, Debug, " -- Enter JNI CloseClient -- ");
    FenClient::PutClient(ClientOf(client));
    TRACE(JniCommon, Debug, " -- Exit JNI CloseClient -- ");
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_cleanup(JNIEnv*, jobject) {
  apiCommonCleanupSpoofedUser();
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_initSpoofedUser(JNIEnv* env, jobject,
                                                                       jstring user, jint uid,
                                                                       jstring group, jint gid) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    MutexLock l(&clientInitMutex());
    if (clientInitSpoofedUser) return 0;
    jni::ScopedUtfChars u(env, user);
    jni::ScopedUtfChars g(env, group);
    int err = apiCommonInitSpoofedUser(u.c_str(), uid, g.c_str(), gid);
    if (err == 0) clientInitSpoofedUser = true;
    return err;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_enablePrivilegedProcessAccess(
    JNIEnv*, jobject, jlong client, jboolean enable) {
  if (client != 0) ClientOf(client)->enablePrivilegedProcessAccess(enable == JNI_TRUE);
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_GetUserInfo(JNIEnv* env, jobject,
                                                                   jlong client, jobject userInfo) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    TRACE(JniCommon, Debug, "GetUserInfo: Getting info for object %p\n",
          static_cast<const void*>(userInfo));
    if (!clientInit() || client == 0 || userInfo == nullptr) return -1;
    return GetJavaUserInfo(env, ClientOf(client), userInfo);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_getZkConnectString(JNIEnv* env, jobject,
                                                                             jlong client,
                                                                             jboolean cached) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    if (client == 0) return nullptr;
    FenClient* c = ClientOf(client);
    FenClient::ZkStringCache& zk = c->zkCache;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    std::string held;
    bool fresh;
    {
      MutexLock l(&zk.mtx);
      fresh = cached == JNI_TRUE && zk.zkStringInit_ &&
              now <= zk.zkFetchTime_ + FenClient::ZkStringCache::kLifetimeSecs;
      held = zk.zkConnectString_;
    }
    if (!fresh) {
      char* fetched = c->cidCache().getZkConnectString();
      if (fetched != nullptr) {
        MutexLock l(&zk.mtx);
        if (zk.zkConnectString_ != fetched) zk.zkConnectString_ = fetched;
        zk.zkStringInit_ = true;
        zk.zkFetchTime_ = now;
        held = zk.zkConnectString_;
        free(fetched);
      }
    }
    return held.empty() ? nullptr : env->NewStringUTF(held.c_str());
  });
}

JNIEXPORT jobject JNICALL Java_com_tyrn_fs_jni_TyrnClient_getStatus(JNIEnv* env, jobject,
                                                                    jlong client) {
  return jni::Guarded(env, jobject{nullptr}, [&]() -> jobject {
    if (client == 0) return nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    ClientOf(client)->cidCache().getDiskStatus(&capacity, &used);
    if (used > capacity) used = capacity;
    jclass cls = JniFsStatusClass();
    if (cls == nullptr) return nullptr;
    TRACE(JniCommon, Debug, " -- Enter createJNIFsStatus -- ");
    const FsStatusCtor* ids = g_fsStatusCtor.Get([&](FsStatusCtor* i) {
      i->ctor = env->GetMethodID(cls, "<init>", "(JJJ)V");
      if (i->ctor == nullptr) env->ExceptionClear();
      return i->ctor != nullptr;
    });
    if (ids == nullptr) {
      constexpr char kNoCtor[] = "Could not find JNIFsStatus constructor";
      TRACE(JniCommon, Err, "Could not find JNIFsStatus constructor");
      std::fwrite(kNoCtor, 1, sizeof kNoCtor - 1, stderr);
      return nullptr;
    }
    jobject status = env->NewObject(cls, ids->ctor, static_cast<jlong>(capacity),
                                    static_cast<jlong>(used), static_cast<jlong>(capacity - used));
    TRACE(JniCommon, Debug, " -- Exit createJNIFsStatus -- ");
    return status;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_getNumAvailRAPages(JNIEnv*, jobject) {
  return ProcessShmem()->availRAPages();
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_getNumRAPages(JNIEnv*, jobject) {
  return ProcessShmem()->numRAPages();
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getContainerInfo(
    JNIEnv* env, jobject, jlong client, jintArray cids, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TRACE(JniCommon, Debug, " -- Enter JNI getContainerInfo -- ");
    if (client == 0 || cids == nullptr) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) {
      FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
      return nullptr;
    }
    jni::ScopedIntElements ids(env, cids, jni::ScopedIntElements::CopyBack);
    if (ids.failed()) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    qarn::ContainerLookupResponse resp;
    int err = c->getContainerInfo(reinterpret_cast<uint32_t*>(ids.data()),
                                  static_cast<uint32_t>(ids.size()), &resp);
    if (err != 0) {
      TRACE(JniCommon, Err, "Failed to get the container info err %u", err);
      FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
      return nullptr;
    }
    std::string bytes;
    if (!SerializeMessage(resp, &bytes)) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    jbyteArray out = jni::NewByteArray(env, bytes.data(), bytes.size());
    TRACE(JniCommon, Debug, " -- Exit JNI getContainerInfo -- ");
    return out;
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_getServerForCid(JNIEnv* env, jobject,
                                                                          jlong client, jint cid,
                                                                          jobject errorValue) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    TRACE(JniCommon, Debug, " -- Enter JNI getServerForCid -- %lld", static_cast<ll>(cid));
    if (client == 0) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    std::vector<char*> hosts;
    std::vector<uint16_t> ports;
    const char* master = nullptr;
    uint16_t masterPort = 0;
    int err = ClientOf(client)->cidCache().GetHostsPortsForCid(static_cast<uint32_t>(cid), &hosts,
                                                               &ports, &master, &masterPort);
    std::string server;
    if (err == 0 && master != nullptr && *master != '\0') {
      char text[64];
      std::snprintf(text, sizeof text, "%s:%d", master, masterPort);
      server = text;
    }
    for (char* h : hosts) free(h);
    if (server.empty()) {
      TRACE(JniCommon, Err, "getServerForCid Could not get server info for cid ");
      FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
      return nullptr;
    }
    TRACE(JniCommon, Debug, " -- Exit JNI getServerForCid -- %lld", static_cast<ll>(cid));
    return env->NewStringUTF(server.c_str());
  });
}

JNIEXPORT jlongArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getFidServers(JNIEnv* env, jobject,
                                                                           jlong client, jint cid) {
  return jni::Guarded(env, jlongArray{nullptr}, [&]() -> jlongArray {
    TRACE(JniCommon, Debug, " -- Enter JNI getFidServers -- cid = %lld", static_cast<ll>(cid));
    if (client == 0) return nullptr;
    std::vector<uint64_t> addrs;
    if (ClientOf(client)->cidCache().GetIpPortsForCid(static_cast<uint32_t>(cid), &addrs) != 0) {
      addrs.clear();
    }
    if (addrs.empty()) return nullptr;
    jlongArray out = env->NewLongArray(static_cast<jsize>(addrs.size()));
    if (out == nullptr) {
      TRACE(JniCommon, Err, "getFidServers failed for cid %lld, could not create Long array",
            static_cast<ll>(cid));
      return nullptr;
    }
    env->SetLongArrayRegion(out, 0, static_cast<jsize>(addrs.size()),
                            reinterpret_cast<const jlong*>(addrs.data()));
    TRACE(JniCommon, Debug, " -- Exit JNI getFidServers -- cid = %lld, numHosts  = %lld",
          static_cast<ll>(cid), static_cast<ll>(addrs.size()));
    return out;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
