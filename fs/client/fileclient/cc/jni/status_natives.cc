// The natives that tell Java what a file is and change its attributes:
// getattr, setattr and getAttrs.
#include <jni.h>

#include <cerrno>
#include <cstdlib>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/file_status.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

// setattr's own mask bits: the path is a fid text (never sent), and the
// audit flag is to be set.
constexpr int kNameIsFidBit = 0x400;

jobject GetAttr(JNIEnv* env, jlong handle, jstring jpath, bool needSlashTyrn, jstring jauthority,
                jobject errorValue, jobject userInfo) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "getattr failed, could not get name");
    return nullptr;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI getattr -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  FidMsg fid;
  FenClntFileAttr attr;
  jstring link = nullptr;
  if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "getattr failed, invalid path, path name length of 0");
    err = EINVAL;
  } else if ((err = SetThreadUser(env, client, userInfo)) == 0) {
    for (bool retried = false;;) {
      attr = FenClntFileAttr();
      std::free(trail);
      trail = nullptr;
      err = Positive(
          client->LookupFid(path.c_str(), nullptr, &trail, &fid, false, nullptr, &attr, nullptr));
      if (err != 0) {
        TRACE(JniCommon, Debug, "getattr: File %s, LookupFid rpc error = %lld", path.c_str(),
              static_cast<ll>(err));
        break;
      }
      if (attr.valid == 0) err = Positive(client->GetAttr(&fid, &attr, nullptr));
      if (Stale(err) && !retried) {
        retried = true;
        client->DeletePathFromCache(path.c_str());
        continue;
      }
      if (err != 0) {
        TRACE(JniCommon, Err, "getattr failed for file %s, rpc error %s(%lld)", path.c_str(),
              STRERROR(err), static_cast<ll>(err));
      }
      break;
    }
    if (err == 0 && attr.fileType == FTSymlink) link = addSympath(env, client, fid);
  }
  jni::ScopedLocalRef<jstring> target(env, link);
  TRACE(JniCommon, Debug, " -- Exit JNI getattr -- %s", path.c_str());
  if (err != 0) {
    FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
    return nullptr;
  }
  std::free(trail);
  StringArg authority(env, jauthority);
  attr.fid = fid;
  return createJNIFileStatus(env, client, jpath, attr, JniFileStatusClass(), target.get(),
                             needSlashTyrn, path.c_str(), authority.get());
}

struct SetAttrArgs {
  int mask;
  jstring user;
  jstring group;
  jlong mtime;
  jlong atime;
  jint mode;
  jshort replication;
  bool canCompress;
  jstring compressionName;
  jlong chunkSize;
  bool wireSecurityEnabled;
  bool audit;
};

// The request record of setattr: 0, or the error that ends the call.
int BuildSetAttrRecord(JNIEnv* env, const SetAttrArgs& a, int mask, FenClntFileAttr* rec) {
  uint32_t uid = static_cast<uint32_t>(-1);
  uint32_t gid = static_cast<uint32_t>(-1);
  if (a.user != nullptr) {
    if (int err = GetUid(env, a.user, &uid); err != 0) return err;
  }
  if (a.group != nullptr) {
    if (int err = GetGid(env, a.group, &gid); err != 0) return err;
  }
  uint8_t compressor = 0;
  if (a.compressionName != nullptr && GetCompressionId(env, a.compressionName, &compressor) != 0) {
    return -1;
  }
  rec->uid = static_cast<int>(uid);
  rec->gid = static_cast<int>(gid);
  rec->compressorType = compressor;
  if ((mask & AuditBit) != 0) rec->audit = a.audit;
  rec->keytype = 0;
  rec->mtime = static_cast<uint64_t>(a.mtime);
  rec->atime = static_cast<uint64_t>(a.atime);
  rec->mode = a.mode;
  rec->canCompress = a.canCompress;
  rec->wireSecurityEnabled = a.wireSecurityEnabled;
  rec->chunkSize = static_cast<uint64_t>(a.chunkSize);
  rec->replication = a.replication;
  rec->mask = mask;
  return 0;
}

