// The natives that rename, link, read links, list directories as status
// objects, turn a fid into its path and start a tiering operation.
#include <jni.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/file_status.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/support/hard_link.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr int kLinkBufferSize = 4096;

ull U(uint32_t v) { return static_cast<ull>(v); }

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// Where a rename puts its source: the directory and the name there, and
// the whole new path for the confirmation lookup.
struct RenameTarget {
  FidMsg dir;
  std::string name;
  std::string path;
};

// One attempt of rename: 0, or the error with `*renameErr` set when the
// rename request itself answered it (the walks' errors leave it 0).
int RenameOnce(FenClient* client, const char* src, const SplitPath& s, const char* dst,
               const SplitPath& d, char** trail, FidMsg* targetFid, RenameTarget* to,
               int* renameErr) {
  *renameErr = 0;
  FidMsg srcParent;
  const char* srcSlash = src + s.parent.size();
  int err = Positive(client->LookupFid(src, srcSlash, trail, &srcParent, false, nullptr, nullptr));
  if (err != 0) {
    TRACE(JniCommon, Debug, "rename: File %s, LookupFid rpc error = %lld", src,
          static_cast<ll>(err));
    if (err == kOtherClusterError) ExtendTrail(trail, s.name.c_str());
    return err;
  }
  FidMsg dstFid;
  FenClntFileAttr dstAttrs;
  if (LookupWithAttrs(client, dst, true, nullptr, &dstFid, &dstAttrs) == 0 &&
      dstAttrs.fileType == FTDirectory) {
    to->dir = dstFid;
    to->name = s.name;
    to->path = std::string(dst) + "/" + s.name;
  } else {
    const char* dstSlash = dst + d.parent.size();
    err = Positive(client->LookupFid(dst, dstSlash, trail, &to->dir, false, nullptr, nullptr));
    if (err != 0) {
      if (err == kOtherClusterError) {
        TRACE(JniCommon, Debug, "rename: File %s, LookupFid rpc error = %lld", dst,
              static_cast<ll>(err));
      } else {
        TRACE(JniCommon, Err, "rename: File %s, LookupFid rpc error = %lld", dst,
              static_cast<ll>(err));
      }
      return err;
    }
    to->name = d.name;
    to->path = dst;
  }
  client->LookupFid(src, nullptr, nullptr, targetFid, false, nullptr, nullptr);
  TRACE(JniCommon, Debug,
        "rename: src %s, dst %s, srcParnetFid %llu.%llu.%llu, dstParentFid %llu.%llu.%llu, "
        "targetFid %llu.%llu.%llu",
        src, dst, U(srcParent.cid()), U(srcParent.cinum()), U(srcParent.uniq()), U(to->dir.cid()),
        U(to->dir.cinum()), U(to->dir.uniq()), U(targetFid->cid()), U(targetFid->cinum()),
        U(targetFid->uniq()));
  err = Positive(client->Rename(&srcParent, &to->dir, s.name.c_str(), to->name.c_str()));
  *renameErr = err;
  if (err == 0) PurgePaths(client, src, dst);
  return err;
}

