// Natives of com.tyrn.security.UnixUserGroupHelper: the system's user and
// group database, and switching the process to another user. Every failure
// throws SecurityException with a fixed text.
#include <grp.h>
#include <jni.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "com_tyrn_security_UnixUserGroupHelper.h"
#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

namespace {

constexpr long kDefaultBufSize = 16384;
// A buffer is doubled after ERANGE while it was at most this big; for the
// logged-in user's name, while the doubled size stays at most the second.
constexpr size_t kMaxBufBeforeDoubling = 0x400000;
constexpr size_t kMaxLoggedInBuf = 0x3fffff;

// Computed once; every thread computes the same value.
std::atomic<long> g_userBufSize{0};
std::atomic<long> g_groupBufSize{0};

size_t BufSize(std::atomic<long>& cached, int name) {
  long n = cached.load(std::memory_order_relaxed);
  if (n == 0) {
    n = sysconf(name);
    if (n <= 0) n = kDefaultBufSize;
    cached.store(n, std::memory_order_relaxed);
  }
  return static_cast<size_t>(n);
}

size_t getUserBufSize() { return BufSize(g_userBufSize, _SC_GETPW_R_SIZE_MAX); }
size_t getGroupBufSize() { return BufSize(g_groupBufSize, _SC_GETGR_R_SIZE_MAX); }

void throwSecurityException(JNIEnv* env, const char* text) {
  jni::ThrowNew(env, "java/lang/SecurityException", text);
}

// Whether a buffer that got ERANGE may be doubled.
bool MayDouble(size_t size) { return size <= kMaxBufBeforeDoubling; }
bool MayDoubleForLoggedIn(size_t size) { return size * 2 <= kMaxLoggedInBuf; }

// Runs a reentrant lookup(buf, size) -> errno, doubling the buffer on
// ERANGE while mayDouble allows; true when the lookup answered 0.
template <typename Lookup>
bool WithRetries(size_t size, std::vector<char>* buf, Lookup lookup,
                 bool (*mayDouble)(size_t) = MayDouble) {
  for (;;) {
    buf->resize(size);
    int err = lookup(buf->data(), buf->size());
    if (err != ERANGE) return err == 0;
    if (!mayDouble(size)) return false;
    size *= 2;
  }
}

bool PasswdByUid(uid_t uid, passwd* pw, std::vector<char>* buf,
                 bool (*mayDouble)(size_t) = MayDouble) {
  passwd* found = nullptr;
  bool ok = WithRetries(
      getUserBufSize(), buf, [&](char* b, size_t n) { return getpwuid_r(uid, pw, b, n, &found); },
      mayDouble);
  return ok && found != nullptr;
}

// The uid and primary gid of a Java user name: 0, -1 for a null name or one
// that cannot be read, -2 when the database has no such user.
int getUserId(JNIEnv* env, jstring user, uid_t* uid, gid_t* gid) {
  if (user == nullptr) return -1;
  jni::ScopedUtfChars name(env, user);
  if (name.c_str() == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf;
  bool ok = WithRetries(getUserBufSize(), &buf, [&](char* b, size_t n) {
    return getpwnam_r(name.c_str(), &pw, b, n, &found);
  });
  if (!ok || found == nullptr) return -2;
  *uid = pw.pw_uid;
  *gid = pw.pw_gid;
  return 0;
}

// Throws the texts of a failed getUserId; false when it failed.
bool UserOrThrow(JNIEnv* env, jstring user, uid_t* uid, gid_t* gid) {
  int r = getUserId(env, user, uid, gid);
  if (r == -1) throwSecurityException(env, "Missing username");
  if (r == -2) throwSecurityException(env, "Unknown username");
  return r == 0;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_tyrn_security_UnixUserGroupHelper_getUsername(JNIEnv* env,
                                                                                 jclass, jint uid) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    passwd pw;
    std::vector<char> buf;
    if (!PasswdByUid(static_cast<uid_t>(uid), &pw, &buf)) {
      throwSecurityException(env, "Unknown uid");
      return nullptr;
    }
    return env->NewStringUTF(pw.pw_name);
  });
}

