// What the probe libraries of the Java tests do to reach the stand-in
// cluster: mark it secure before its client is made, open the client from
// the location servers the Java side read, and give it back.
#pragma once

#include <jni.h>

#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/java_init_params.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/security.h"

namespace tyrn::fs::testing {

inline jint MarkStandinSecure(JNIEnv* env, jstring cluster) {
  jni::ScopedUtfChars name(env, cluster);
  return Security::GetSecurityInstance()->clusterOptions().SetClusterOption(name.c_str(), "secure",
                                                                            "true");
}

// `ips`: one (address << 32 | port) per location server. 0 on failure.
inline jlong OpenStandinClient(JNIEnv* env, jstring cluster, jlongArray ips, jobject params) {
  FenClientInitParams p;
  if (CacheAndRefClass(env) != 0 || !ReadJavaInitParams(env, params, &p)) return 0;
  jni::ScopedUtfChars name(env, cluster);
  std::vector<uint64_t> q(static_cast<size_t>(env->GetArrayLength(ips)));
  env->GetLongArrayRegion(ips, 0, static_cast<jsize>(q.size()), reinterpret_cast<jlong*>(q.data()));
  int err = 0;
  FenClient* c = FenClient::GetClient(env, name.c_str(), q.data(), static_cast<int>(q.size()), 0, 0,
                                      0, nullptr, nullptr, false, &p, &err);
  return HandleOf(c);
}

inline void CloseStandinClient(jlong client) { FenClient::PutClient(ClientOf(client)); }

}  // namespace tyrn::fs::testing