jint Rename(JNIEnv* env, jlong handle, jstring jsrc, jstring jdst, jobject errorValue,
            jobject userInfo) {
  StringArg src(env, jsrc);
  StringArg dst(env, jdst);
  if (src.unreadable() || dst.unreadable()) {
    TRACE(JniCommon, Err, "rename failed, could not get name");
    FillErrorAndTrailPath(env, -1, errorValue, nullptr, nullptr);
    return -1;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI rename -- %s <-> %s", src.c_str(), dst.c_str());
  FenClient* client = ClientOf(handle);
  SplitPath s;
  SplitPath d;
  int err = 0;
  if (src.empty() || client == nullptr || !SplitAtLastSlash(src.c_str(), &s)) {
    TRACE(JniCommon, Err, "rename failed, invalid source, NULL source path name");
    err = EINVAL;
  } else if (dst.empty() || !SplitAtLastSlash(dst.c_str(), &d)) {
    TRACE(JniCommon, Err, "rename failed, invalid destination, NULL destination path name");
    err = EINVAL;
  } else {
    err = SetThreadUser(env, client, userInfo);
  }
  char* trail = nullptr;
  int firstStale = 0;
  FidMsg target;
  RenameTarget to;
  for (int attempt = 0; err == 0 && attempt < 2; attempt++) {
    std::free(trail);
    trail = nullptr;
    int renameErr = 0;
    err = RenameOnce(client, src.c_str(), s, dst.c_str(), d, &trail, &target, &to, &renameErr);
    if (err == 0 || renameErr == 0) break;
    if (Stale(renameErr) && attempt == 0) {
      firstStale = renameErr;
      client->DeletePathFromCache(src.c_str());
      err = 0;
      continue;
    }
    TRACE(JniCommon, Debug, "rename: file %s, errno %lld", src.c_str(), static_cast<ll>(err));
  }
  if (err != 0 && firstStale != 0 && target.cid() != 0) {
    // The first request may have renamed the file and lost its answer.
    PurgePaths(client, src.c_str(), to.path.c_str());
    FidMsg now;
    if (client->LookupFid(to.path.c_str(), nullptr, nullptr, &now, true, nullptr, nullptr) == 0 &&
        SameFid(now, target)) {
      TRACE(JniCommon, Debug,
            "rename: The rename RPC returned error code %i but the target FID %llu.%llu.%llu "
            "resolves to the destination path, rename was successful",
            firstStale, U(target.cid()), U(target.cinum()), U(target.uniq()));
      err = 0;
    }
  }
  TRACE(JniCommon, Debug, " -- Exit JNI rename -- ");
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return err;
}

void CreateSymlink(JNIEnv* env, jlong handle, jstring jtarget, jstring jlink, bool createParent,
                   jint mask, jint mode, jlong chunkSize, jobject errorValue, jobject userInfo) {
  StringArg target(env, jtarget);
  StringArg link(env, jlink);
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  SplitPath split;
  if (target.unreadable() || jtarget == nullptr) {
    TRACE(JniCommon, Err, "Open failed, Could not get target name");
    err = EINVAL;
  } else if (link.unreadable()) {
    TRACE(JniCommon, Err,
          "Open failed, Could not get the character represention of the symlink name from Java");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI CreateSymlink -- %s -> %s", link.c_str(),
          target.c_str());
    if (link.empty() || client == nullptr || !SplitAtLastSlash(link.c_str(), &split)) {
      TRACE(JniCommon, Err, "createsymlink failed, invalid path, path name length of 0");
      err = EINVAL;
    } else {
      err = SetThreadUser(env, client, userInfo);
      TRACE(JniCommon, Debug, "start = %s, end = %s", link.c_str(),
            link.c_str() + split.parent.size());
    }
  }
  for (bool retried = false; err == 0;) {
    TRACE(JniCommon, Debug, "parent = %s, end = %s", split.parent.c_str(), split.name.c_str());
    FidMsg parentFid;
    std::free(trail);
    trail = nullptr;
    err = Positive(client->TraverseAndCreateDirs(split.parent.c_str(), nullptr, &trail, mask, mode,
                                                 &parentFid, true, static_cast<uint64_t>(chunkSize),
                                                 createParent, nullptr));
    if (err != 0) {
      if (err == kOtherClusterError) {
        TRACE(JniCommon, Debug, "createsymlink: File %s, TraverseAndCreateDirs rpc error = %lld",
              link.c_str(), static_cast<ll>(err));
        ExtendTrail(&trail, split.name.c_str());
      } else {
        TRACE(JniCommon, Err, "createsymlink: File %s, TraverseAndCreateDirs rpc error = %lld",
              link.c_str(), static_cast<ll>(err));
      }
      break;
    }
    err = Positive(
        client->createSymlink(&parentFid, target.c_str(), split.name.c_str(), nullptr, nullptr));
    if (Stale(err) && !retried) {
      retried = true;
      client->DeletePathFromCache(link.c_str());
      continue;
    }
    if (err != 0) {
      TRACE(JniCommon, Err, "createsymlink failed for file %s, rpc error %s(%lld)", link.c_str(),
            STRERROR(err), static_cast<ll>(err));
    }
    break;
  }
  TRACE(JniCommon, Debug, " -- Exit JNI CreateSymlink -- ");
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
}

