// The natives that make and remove directories and files by path or by
// the fid of their parent directory.
#include <jni.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/namespace_steps.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

ull U(uint32_t v) { return static_cast<ull>(v); }

// The path of mkdirs without its trailing '/' characters (the first
// character stays), split at its last '/': 0, ENAMETOOLONG for a path that
// passes the walk's limit, EINVAL for one without a '/'.
int MkdirsTarget(const char* path, SplitPath* split) {
  size_t len = std::strlen(path);
  if (len >= FenClient::kMaxPathLen) return ENAMETOOLONG;
  while (len > 1 && path[len - 1] == '/') len--;
  const char* slash = static_cast<const char*>(memrchr(path, '/', len));
  if (slash == nullptr) return EINVAL;
  const size_t parentLen = slash == path ? 1 : static_cast<size_t>(slash - path);
  split->parent.assign(path, parentLen);
  split->name.assign(slash + 1, static_cast<size_t>(path + len - slash - 1));
  return 0;
}

jint Mkdirs(JNIEnv* env, jlong handle, jstring jpath, jint mask, jint mode, bool compress,
            jlong chunkSize, jobject errorValue, bool needFid, bool createParent,
            jobject userInfo) {
  StringArg path(env, jpath);
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  FidMsg fid;
  SplitPath split;
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "mkdirs failed, could not get name");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI mkdirs -- %s", path.c_str());
    if (path.empty() || client == nullptr) {
      TRACE(JniCommon, Err, "mkdirs failed, invalid path, path name length of 0");
      err = EINVAL;
    } else if ((err = MkdirsTarget(path.c_str(), &split)) != 0) {
      TRACE(JniCommon, Err, "mkdirs failed for %s, error %lld", path.c_str(), static_cast<ll>(err));
    } else {
      err = SetThreadUser(env, client, userInfo);
    }
  }
  for (bool retried = false; err == 0;) {
    std::free(trail);
    trail = nullptr;
    const char* name = split.name.empty() ? nullptr : split.name.c_str();
    err = Positive(client->TraverseAndCreateDirs(split.parent.c_str(), name, &trail, mask, mode,
                                                 &fid, compress, static_cast<uint64_t>(chunkSize),
                                                 createParent, nullptr));
    if (err == 0) {
      TRACE(JniCommon, Debug,
            "mkdirs created %s, compress = %s, mask = %o mode = %o, Fid = %llu.%llu.%llu, "
            "chunkSize = %llu",
            path.c_str(), TrueFalse(compress), mask, mode, U(fid.cid()), U(fid.cinum()),
            U(fid.uniq()), static_cast<ull>(chunkSize));
      break;
    }
    if (Stale(err) && !retried) {
      retried = true;
      client->DeletePathFromCache(split.parent.c_str());
      err = 0;
      continue;
    }
    if (err == kOtherClusterError) {
      TRACE(JniCommon, Debug, "mkdirs failed for %s, error %lld", path.c_str(),
            static_cast<ll>(err));
      if (name != nullptr) ExtendTrail(&trail, name);
    } else {
      TRACE(JniCommon, Err, "mkdirs failed for %s, error %lld", path.c_str(), static_cast<ll>(err));
    }
    break;
  }
  TRACE(JniCommon, Debug, " -- Exit JNI mkdirs -- %s", path.c_str());
  FillErrorAndTrailPath(env, err, errorValue, trail, needFid ? &fid : nullptr);
  return err;
}