jint SetAttr(JNIEnv* env, jlong handle, jstring jpath, const SetAttrArgs& a, jobject errorValue,
             jobject userInfo) {
  const bool nameIsFid = (a.mask & kNameIsFidBit) != 0;
  const int mask = a.mask & ~kNameIsFidBit;
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "setattr failed, could not get name");
    return -1;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI setattr -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  FidMsg fid;
  FenClntFileAttr rec;
  if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "setattr failed, invalid path, path name length of 0");
    err = EINVAL;
  } else if ((err = SetThreadUser(env, client, userInfo)) != 0 ||
             (nameIsFid && (err = createFidFromStr(path.c_str(), &fid)) != 0) ||
             (err = BuildSetAttrRecord(env, a, mask, &rec)) != 0) {
    // err says why
  } else {
    TRACE(JniCommon, Debug, "setattr: File %s, mode %o", path.c_str(), a.mode);
    for (bool retried = false;;) {
      if (!nameIsFid) {
        std::free(trail);
        trail = nullptr;
        err = Positive(client->LookupFid(path.c_str(), nullptr, &trail, &fid, a.mode != -1, nullptr,
                                         nullptr, nullptr));
        if (err != 0) {
          TRACE(JniCommon, Debug, "setattr: File %s, LookupFid rpc error = %lld", path.c_str(),
                static_cast<ll>(err));
          break;
        }
      }
      FenClntFileAttr sent = rec;
      err = Positive(client->SetAttr(fid, &sent, true, nullptr, true));
      if (Stale(err) && !nameIsFid && !retried) {
        retried = true;
        client->DeletePathFromCache(path.c_str());
        continue;
      }
      if (err != 0) {
        TRACE(JniCommon, Err, "setattr failed for file %s, %s(%lld)", path.c_str(), STRERROR(err),
              static_cast<ll>(err));
      }
      break;
    }
  }
  TRACE(JniCommon, Debug, " -- Exit JNI setattr -- %s", path.c_str());
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return err;
}

jlong GetAttrs(JNIEnv* env, jlong file, jobject iattr) {
  Inode* inode = InodeOf(file);
  const std::string name = inode != nullptr ? inode->Name() : "(null)";
  TRACE(JniCommon, Debug, " -- Enter JNI inode getAttrs -- %s ", name.c_str());
  if (inode == nullptr) {
    TRACE(JniCommon, Err, "getAttrs: null inode");
    return -1;
  }
  if (iattr == nullptr) {
    TRACE(JniCommon, Err, "getAttrs: null attr for file %s", name.c_str());
    return -1;
  }
  const jlong size = GetInodeAttrFieldIDs(env, iattr, inode);
  TRACE(JniCommon, Debug, " -- Exit JNI inode getAttrs -- %s fileSize = %llu", name.c_str(),
        static_cast<ull>(size));
  return size;
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_com_tyrn_fs_jni_TyrnClient_getattr(
    JNIEnv* env, jobject, jlong client, jstring path, jboolean needSlashTyrn, jstring authority,
    jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jobject{nullptr}, [&] {
    return GetAttr(env, client, path, needSlashTyrn, authority, errorValue, userInfo);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_setattr(
    JNIEnv* env, jobject, jlong client, jstring path, jint mask, jstring user, jstring group,
    jlong mtime, jlong atime, jint mode, jshort replication, jboolean canCompress,
    jstring compressionName, jlong chunkSize, jboolean wireSecurityEnabled, jboolean audit,
    jobject errorValue, jobject userInfo) {
  const SetAttrArgs a{mask,
                      user,
                      group,
                      mtime,
                      atime,
                      mode,
                      replication,
                      canCompress != 0,
                      compressionName,
                      chunkSize,
                      wireSecurityEnabled != 0,
                      audit != 0};
  return jni::Guarded(env, jint{EINVAL},
                      [&] { return SetAttr(env, client, path, a, errorValue, userInfo); });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_getAttrs(JNIEnv* env, jobject, jlong,
                                                                 jlong file, jobject iattr) {
  return jni::Guarded(env, jlong{-1}, [&] { return GetAttrs(env, file, iattr); });
}

}  // extern "C"

}  // namespace tyrn::fs