void CreateHardlink(JNIEnv* env, jlong handle, jstring jsrc, jstring jdst, jobject errorValue,
                    jobject userInfo) {
  StringArg src(env, jsrc);
  StringArg dst(env, jdst);
  if (src.unreadable() || dst.unreadable()) {
    TRACE(JniCommon, Err, "link failed, could not get name");
    FillErrorAndTrailPath(env, -1, errorValue, nullptr, nullptr);
    return;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI link -- %s <-> %s", src.c_str(), dst.c_str());
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  if (src.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "link failed, invalid source, NULL source path name");
    err = EINVAL;
  } else if (dst.empty()) {
    TRACE(JniCommon, Err, "link failed, invalid destination, NULL destination path name");
    err = EINVAL;
  } else if ((err = SetThreadUser(env, client, userInfo)) == 0) {
    err = LinkPaths(client, src.c_str(), dst.c_str(), &trail);
  }
  TRACE(JniCommon, Debug, " -- Exit JNI link -- ");
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
}

jstring Readlink(JNIEnv* env, jlong handle, jstring jpath, jobject errorValue) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "readlink failed, could not get path name");
    return nullptr;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI readlink -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  jstring out = nullptr;
  if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "readlink failed, invalid path, path name length of 0");
    err = EINVAL;
  }
  for (bool retried = false; err == 0;) {
    FidMsg fid;
    std::free(trail);
    trail = nullptr;
    err = Positive(client->LookupFid(path.c_str(), nullptr, &trail, &fid, false, nullptr, nullptr));
    if (err != 0) {
      TRACE(JniCommon, Debug,
            "readlink: Received LookupFid rpc error for file %s, error = %s(%lld)", path.c_str(),
            STRERROR(err), static_cast<ll>(err));
      break;
    }
    char buf[kLinkBufferSize + 1] = {};
    err = Positive(client->Readlink(&fid, buf, kLinkBufferSize));
    if (err == 0) {
      out = env->NewStringUTF(buf);
      break;
    }
    if (Stale(err) && !retried) {
      retried = true;
      client->DeletePathFromCache(path.c_str());
      err = 0;
      continue;
    }
    TRACE(JniCommon, Err, "readlink failed for file %s, rpc error %s(%lld)", path.c_str(),
          STRERROR(err), static_cast<ll>(err));
    break;
  }
  TRACE(JniCommon, Debug, " -- Exit JNI readlink -- ");
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return out;
}

// The entries of a listing, freed with it.
struct Entries {
  ~Entries() {
    for (FenClntFileAttr* e : list) delete e;
  }
  std::vector<FenClntFileAttr*> list;
};

// The status objects of a listing, one per entry. Each entry's local
// references are dropped before the next, so a listing of any length holds
// only the array.
jobjectArray StatusArray(JNIEnv* env, FenClient* client, const char* path,
                         const std::vector<FenClntFileAttr*>& entries, bool needSlashTyrn,
                         const char* authority) {
  jclass cls = JniFileStatusClass();
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(entries.size()), cls, nullptr);
  if (array == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "readdirplus failed, could not create new object array for dir %s", path);
    return nullptr;
  }
  const size_t len = std::strlen(path);
  const bool slash = len == 0 || path[len - 1] == '/';
  for (size_t i = 0; i < entries.size(); i++) {
    const FenClntFileAttr& e = *entries[i];
    // The whole name: entry names are never cut.
    const std::string full = std::string(path) + (slash ? "" : "/") + e.name;
    jni::ScopedLocalRef<jstring> name(env, env->NewStringUTF(full.c_str()));
    if (name.get() == nullptr) {
      env->ExceptionClear();
      TRACE(JniCommon, Err, "readdirplus failed, could not create JNIFileStatus object for %s",
            full.c_str());
      continue;
    }
    TRACE(JniCommon, Debug, "readdirplus: name = %s, type = %lld, Creating JNIFileStatus obj",
          full.c_str(), static_cast<ll>(e.fileType));
    jstring target = nullptr;
    if (e.fileType == FTSymlink) {
      FidMsg fid;
      int err = client->LookupFid(full.c_str(), nullptr, nullptr, &fid, false, nullptr, nullptr);
      if (err == 0) {
        target = addSympath(env, client, fid);
      } else {
        TRACE(JniCommon, Debug, "readdirplus: LookupFid rpc failed for dir %s, error = %lld",
              full.c_str(), static_cast<ll>(err));
      }
    }
    jni::ScopedLocalRef<jstring> link(env, target);
    jni::ScopedLocalRef<jobject> status(
        env, createJNIFileStatus(env, client, name.get(), e, cls, link.get(), needSlashTyrn,
                                 full.c_str(), authority));
    if (status.get() == nullptr) {
      env->ExceptionClear();
      TRACE(JniCommon, Err, "readdirplus failed, could not create JNIFileStatus object for %s",
            full.c_str());
      continue;
    }
    env->SetObjectArrayElement(array, static_cast<jsize>(i), status.get());
  }
  return array;
}