jstring MkdirsFid(JNIEnv* env, jlong handle, jstring jpfid, jstring jdir, jint mask, jint mode,
                  bool compress, jlong chunkSize, jobject errorValue, jobject userInfo) {
  StringArg pfid(env, jpfid);
  if (pfid.unreadable()) {
    TRACE(JniCommon, Err, "mkdirsFid failed, could not extract parent fid");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  StringArg dir(env, jdir);
  if (dir.unreadable()) {
    TRACE(JniCommon, Err, "mkdirsFid failed, could not extract dirname");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  FenClient* client = ClientOf(handle);
  int err = 0;
  FidMsg last;
  if (pfid.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "mkdirsFid failed, invalid fid, FID name length of 0");
    err = EINVAL;
  } else if (dir.empty()) {
    TRACE(JniCommon, Err, "mkdirsFid failed, invalid directory, directory name length of 0");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI mkdirsFid -- parent fid = %s, dir = %s", pfid.c_str(),
          dir.c_str());
    FidMsg parent;
    err = SetThreadUser(env, client, userInfo);
    if (err == 0) err = createFidFromStr(pfid.c_str(), &parent);
    if (err == 0) {
      err = MakeDirsUnder(client, parent, dir.c_str(), mask, mode, compress,
                          static_cast<uint64_t>(chunkSize), &last);
      if (err == EEXIST) err = 0;  // the last directory was there already
    }
  }
  jstring out = nullptr;
  err = Positive(err);
  if (err == 0) {
    out = env->NewStringUTF(FidText(last).c_str());
  } else {
    if (err == kOtherClusterError) {
      TRACE(JniCommon, Debug, "mkdirsFid failed for fid %s, dir %s, error %lld", pfid.c_str(),
            dir.c_str(), static_cast<ll>(err));
    } else {
      TRACE(JniCommon, Err, "mkdirsFid failed for fid %s, dir %s, error %lld", pfid.c_str(),
            dir.c_str(), static_cast<ll>(err));
    }
    FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  }
  TRACE(JniCommon, Debug, "-- Exit JNI mkdirsFid -- parent fid %s, dir %s, err %lld", pfid.c_str(),
        dir.c_str(), static_cast<ll>(err));
  return out;
}

// Removes what `name` of `parentFid` is: 0 or the error.
int RemoveEntry(FenClient* client, const char* path, const FidMsg& parentFid, const char* name,
                const FenClntFileAttr& attr, bool recursive, bool batched) {
  if (attr.fileType != FTDirectory) {
    TRACE(JniCommon, Debug, "remove: File %s", path);
    return Positive(client->Unlink(&parentFid, name));
  }
  if (!recursive) {
    TRACE(JniCommon, Debug, "remove: Dir %s, doing non-recursive rmdir", path);
    return Positive(client->Rmdir(&parentFid, name));
  }
  if (!batched) {
    TRACE(JniCommon, Debug, "remove: Dir %s, doing recursive rmdir", path);
    return Positive(client->Rmdirs(&parentFid, name));
  }
  TRACE(JniCommon, Debug, "remove: Dir %s, doing recursive batched rmdir", path);
  return Positive(client->RmdirsBatched(&parentFid, name));
}

jint Remove(JNIEnv* env, jlong handle, jstring jpath, bool recursive, bool batched,
            jobject errorValue, jobject userInfo) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "remove failed, could not get path name");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return -1;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI remove -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  const char* p = path.c_str();
  SplitPath split;
  int err = 0;
  char* trail = nullptr;
  FidMsg fid;
  if (path.empty() || client == nullptr || !SplitAtLastSlash(p, &split)) {
    TRACE(JniCommon, Err, "remove failed, invalid path, path name length of 0");
    err = EINVAL;
  } else {
    err = SetThreadUser(env, client, userInfo);
  }
  const char* lastSlash = err == 0 ? p + split.parent.size() : nullptr;
  const char* name = err == 0 ? lastSlash + 1 : nullptr;
  for (bool retried = false; err == 0;) {
    std::free(trail);
    trail = nullptr;
    FidMsg parentFid;
    err = Positive(client->LookupFid(p, lastSlash, &trail, &parentFid, false, nullptr, nullptr));
    if (err != 0) {
      TRACE(JniCommon, Debug, "remove: File %s, LookupFid rpc error = %lld", p,
            static_cast<ll>(err));
      if (err == kOtherClusterError) ExtendTrail(&trail, name);
      break;
    }
    FenClntFileAttr attr;
    fid = FidMsg();
    err = Positive(client->LookupFid(name, nullptr, nullptr, &fid, false, &parentFid, &attr));
    if (err != 0) {
      if (Stale(err) && !retried) {
        retried = true;
        client->DeletePathFromCache(p);
        client->DeletePathFromCache(split.parent.c_str());
        err = 0;
        continue;
      }
      TRACE(JniCommon, Debug, "remove: File %s, LookupFid rpc error = %s(%lld)", p, STRERROR(err),
            static_cast<ll>(err));
      break;
    }
    if (attr.valid == 0) {
      err = Positive(client->GetAttr(&fid, &attr, nullptr));
      if (Stale(err) && !retried) {
        retried = true;
        client->DeletePathFromCache(p);
        err = 0;
        continue;
      }
      if (err != 0) {
        TRACE(JniCommon, Err, "remove failed for file %s, Getattr rpc error, %s(%lld)", p,
              STRERROR(err), static_cast<ll>(err));
        break;
      }
    }
    err = RemoveEntry(client, p, parentFid, name, attr, recursive, batched);
    if (Stale(err) && fid.cid() != 0) {
      FenClntFileAttr gone;
      FidMsg target = fid;
      if (Positive(client->DoGetAttr(&target, &gone, nullptr)) == ESTALE) {
        TRACE(JniCommon, Debug,
              "remove: The unlink/rmdir RPC returned %i but the target FID %llu.%llu.%llu does "
              "not exist, considering the unlink/rmdir as successful",
              err, U(fid.cid()), U(fid.cinum()), U(fid.uniq()));
        err = 0;
      }
    }
    if (err == 0) {
      PurgePaths(client, p);
    } else {
      TRACE(JniCommon, Err, "remove: File %s, rpc error, %s(%lld)", p, STRERROR(err),
            static_cast<ll>(err));
    }
    if (fid.cid() != 0) client->InvalidateInode(fid, false);
    break;
  }
  TRACE(JniCommon, Debug, " -- Exit JNI remove -- %s", p);
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return err;
}

