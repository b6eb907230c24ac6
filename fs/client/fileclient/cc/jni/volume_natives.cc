// The natives of TyrnClient that mount and unmount volumes, make and
// remove volume links and take snapshots. Each reports through its int
// result alone: 0, -1 for an argument it cannot read, or the client's code.
#include <jni.h>

#include <cerrno>
#include <cstring>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The parent directory of an absolute path, which ends at its last '/'.
// EINVAL for a path without one.
int LookupParent(FenClient* c, const char* path, FidMsg* parent, const char* userName) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return EINVAL;
  return c->LookupFid(path, slash, nullptr, parent, true, nullptr, nullptr, userName);
}

const char* LastComponent(const char* path) { return std::strrchr(path, '/') + 1; }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_mountVolume(JNIEnv* env, jobject,
                                                                   jlong client, jstring volume,
                                                                   jstring mountPath, jstring user,
                                                                   jobject userInfo, jint mode) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars vol(env, volume);
    if (vol.c_str() == nullptr) {
      TRACE(JniCommon, Err, "volume mount failed, could not get volume name");
      return -1;
    }
    jni::ScopedUtfChars path(env, mountPath);
    if (path.c_str() == nullptr) {
      TRACE(JniCommon, Err, "mount failed for volume %s, could not get mount point name",
            vol.c_str());
      return -1;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI mountVolume -- %s", vol.c_str());
    if (client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    jni::ScopedUtfChars userName(env, user);
    FidMsg parent;
    int err = LookupParent(c, path.c_str(), &parent, userName.c_str());
    if (err != 0) {
      TRACE(JniCommon, Debug, "mountVolume: LookupFid failed for %s, error = %lld", path.c_str(),
            static_cast<ll>(err));
      return err;
    }
    err = c->MountVolume(&parent, LastComponent(path.c_str()), path.c_str(), vol.c_str(),
                         userName.c_str(), mode);
    if (err != 0) {
      TRACE(JniCommon, Err, ": Could not mount volume %s at %s, error = %lld", vol.c_str(),
            path.c_str(), static_cast<ll>(err));
    }
    TRACE(JniCommon, Debug, " -- Exit JNI mountVolume -- %s", vol.c_str());
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_unmountVolume(
    JNIEnv* env, jobject, jlong client, jstring volume, jstring mountPath, jstring user, jint pCid,
    jint pCinum, jint pUniq, jobject userInfo) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars vol(env, volume);
    if (vol.c_str() == nullptr) {
      TRACE(JniCommon, Err, "unmount volume failed, could not get volume name");
      return -1;
    }
    if (client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    jni::ScopedUtfChars path(env, mountPath);
    if (path.c_str() == nullptr) {
      TRACE(JniCommon, Err, "unmount volume failed, could not get mount point name");
      return -1;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI unmountVolume -- %s (path %s)", vol.c_str(),
          path.c_str());
    if (std::strchr(path.c_str(), '/') == nullptr) return EINVAL;
    jni::ScopedUtfChars userName(env, user);
    FidMsg parent;
    parent.set_cid(static_cast<uint32_t>(pCid));
    parent.set_cinum(static_cast<uint32_t>(pCinum));
    parent.set_uniq(static_cast<uint32_t>(pUniq));
    int err = c->UnmountVolume(&parent, LastComponent(path.c_str()), vol.c_str(), userName.c_str());
    if (err != 0) {
      TRACE(JniCommon, Err, "unmount volume failed, could not unmount volume at %serror %s(%lld)",
            path.c_str(), STRERROR(err), static_cast<ll>(err));
    }
    TRACE(JniCommon, Debug, " -- Exit JNI unmountVolume -- %s", vol.c_str());
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_createVolLink(
    JNIEnv* env, jobject, jlong client, jstring volume, jstring linkPath, jboolean writeable,
    jboolean hidden, jobject userInfo) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars vol(env, volume);
    if (vol.c_str() == nullptr) {
      TRACE(JniCommon, Err, "createVolLink failed, could not extract volume name");
      return -1;
    }
    jni::ScopedUtfChars link(env, linkPath);
    if (link.c_str() == nullptr) {
      TRACE(JniCommon, Err, "createVolLink failed for volume %s, could not extract volLink",
            vol.c_str());
      return -1;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI createVolLink -- volume %s, volLink %s", vol.c_str(),
          link.c_str());
    if (std::strchr(link.c_str(), '/') == nullptr) {
      TRACE(JniCommon, Err, "createVolLink failed for volume %s, Invalid path", link.c_str());
      return -1;
    }
    if (client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    FidMsg parent;
    int err = LookupParent(c, link.c_str(), &parent, nullptr);
    if (err != 0) {
      TRACE(JniCommon, Debug, "createVolLink: LookupFid failed for %s, error = %lld", link.c_str(),
            static_cast<ll>(err));
      return err;
    }
    err = c->createVolLink(vol.c_str(), &parent, LastComponent(link.c_str()), writeable == JNI_TRUE,
                           hidden == JNI_TRUE);
    if (err != 0) {
      TRACE(JniCommon, Err, "createVolLink failed for link %s, error %s(%lld)", link.c_str(),
            STRERROR(err), static_cast<ll>(err));
    }
    TRACE(JniCommon, Debug, " -- Exit JNI createVolLink  -- volume %s ", vol.c_str());
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_deleteVolLink(JNIEnv* env, jobject,
                                                                     jlong client, jstring linkPath,
                                                                     jobject userInfo) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars link(env, linkPath);
    if (link.c_str() == nullptr) {
      TRACE(JniCommon, Err, "deleteVolLink failed, could not extract volume name");
      return -1;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI deleteVolLink -- volLink %s", link.c_str());
    if (std::strchr(link.c_str(), '/') == nullptr || client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    FidMsg parent;
    int err = LookupParent(c, link.c_str(), &parent, nullptr);
    if (err != 0) {
      TRACE(JniCommon, Debug, "deleteLink: LookupFid failed for %s, error = %lld", link.c_str(),
            static_cast<ll>(err));
      return -1;
    }
    err = c->deleteVolLink(&parent, LastComponent(link.c_str()));
    if (err != 0) {
      TRACE(JniCommon, Err, "deleteVolLink failed for volumeLink %s, error %lld", link.c_str(),
            static_cast<ll>(err));
    }
    TRACE(JniCommon, Debug, " -- Exit JNI deleteVolLink  -- volLink %s", link.c_str());
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_createSnapshot(
    JNIEnv* env, jobject, jlong client, jstring volume, jint volId, jint rootCid, jstring snapshot,
    jboolean mirrorSnapshot, jstring user, jobject userInfo) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars snap(env, snapshot);
    if (snap.c_str() == nullptr) {
      TRACE(JniCommon, Err, "create snapshot failed, could not get snapshot name");
      return -1;
    }
    jni::ScopedUtfChars vol(env, volume);
    if (vol.c_str() == nullptr) {
      TRACE(JniCommon, Err, "create snapshot failed, could not get volume name");
      return -1;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI createSnapshot -- volume %s, snapshot %s", vol.c_str(),
          snap.c_str());
    if (client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    jni::ScopedUtfChars userName(env, user);
    int err = c->createSnapshot(vol.c_str(), volId, rootCid, snap.c_str(),
                                mirrorSnapshot == JNI_TRUE, userName.c_str());
    if (err != 0) {
      TRACE(JniCommon, Err, "create snapshot failed for snapshot %s error %s(%lld)", snap.c_str(),
            STRERROR(err), static_cast<ll>(err));
    }
    TRACE(JniCommon, Debug, " -- Exit JNI createSnapshot -- ");
    return err;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