jobjectArray Readdirplus(JNIEnv* env, jlong handle, jstring jpath, bool showVols,
                         bool needSlashTyrn, bool showHidden, jstring jauthority,
                         jobject errorValue, jobject userInfo) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "readdirplus failed: Could not get name");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI readdirplus -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  const char* p = path.c_str();
  int err = 0;
  char* trail = nullptr;
  Entries entries;
  if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "readdirplus failed, invalid path, path name length of 0");
    err = EINVAL;
  } else {
    err = SetThreadUser(env, client, userInfo);
  }
  FidMsg dir;
  const bool byFid = err == 0 && getFidFromName(p, std::strlen(p), &dir) == 1;
  for (bool retried = false; err == 0;) {
    if (!byFid) {
      std::free(trail);
      trail = nullptr;
      err = Positive(client->LookupFid(p, nullptr, &trail, &dir, true, nullptr, nullptr));
      if (err != 0) {
        TRACE(JniCommon, Debug, "readdirplus: LookupFid rpc failed for dir %s, error = %lld", p,
              static_cast<ll>(err));
        break;
      }
    }
    err = Positive(client->Readdir(&dir, p, &entries.list, showVols, showHidden, true, true));
    if (Stale(err) && !retried) {
      retried = true;
      for (FenClntFileAttr* e : entries.list) delete e;
      entries.list.clear();
      client->DeletePathFromCache(p);
      err = 0;
      continue;
    }
    if (err != 0) {
      TRACE(JniCommon, Err, "readdirplus failed for dir %s, error = %s(%lld)", p, STRERROR(err),
            static_cast<ll>(err));
    }
    break;
  }
  jobjectArray out = nullptr;
  if (err == 0) {
    StringArg authority(env, jauthority);
    out = StatusArray(env, client, p, entries.list, needSlashTyrn, authority.get());
  }
  TRACE(JniCommon, Debug, " -- Exit JNI readdirplus -- %s", p);
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return out;
}

enum class PathOf { Own, Parent, Refused };

PathOf ChoosePath(const FenClntFileAttr& a) {
  switch (a.fileType) {
    case FTDirectory:
    case FTFidmap:
    case FTDevice:
    case FTOverflow:
      return PathOf::Own;
    case FTRegular:
      if (a.filesubType == FSTInval) return PathOf::Own;
      if (a.filesubType == FSTRegBucket || a.filesubType == FSTRegSpill ||
          a.filesubType == FSTRegSortedBucket) {
        return PathOf::Parent;
      }
      return PathOf::Refused;
    case FTKvstore:
      if (a.filesubType == FSTKvTable) return PathOf::Own;
      if (a.filesubType >= FSTKvTabletMap && a.filesubType <= FSTKvSpillMap) {
        return PathOf::Parent;
      }
      return PathOf::Refused;
    case FTFilelet:
      return PathOf::Parent;
    default:
      return PathOf::Refused;
  }
}

