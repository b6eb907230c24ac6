// Natives of com.tyrn.security.JNISecurity that hand the cluster security
// options over from Java and answer questions about them.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "baseutils/security_native_args.h"
#include "com_tyrn_security_JNISecurity.h"
#include "fs/common/env_setting.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/cluster_options.h"

namespace tyrn::fs {

namespace {

constexpr size_t kOptionBufLen = 4096;
constexpr size_t kMaxPathLen = 4096;

TyrnClusterOptions& Options() { return Sec()->clusterOptions(); }

// The options may be asked for only once they are final; otherwise, and for
// a null cluster, the named exception is thrown and false returned.
bool Askable(JNIEnv* env, jstring cluster, const char* native) {
  std::string what = std::string("JNISecurity_") + native + ": ";
  if (cluster == nullptr) {
    jni::ThrowNew(env, kIllegalArgumentClass, (what + "NULL cluster name argument").c_str());
    return false;
  }
  if (!Options().IsParsingDone()) {
    jni::ThrowNew(env, kIllegalArgumentClass, (what + "called before Parsing Done").c_str());
    return false;
  }
  return true;
}

jstring OptionText(JNIEnv* env, jstring cluster, jstring key, const char* native, bool principal) {
  if (!principal && key == nullptr) {
    jni::ThrowNew(env, kIllegalArgumentClass,
                  (std::string("JNISecurity_") + native + ": NULL cluster name argument").c_str());
    return nullptr;
  }
  if (!Askable(env, cluster, native)) return nullptr;
  jni::ScopedUtfChars c(env, cluster);
  jni::ScopedUtfChars k(env, key);
  if (c.failed() || k.failed()) return nullptr;
  char value[kOptionBufLen];
  int err = principal ? Options().GetQarnPrincipal(c.c_str(), value, sizeof value)
                      : Options().GetClusterOption(c.c_str(), k.c_str(), value, sizeof value);
  return err == 0 ? env->NewStringUTF(value) : nullptr;
}

template <typename Q>
jboolean BoolOption(JNIEnv* env, jstring cluster, const char* native, Q query) {
  if (!Askable(env, cluster, native)) return JNI_FALSE;
  jni::ScopedUtfChars c(env, cluster);
  if (c.failed()) return JNI_FALSE;
  return query(c.c_str()) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_Initialize(JNIEnv*, jclass) { return 0; }

JNIEXPORT void JNICALL Java_com_tyrn_security_JNISecurity_SetParsingDone(JNIEnv*, jclass) {
  Options().SetParsingDone();
}

JNIEXPORT jboolean JNICALL Java_com_tyrn_security_JNISecurity_IsParsingDone(JNIEnv*, jclass) {
  return Options().IsParsingDone() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_SetClusterOption(JNIEnv* env, jclass,
                                                                           jstring cluster,
                                                                           jstring key,
                                                                           jstring value) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    if (cluster == nullptr || key == nullptr || value == nullptr) {
      jni::ThrowNew(env, kIllegalArgumentClass,
                    "JNISecurity_SetClusterOption: NULL cluster name argument");
      return -1;
    }
    jni::ScopedUtfChars c(env, cluster);
    jni::ScopedUtfChars k(env, key);
    jni::ScopedUtfChars v(env, value);
    if (c.failed() || k.failed() || v.failed()) return -1;
    return Options().SetClusterOption(c.c_str(), k.c_str(), v.c_str());
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_security_JNISecurity_GetClusterOption(JNIEnv* env, jclass,
                                                                              jstring cluster,
                                                                              jstring key) {
  return jni::Guarded(env, jstring{nullptr}, [&] {
    return OptionText(env, cluster, key, "GetClusterOption", /*principal=*/false);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_security_JNISecurity_GetQarnPrincipal(JNIEnv* env, jclass,
                                                                              jstring cluster) {
  return jni::Guarded(env, jstring{nullptr}, [&] {
    return OptionText(env, cluster, nullptr, "GetQarnPrincipal", /*principal=*/true);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_GetQarnHttpsPort(JNIEnv* env, jclass,
                                                                           jstring cluster) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    if (!Askable(env, cluster, "GetQarnHttpsPort")) return -1;
    jni::ScopedUtfChars c(env, cluster);
    if (c.failed()) return -1;
    return Options().GetQarnHttpsPort(c.c_str());
  });
}

JNIEXPORT jboolean JNICALL Java_com_tyrn_security_JNISecurity_IsSecurityEnabled(JNIEnv* env, jclass,
                                                                                jstring cluster) {
  return jni::Guarded(env, jboolean{JNI_FALSE}, [&] {
    return BoolOption(env, cluster, "IsSecurityEnabled",
                      [](const char* c) { return Options().IsSecurityEnabled(c); });
  });
}

JNIEXPORT jboolean JNICALL Java_com_tyrn_security_JNISecurity_IsKerberosEnabled(JNIEnv* env, jclass,
                                                                                jstring cluster) {
  return jni::Guarded(env, jboolean{JNI_FALSE}, [&] {
    return BoolOption(env, cluster, "IsKerberosEnabled",
                      [](const char* c) { return Options().IsUseKerberoseEnabled(c); });
  });
}

JNIEXPORT jboolean JNICALL
Java_com_tyrn_security_JNISecurity_IsReplayDetectionDisabled(JNIEnv* env, jclass, jstring cluster) {
  return jni::Guarded(env, jboolean{JNI_FALSE}, [&] {
    return BoolOption(env, cluster, "IsReplayDetectionDisabled",
                      [](const char* c) { return Options().IsReplayDetectionDisabled(c); });
  });
}

// TYRN_TICKETFILE_LOCATION when set (null when it is too long), else the
// default place of the process user's ticket file.
JNIEXPORT jstring JNICALL
Java_com_tyrn_security_JNISecurity_GetUserTicketAndKeyFileLocation(JNIEnv* env, jclass) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    if (const char* loc = EnvSetting("TYRN_TICKETFILE_LOCATION")) {
      return std::strlen(loc) < kMaxPathLen ? env->NewStringUTF(loc) : nullptr;
    }
    std::string path;
    if (Sec()->TicketFileLocation(&path) != 0) return nullptr;
    if (path.size() >= kMaxPathLen) path.resize(kMaxPathLen - 1);
    return env->NewStringUTF(path.c_str());
  });
}

}  // extern "C"

}  // namespace tyrn::fs
