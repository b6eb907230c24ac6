// The natives that give Java a handle to a file: open by path, by parent
// fid and name, or by the file's own fid; create by path or under a parent
// fid. A handle is one reference on the file's inode, which Java gives back
// with closeFile.
#include <jni.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/namespace_steps.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

// Server addresses from Java: address << 32 | port each.
std::vector<uint64_t> Addresses(JNIEnv* env, jlongArray ips) {
  std::vector<uint64_t> out;
  if (ips == nullptr) return out;
  out.resize(static_cast<size_t>(env->GetArrayLength(ips)));
  env->GetLongArrayRegion(ips, 0, static_cast<jsize>(out.size()),
                          reinterpret_cast<jlong*>(out.data()));
  return out;
}

// The InodeAttributes object that hands `inode` to Java. When it cannot be
// made, the inode's reference is given back: no failure keeps one.
jobject Handed(JNIEnv* env, FenClient* client, Inode* inode) {
  if (inode == nullptr) return nullptr;
  jobject obj = createInodeAttr(env, InodeAttributesClass(), inode);
  if (obj == nullptr) client->Close(inode, false);
  return obj;
}

jobject Open(JNIEnv* env, jlong handle, jstring jpath, jobject errorValue, jobject userInfo) {
  StringArg path(env, jpath);
  FenClient* client = ClientOf(handle);
  int err = 0;
  char* trail = nullptr;
  Inode* inode = nullptr;
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "Open failed, could not get path name ");
    err = EINVAL;
  } else if (path.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "Open failed, invalid path, path name length of 0");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI Open -- %s", path.c_str());
    err = SetThreadUser(env, client, userInfo);
    if (err == 0) inode = client->Open(path.c_str(), &err, true, &trail);
    err = Positive(err);
    TRACE(JniCommon, Debug, "-- Exit JNI Open -- %s, inode %p, err %lld", path.c_str(),
          static_cast<void*>(inode), static_cast<ll>(err));
  }
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  return Handed(env, client, inode);
}