jstring GetPathFromFid(JNIEnv* env, jlong handle, jstring juser, jint cid, jint cinum, jint uniq,
                       jobject userInfo) {
  TRACE(JniCommon, Debug, " -- Enter JNI getPathFromFid -- %lld.%lld.%lld", static_cast<ll>(cid),
        static_cast<ll>(cinum), static_cast<ll>(uniq));
  FenClient* client = ClientOf(handle);
  if (client == nullptr || SetThreadUser(env, client, userInfo) != 0) return nullptr;
  StringArg user(env, juser);
  if (user.unreadable()) return nullptr;
  FidMsg fid;
  fid.set_cid(static_cast<uint32_t>(cid));
  fid.set_cinum(static_cast<uint32_t>(cinum));
  fid.set_uniq(static_cast<uint32_t>(uniq));
  FenClntFileAttr attr;
  FidMsg asked = fid;
  if (int err = Positive(client->GetAttr(&asked, &attr, user.get())); err != 0) {
    TRACE(JniCommon, Err, "getAttr failed for fid:%llu.%llu.%llu, rpc error:%s", U(fid.cid()),
          U(fid.cinum()), U(fid.uniq()), STRERROR(err));
    return nullptr;
  }
  FidMsg of = fid;
  switch (ChoosePath(attr)) {
    case PathOf::Own:
      break;
    case PathOf::Parent:
      of = attr.parentFid;
      if (of.cid() == static_cast<uint32_t>(-1)) of.set_cid(fid.cid());
      break;
    case PathOf::Refused:
      TRACE(JniCommon, Err,
            "getPathFromFid failed for fid: %llu.%llu.%llu, Unsupported fileType %lld ,filesubType "
            "%lld",
            U(fid.cid()), U(fid.cinum()), U(fid.uniq()), static_cast<ll>(attr.fileType),
            static_cast<ll>(attr.filesubType));
      return nullptr;
  }
  char* path = client->GetMountPath(&of, user.get());
  TRACE(JniCommon, Debug, " -- Exit JNI getPathFromFid -- %lld.%lld.%lld", static_cast<ll>(cid),
        static_cast<ll>(cinum), static_cast<ll>(uniq));
  jstring out = path != nullptr ? env->NewStringUTF(path) : nullptr;
  std::free(path);
  return out;
}

jint TierOp(JNIEnv* env, jlong handle, jint op, jstring jpath, bool verbose, jobject errorValue,
            jobject userInfo) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "tierOp %d failed, could not get name", op);
    return -1;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI tierOp -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  int err = 0;
  int result = 0;
  if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "tierOp failed, invalid path, path name length of 0");
    err = EINVAL;
  } else if ((err = SetThreadUser(env, client, userInfo)) == 0) {
    result = client->TierOp(path.c_str(), op, verbose);
  }
  TRACE(JniCommon, Debug, " -- Exit JNI tierOp -- %s", path.c_str());
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  return result;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_rename(JNIEnv* env, jobject, jlong client,
                                                              jstring src, jstring dst,
                                                              jobject errorValue,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL},
                      [&] { return Rename(env, client, src, dst, errorValue, userInfo); });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_createSymlink(
    JNIEnv* env, jobject, jlong client, jstring target, jstring src, jboolean createParent,
    jint mask, jint mode, jlong chunkSize, jobject errorValue, jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    CreateSymlink(env, client, target, src, createParent != 0, mask, mode, chunkSize, errorValue,
                  userInfo);
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_createHardlink(JNIEnv* env, jobject,
                                                                      jlong client, jstring src,
                                                                      jstring dst,
                                                                      jobject errorValue,
                                                                      jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    CreateHardlink(env, client, src, dst, errorValue, userInfo);
    return 0;
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_readlink(JNIEnv* env, jobject,
                                                                   jlong client, jstring path,
                                                                   jobject errorValue) {
  return jni::Guarded(env, jstring{nullptr},
                      [&] { return Readlink(env, client, path, errorValue); });
}

JNIEXPORT jobjectArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_readdirplus(
    JNIEnv* env, jobject, jlong client, jstring path, jboolean showVols, jboolean needSlashTyrn,
    jboolean showHidden, jstring authority, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jobjectArray{nullptr}, [&] {
    return Readdirplus(env, client, path, showVols != 0, needSlashTyrn != 0, showHidden != 0,
                       authority, errorValue, userInfo);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_getPathFromFid(JNIEnv* env, jobject,
                                                                         jlong client, jstring user,
                                                                         jint pCid, jint pCinum,
                                                                         jint pUniq,
                                                                         jobject userInfo) {
  return jni::Guarded(env, jstring{nullptr}, [&] {
    return GetPathFromFid(env, client, user, pCid, pCinum, pUniq, userInfo);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_tierOp(JNIEnv* env, jobject, jlong client,
                                                              jint op, jstring path,
                                                              jboolean verbose, jobject errorValue,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{0}, [&] {
    return TierOp(env, client, op, path, verbose != 0, errorValue, userInfo);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