jint RemoveFid(JNIEnv* env, jlong handle, jstring jpfid, jstring jdir, jobject errorValue,
               jobject userInfo) {
  StringArg pfid(env, jpfid);
  StringArg dir(env, jdir);
  FenClient* client = ClientOf(handle);
  int err = 0;
  if (pfid.unreadable()) {
    TRACE(JniCommon, Err, "removeFid failed, could not extract parent fid");
    err = EINVAL;
  } else if (pfid.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "removeFid failed, invalid parent fid, FID name length of 0");
    err = EINVAL;
  } else if (dir.unreadable()) {
    TRACE(JniCommon, Err, "removeFid failed, could not extract dirname");
    err = EINVAL;
  } else if (jdir != nullptr && dir.empty()) {
    TRACE(JniCommon, Err, "removeFid failed, invalid directory, directory name length of 0");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI removeFid -- parent fid = %s", pfid.c_str());
    FidMsg parent;
    err = Positive(SetThreadUser(env, client, userInfo));
    if (err == 0) err = createFidFromStr(pfid.c_str(), &parent);
    if (err == 0) err = Positive(client->Rmdirs(&parent, dir.get()));
    if (err == kOtherClusterError) {
      TRACE(JniCommon, Debug, "removeFid failed for %s, error %lld", pfid.c_str(),
            static_cast<ll>(err));
    } else if (err != 0) {
      TRACE(JniCommon, Err, "removeFid failed for %s, error %lld", pfid.c_str(),
            static_cast<ll>(err));
    }
  }
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  TRACE(JniCommon, Debug, "-- Exit JNI removeFid -- parent fid %s, err %lld", pfid.c_str(),
        static_cast<ll>(err));
  return err;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_mkdirs(JNIEnv* env, jobject, jlong client,
                                                              jstring path, jint mask, jint mode,
                                                              jboolean compress, jlong chunkSize,
                                                              jobject errorValue, jboolean needFid,
                                                              jboolean createParent,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&] {
    return Mkdirs(env, client, path, mask, mode, compress != 0, chunkSize, errorValue, needFid != 0,
                  createParent != 0, userInfo);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_mkdirsFid(
    JNIEnv* env, jobject, jlong client, jstring pfidname, jstring dirname, jint mask, jint mode,
    jboolean compress, jlong chunkSize, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jstring{nullptr}, [&] {
    return MkdirsFid(env, client, pfidname, dirname, mask, mode, compress != 0, chunkSize,
                     errorValue, userInfo);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_remove(JNIEnv* env, jobject, jlong client,
                                                              jstring path, jboolean recursive,
                                                              jboolean batched, jobject errorValue,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&] {
    return Remove(env, client, path, recursive != 0, batched != 0, errorValue, userInfo);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_removeFid(JNIEnv* env, jobject, jlong client,
                                                                 jstring pfidname, jstring dirname,
                                                                 jobject errorValue,
                                                                 jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&] {
    return RemoveFid(env, client, pfidname, dirname, errorValue, userInfo);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