jobject OpenFid(JNIEnv* env, jlong handle, jstring jpfid, jstring jname, jlongArray ipsArr,
                jobject errorValue, jobject userInfo) {
  StringArg pfid(env, jpfid);
  if (pfid.unreadable()) {
    TRACE(JniCommon, Err, "openFid failed, could not extract parent fid");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  StringArg name(env, jname);
  if (name.unreadable()) {
    TRACE(JniCommon, Err, "openFid failed, could not extract filename");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  FenClient* client = ClientOf(handle);
  int err = 0;
  Inode* inode = nullptr;
  std::vector<uint64_t> ips;
  if (pfid.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "openFid failed, invalid fid, FID name length of 0");
    err = EINVAL;
  } else if (name.empty()) {
    TRACE(JniCommon, Err, "openFid failed, invalid file, file name length of 0");
    err = EINVAL;
  } else {
    ips = Addresses(env, ipsArr);
    TRACE(JniCommon, Debug, " -- Enter JNI openFid -- parent fid = %s, file = %s, numIPs = %lld",
          pfid.c_str(), name.c_str(), static_cast<ll>(ips.size()));
    FidMsg parent;
    err = SetThreadUser(env, client, userInfo);
    if (err == 0) err = createFidFromStr(pfid.c_str(), &parent);
    if (err == 0) {
      inode =
          client->OpenFid(&parent, name.c_str(), ips.data(), static_cast<int>(ips.size()), &err);
    }
    err = Positive(err);
  }
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  TRACE(JniCommon, Debug,
        "-- Exit JNI openFid -- parent fid %s, file %s, numIPs %lld, inode %p, err %lld",
        pfid.c_str(), name.c_str(), static_cast<ll>(ips.size()), static_cast<void*>(inode),
        static_cast<ll>(err));
  return Handed(env, client, inode);
}

jobject OpenFidWithParams(JNIEnv* env, jlong handle, jstring jfid, jlongArray ipsArr,
                          jlong chunkSize, jlong fileSize, jobject errorValue, jobject userInfo) {
  StringArg fidText(env, jfid);
  if (fidText.unreadable()) {
    TRACE(JniCommon, Err, "openFidWithParams failed, could not extract fid");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  FenClient* client = ClientOf(handle);
  int err = 0;
  Inode* inode = nullptr;
  if (fidText.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "openFidWithParams failed, invalid fid, FID name length of 0");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI openFidWithParams -- fid = %s", fidText.c_str());
    FidMsg fid;
    err = SetThreadUser(env, client, userInfo);
    if (err == 0) err = createFidFromStr(fidText.c_str(), &fid);
    if (err == 0) {
      std::vector<uint64_t> ips = Addresses(env, ipsArr);
      inode = client->OpenFidWithParams(&fid, ips.data(), static_cast<int>(ips.size()),
                                        static_cast<uint64_t>(chunkSize),
                                        static_cast<uint64_t>(fileSize), &err);
    }
    err = Positive(err);
  }
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  TRACE(JniCommon, Debug, "-- Exit JNI openFidWithParams -- %s, inode %p, err %lld",
        fidText.c_str(), static_cast<void*>(inode), static_cast<ll>(err));
  return Handed(env, client, inode);
}

struct CreateArgs {
  int mask;
  int mode;
  bool append;
  bool overwrite;
  int16_t replication;
  uint64_t blockSize;
  bool createParent;
};

// An existing file met by create: it stays open, truncated with
// `overwrite`, when it is a regular file and the caller asked for that;
// otherwise it is closed. The handle, or 0.
Inode* KeepExisting(FenClient* client, const char* path, Inode* inode,
                    const FenClntFileAttr& existing, const CreateArgs& a, int* err) {
  const bool regular = existing.fileType == FTRegular;
  if (inode != nullptr && regular && a.overwrite) {
    FenClntFileAttr truncate;
    truncate.canCompress = false;
    truncate.mask = TruncateBit;
    const int terr = Positive(client->SetAttr(inode->primaryFid(), &truncate, true, nullptr, true));
    if (terr == 0) return inode;
    TRACE(JniCommon, Err, "Create failed for file %s, could not truncate it, error %lld", path,
          static_cast<ll>(terr));
    *err = terr;
  } else if (inode != nullptr && regular && a.append) {
    return inode;
  } else {
    TRACE(JniCommon, Err, "Create failed for file %s, it already exists %s", path,
          existing.fileType == FTDirectory ? "as a directory" : "");
  }
  if (inode != nullptr) client->Close(inode, true);
  return nullptr;
}

jlong Create(JNIEnv* env, jlong handle, jstring jpath, const CreateArgs& a, jobject errorValue,
             jobject userInfo) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "Create failed, could not get path name");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return 0;
  }
  TRACE(JniCommon, Debug, " -- Enter JNI Create -- %s", path.c_str());
  FenClient* client = ClientOf(handle);
  const char* p = path.c_str();
  SplitPath split;
  int err = 0;
  char* trail = nullptr;
  Inode* inode = nullptr;
  if (path.empty() || client == nullptr || !SplitAtLastSlash(p, &split)) {
    TRACE(JniCommon, Err, "Create failed, invalid path, NULL string");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, "start = %s, end = %s", p, p + split.parent.size());
    err = SetThreadUser(env, client, userInfo);
  }
  FenClntFileAttr request;
  request.mask = a.mask;
  request.mode = a.mode;
  request.chunkSize = a.blockSize;
  request.replication = a.replication;
  for (bool parentRetried = false, createRetried = false; err == 0;) {
    TRACE(JniCommon, Debug, "parent = %s, end = %s", split.parent.c_str(), split.name.c_str());
    FidMsg parentFid;
    std::free(trail);
    trail = nullptr;
    err = Positive(client->TraverseAndCreateDirs(split.parent.c_str(), nullptr, &trail, a.mask,
                                                 a.mode, &parentFid, true, a.blockSize,
                                                 a.createParent, nullptr));
    if (err == ENOENT && !parentRetried) {
      parentRetried = true;
      client->DeletePathFromCache(split.parent.c_str());
      err = 0;
      continue;
    }
    if (err != 0) {
      if (err == EACCES || err == kOtherClusterError) {
        TRACE(JniCommon, Debug, "create failed, parent mkdir error = %lld", static_cast<ll>(err));
      } else {
        TRACE(JniCommon, Err, "create failed, parent mkdir error = %lld", static_cast<ll>(err));
      }
      if (err == kOtherClusterError && !split.name.empty()) ExtendTrail(&trail, split.name.c_str());
      break;
    }
    FenClntFileAttr reply;
    inode = client->Create(&parentFid, split.name.c_str(), &request, p, &err, &reply, nullptr);
    err = Positive(err);
    if (err == 0) {
      TRACE(JniCommon, Debug, "<TyrnClient::create %s, inode %p", p, static_cast<void*>(inode));
      break;
    }
    if (Stale(err) && !createRetried) {
      createRetried = true;
      if (inode != nullptr) client->Close(inode, false);
      inode = nullptr;
      client->DeletePathFromCache(split.parent.c_str());
      err = 0;
      continue;
    }
    if (err == EEXIST) {
      inode = KeepExisting(client, p, inode, reply, a, &err);
    } else if (inode != nullptr) {
      client->Close(inode, false);
      inode = nullptr;
    }
    break;
  }
  FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
  TRACE(JniCommon, Debug, " -- Exit JNI Create -- %s", p);
  return HandleOf(inode);
}

