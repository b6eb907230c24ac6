// Natives of com.tyrn.security.JNISecurity that install, read, issue,
// renew and open tickets and keys.
#include <jni.h>

#include <cerrno>

#include "baseutils/security_native_args.h"
#include "com_tyrn_security_JNISecurity.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/key_stores.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {

namespace {

ServerKeyType KeyType(jint t) { return static_cast<ServerKeyType>(t); }

// The gids of a Java array, copied; false for a null array or one that
// cannot be read.
bool CopyGids(JNIEnv* env, jintArray a, std::vector<uint32_t>* out) {
  if (a == nullptr) return false;
  jsize n = env->GetArrayLength(a);
  out->resize(static_cast<size_t>(n));
  if (n > 0) env->GetIntArrayRegion(a, 0, n, reinterpret_cast<jint*>(out->data()));
  return !env->ExceptionCheck();
}

// What both ticket-issuing natives read from Java: the name (may be null)
// and the gids, which must be given.
struct TicketArgs {
  TicketArgs(JNIEnv* env, jstring user, jintArray gids)
      : name(env, user), gidsGiven(CopyGids(env, gids, &gidList)) {}
  bool ok() const { return !name.failed() && gidsGiven; }
  Security::TicketRequest Request(jint uid, jlong expiry, jlong maxRenewal, jboolean external,
                                  bool impersonate) const {
    Security::TicketRequest r;
    if (name.c_str() != nullptr) {
      r.userName = name.c_str();
      r.userNameLen = static_cast<uint32_t>(std::char_traits<char>::length(name.c_str()));
    }
    r.uid = static_cast<uint32_t>(uid);
    r.gids = gidList;
    r.expiryTime = static_cast<uint64_t>(expiry);
    r.maxRenewalTimeSec = static_cast<uint64_t>(maxRenewal);
    r.isExternal = external == JNI_TRUE;
    r.canUserImpersonate = impersonate;
    return r;
  }

  jni::ScopedUtfChars name;
  std::vector<uint32_t> gidList;
  bool gidsGiven;
};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_SetTicketAndKeyInternal(
    JNIEnv* env, jclass, jint keyType, jstring cluster, jbyteArray bytes) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    JavaBytes in(env, bytes);
    if (in.null()) return EINVAL;
    jni::ScopedUtfChars name(env, cluster);
    if (name.failed()) return EINVAL;
    TicketAndKey tk;
    if (!tk.ParseFromArray(in.span().data(), in.size())) return EBADMSG;
    return Sec()->SetTicketAndKey(KeyType(keyType), name.c_str(), tk);
  });
}

JNIEXPORT jint JNICALL
Java_com_tyrn_security_JNISecurity_SetTicketAndKeyFileInternal(JNIEnv* env, jclass, jstring file) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    jni::ScopedUtfChars path(env, file);
    if (path.c_str() == nullptr) return EINVAL;
    return Sec()->SetUserTicketAndKeyFile(path.c_str());
  });
}

JNIEXPORT jint JNICALL
Java_com_tyrn_security_JNISecurity_UseClusterTicketAsServerTicketInternal(JNIEnv*, jclass) {
  Sec()->UseClusterTicketAsServerTicket();
  return 0;
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_GetTicketAndKeyForClusterInternal(
    JNIEnv* env, jclass, jint keyType, jstring cluster, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    jni::ScopedUtfChars name(env, cluster);
    if (name.failed()) return FailInto(env, holder, EINVAL);
    TicketAndKey tk;
    int err = Sec()->GetTicketAndKeyForCluster(KeyType(keyType), name.c_str(), &tk);
    if (err != 0) return FailInto(env, holder, err);
    return SerializedOrFail(env, tk, holder);
  });
}

// 22 for a null key or a key type without a slot: nothing is installed.
JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_SetKeyInternal(JNIEnv* env, jclass,
                                                                         jint keyType,
                                                                         jbyteArray bytes) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    JavaBytes in(env, bytes);
    if (in.null() || !ValidKeyType(keyType)) return EINVAL;
    Key key;
    key.set_key(in.span().data(), in.span().size());
    int err = Sec()->SetServerKey(KeyType(keyType), key);
    key.mutable_key()->assign(key.key().size(), '\0');
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_security_JNISecurity_SetKeyFileInternal(JNIEnv* env, jclass,
                                                                             jint keyType,
                                                                             jstring file) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    jni::ScopedUtfChars path(env, file);
    if (path.c_str() == nullptr) return EINVAL;
    return Sec()->SetKeyFile(KeyType(keyType), path.c_str());
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_GetKeyInternal(JNIEnv* env, jclass,
                                                                               jint keyType,
                                                                               jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    Key key;
    int err = Sec()->GetServerKey(KeyType(keyType), &key);
    if (err != 0) return FailInto(env, holder, err);
    jbyteArray a = jni::NewByteArray(env, key.key().data(), key.key().size());
    key.mutable_key()->assign(key.key().size(), '\0');
    return a;
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_GenerateTicketAndKeyInternal(
    JNIEnv* env, jclass, jint keyType, jstring user, jint uid, jintArray gids, jlong expiry,
    jlong maxRenewal, jboolean isExternal, jboolean canUserImpersonate, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TicketArgs args(env, user, gids);
    if (!args.ok()) return FailInto(env, holder, EINVAL);
    TicketAndKey tk;
    int err = Sec()->GenerateTicketAndKey(
        KeyType(keyType),
        args.Request(uid, expiry, maxRenewal, isExternal, canUserImpersonate == JNI_TRUE), &tk);
    if (err != 0) return FailInto(env, holder, err);
    return SerializedOrFail(env, tk, holder);
  });
}

JNIEXPORT jbyteArray JNICALL
Java_com_tyrn_security_JNISecurity_GenerateTicketAndKeyUsingServerKeyInternal(
    JNIEnv* env, jclass, jint keyType, jbyteArray serverKey, jstring user, jint uid, jintArray gids,
    jlong expiry, jlong maxRenewal, jboolean isExternal, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes key(env, serverKey);
    TicketArgs args(env, user, gids);
    if (key.null() || !args.ok()) return FailInto(env, holder, EINVAL);
    TicketAndKey tk;
    int err = Security::GenerateTicketAndKeyUsingServerKey(
        KeyType(keyType), key.span(),
        args.Request(uid, expiry, maxRenewal, isExternal, /*impersonate=*/false), &tk);
    if (err != 0) return FailInto(env, holder, err);
    return SerializedOrFail(env, tk, holder);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_RenewTicketAndKeyInternal(
    JNIEnv* env, jclass, jint keyType, jbyteArray bytes, jlong expiry, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes in(env, bytes);
    if (in.null()) return FailInto(env, holder, EINVAL);
    TicketAndKey old;
    if (!old.ParseFromArray(in.span().data(), in.size())) return FailInto(env, holder, EBADMSG);
    TicketAndKey renewed;
    int err =
        Sec()->RenewTicketAndKey(KeyType(keyType), old, static_cast<uint64_t>(expiry), &renewed);
    if (err != 0) return FailInto(env, holder, err);
    return SerializedOrFail(env, renewed, holder);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_DecryptTicketInternal(
    JNIEnv* env, jclass, jbyteArray bytes, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes in(env, bytes);
    if (in.null()) return FailInto(env, holder, EINVAL);
    Ticket ticket;
    int err = Sec()->DecryptTicketAwait(in.span(), &ticket);
    if (err != 0) return FailInto(env, holder, err);
    return SerializedOrFail(env, ticket, holder);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