JNIEXPORT jstring JNICALL
Java_com_tyrn_security_UnixUserGroupHelper_getLoggedinUsername(JNIEnv* env, jclass) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    uid_t uid = getuid();
    passwd pw;
    std::vector<char> buf;
    if (PasswdByUid(uid, &pw, &buf, MayDoubleForLoggedIn)) return env->NewStringUTF(pw.pw_name);
    return env->NewStringUTF(std::to_string(static_cast<int>(uid)).c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_security_UnixUserGroupHelper_getUserId(JNIEnv* env, jclass,
                                                                            jstring user) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!UserOrThrow(env, user, &uid, &gid)) return -1;
    return static_cast<jint>(uid);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_security_UnixUserGroupHelper_getGroupname(JNIEnv* env,
                                                                                  jclass,
                                                                                  jint gid) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    group gr;
    group* found = nullptr;
    std::vector<char> buf;
    bool ok = WithRetries(getGroupBufSize(), &buf, [&](char* b, size_t n) {
      return getgrgid_r(static_cast<gid_t>(gid), &gr, b, n, &found);
    });
    if (!ok || found == nullptr) {
      throwSecurityException(env, "Unknown gid");
      return nullptr;
    }
    return env->NewStringUTF(gr.gr_name);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_security_UnixUserGroupHelper_getGroupId(JNIEnv* env, jclass,
                                                                             jstring name) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    if (name == nullptr) {
      throwSecurityException(env, "Missing group name");
      return -1;
    }
    std::string groupName;
    {
      jni::ScopedUtfChars chars(env, name);
      if (chars.c_str() == nullptr) {
        env->ExceptionClear();
        throwSecurityException(env, "Missing groupname");
        return -1;
      }
      groupName = chars.c_str();
    }
    group gr;
    group* found = nullptr;
    std::vector<char> buf;
    bool ok = WithRetries(getGroupBufSize(), &buf, [&](char* b, size_t n) {
      return getgrnam_r(groupName.c_str(), &gr, b, n, &found);
    });
    if (!ok || found == nullptr) {
      throwSecurityException(env, "Unknown groupname");
      return -1;
    }
    return static_cast<jint>(gr.gr_gid);
  });
}

JNIEXPORT jintArray JNICALL Java_com_tyrn_security_UnixUserGroupHelper_getGroups(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring user) {
  return jni::Guarded(env, jintArray{nullptr}, [&]() -> jintArray {
    uid_t uid = 0;
    gid_t primary = 0;
    int r = getUserId(env, user, &uid, &primary);
    if (r == -1) {
      throwSecurityException(env, "Missing username");
      return nullptr;
    }
    if (r == -2) {
      throwSecurityException(env, "Unknown username");
      return nullptr;
    }
    jni::ScopedUtfChars name(env, user);
    if (name.c_str() == nullptr) {
      env->ExceptionClear();
      throwSecurityException(env, "Missing username");
      return nullptr;
    }
    int n = 0;
    if (getgrouplist(name.c_str(), primary, nullptr, &n) != -1 || n <= 0) {
      throwSecurityException(env, "Unknown username");
      return nullptr;
    }
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(name.c_str(), primary, groups.data(), &n) < 0) {
      throwSecurityException(env, "Unknown username");
      return nullptr;
    }
    groups.resize(static_cast<size_t>(n));
    // The primary group comes first.
    for (size_t i = 1; i < groups.size(); i++) {
      if (groups[0] == primary) break;
      if (groups[i] == primary) std::swap(groups[0], groups[i]);
    }
    jintArray a = env->NewIntArray(static_cast<jsize>(groups.size()));
    if (a == nullptr) return nullptr;
    env->SetIntArrayRegion(a, 0, static_cast<jsize>(groups.size()),
                           reinterpret_cast<const jint*>(groups.data()));
    return a;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_security_UnixUserGroupHelper_setUID(JNIEnv* env, jclass,
                                                                         jstring user) {
  jni::Guarded(env, 0, [&] {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!UserOrThrow(env, user, &uid, &gid)) return 0;
    if (setuid(uid) != 0) throwSecurityException(env, "Cannot setuid for the process");
    return 0;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