jlong CreateFid(JNIEnv* env, jlong handle, jstring jpfid, jstring jname, jint mask, jint mode,
                jlong chunkSize, jobject errorValue, jobject userInfo) {
  StringArg pfid(env, jpfid);
  if (pfid.unreadable()) {
    TRACE(JniCommon, Err, "createFid failed, could not extract parent fid");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return 0;
  }
  StringArg name(env, jname);
  if (name.unreadable()) {
    TRACE(JniCommon, Err, "createFid failed, could not extract filename");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return 0;
  }
  FenClient* client = ClientOf(handle);
  int err = 0;
  Inode* inode = nullptr;
  if (pfid.empty() || client == nullptr) {
    TRACE(JniCommon, Err, "createFid failed, invalid fid, FID name length of 0");
    err = EINVAL;
  } else if (name.empty()) {
    TRACE(JniCommon, Err, "createFid failed, invalid file, file name length of 0");
    err = EINVAL;
  } else {
    TRACE(JniCommon, Debug, " -- Enter JNI createFid -- parent fid = %s, file = %s", pfid.c_str(),
          name.c_str());
    FidMsg parent;
    err = SetThreadUser(env, client, userInfo);
    if (err == 0) err = createFidFromStr(pfid.c_str(), &parent);
    const char* file = name.c_str();
    if (const char* slash = std::strrchr(file, '/'); err == 0 && slash != nullptr) {
      const std::string dirs(file, slash);
      err = MakeDirsUnder(client, parent, dirs.c_str(), mask, mode, true,
                          static_cast<uint64_t>(chunkSize), &parent);
      file = slash + 1;
      // A name ending in '/' makes directories only: the last one's outcome.
      if (err == EEXIST && file[0] != '\0') err = 0;
    }
    if (err == 0 && file[0] != '\0') {
      FenClntFileAttr request;
      request.mask = mask;
      request.mode = mode;
      request.chunkSize = static_cast<uint64_t>(chunkSize);
      FenClntFileAttr reply;
      inode = client->Create(&parent, file, &request, nullptr, &err, &reply, nullptr);
    }
    err = Positive(err);
    if (err != 0) {
      TRACE(JniCommon, Err, "createFid failed for pfid %s, file %s", pfid.c_str(), name.c_str());
      if (inode != nullptr) client->Close(inode, true);
      inode = nullptr;
    }
  }
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  TRACE(JniCommon, Debug, "-- Exit JNI createFid -- parent fid %s, file %s, inode %p, err %lld",
        pfid.c_str(), name.c_str(), static_cast<void*>(inode), static_cast<ll>(err));
  return HandleOf(inode);
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_com_tyrn_fs_jni_TyrnClient_open(JNIEnv* env, jobject, jlong client,
                                                               jstring path, jint,
                                                               jobject errorValue,
                                                               jobject userInfo) {
  return jni::Guarded(env, jobject{nullptr},
                      [&] { return Open(env, client, path, errorValue, userInfo); });
}

JNIEXPORT jobject JNICALL Java_com_tyrn_fs_jni_TyrnClient_openFid(
    JNIEnv* env, jobject, jlong client, jstring pfidname, jstring filename, jlongArray ipsArr,
    jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jobject{nullptr}, [&] {
    return OpenFid(env, client, pfidname, filename, ipsArr, errorValue, userInfo);
  });
}

JNIEXPORT jobject JNICALL Java_com_tyrn_fs_jni_TyrnClient_openFidWithParams(
    JNIEnv* env, jobject, jlong client, jstring fidname, jlongArray ipsArr, jlong chunkSize,
    jlong fileSize, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jobject{nullptr}, [&] {
    return OpenFidWithParams(env, client, fidname, ipsArr, chunkSize, fileSize, errorValue,
                             userInfo);
  });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_create(
    JNIEnv* env, jobject, jlong client, jstring path, jint mask, jint mode, jboolean,
    jboolean append, jboolean overwrite, jshort replication, jlong blockSize, jboolean createParent,
    jobject errorValue, jobject userInfo) {
  const CreateArgs a{mask,
                     mode,
                     append != 0,
                     overwrite != 0,
                     replication,
                     static_cast<uint64_t>(blockSize),
                     createParent != 0};
  return jni::Guarded(env, jlong{0},
                      [&] { return Create(env, client, path, a, errorValue, userInfo); });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_createFid(
    JNIEnv* env, jobject, jlong client, jstring pfidname, jstring filename, jint mask, jint mode,
    jlong chunkSize, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jlong{0}, [&] {
    return CreateFid(env, client, pfidname, filename, mask, mode, chunkSize, errorValue, userInfo);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
