// Building JNIFileStatus objects, and the compression names.
#include "fs/client/fileclient/cc/jni/file_status.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

constexpr char kFileStatusCtorSig[] =
    "(JZZZIJJJSLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;ZLjava/lang/String;ZIIILjava/lang/String;IIIIZZILjava/lang/String;"
    "Ljava/lang/String;IIIIIJ)V";
// Names are compared over at most this many bytes.
constexpr size_t kMaxCompressionName = 8;

OnceLookup<jmethodID> g_fileStatusCtor;

const jmethodID* FileStatusCtor(JNIEnv* env, jclass cls) {
  return g_fileStatusCtor.Get([&](jmethodID* m) {
    *m = env->GetMethodID(cls, "<init>", kFileStatusCtorSig);
    if (*m != nullptr) return true;
    env->ExceptionClear();
    TRACE(JniCommon, Err, "Could not find JNIFileStatus constructor");
    std::fputs("Could not find JNIFileStatus constructor", stderr);
    return false;
  });
}

// A new string, or null (its out-of-memory error cleared) when it cannot be
// made: status objects go on without it.
jstring NewStringOrNull(JNIEnv* env, const char* s) {
  jstring j = env->NewStringUTF(s);
  if (j == nullptr) env->ExceptionClear();
  return j;
}

jint U(uint32_t v) { return static_cast<jint>(v); }

}  // namespace

jstring GetCompressionName(JNIEnv* env, uint8_t type) {
  return env->NewStringUTF(CompressionName(type));
}

int GetCompressionId(JNIEnv* env, jstring name, uint8_t* type) {
  jni::ScopedUtfChars chars(env, name);
  if (chars.c_str() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "GetCompressionId failed, could not get name from java string ");
    return -1;
  }
  for (uint8_t t = 0; t <= CompressionType::MaxVal; t++) {
    if (std::strncmp(chars.c_str(), CompressionNames[t], kMaxCompressionName) == 0) {
      *type = t;
      return 0;
    }
  }
  TRACE(JniCommon, Err, "get compressorType failed, invalid compression type");
  return -1;
}

jobject createJNIFileStatus(JNIEnv* env, FenClient* client, jstring path,
                            const FenClntFileAttr& attr, jclass cls, jstring sympath,
                            bool needSlashTyrn, const char* pathname, const char* auth) {
  TRACE(JniCommon, Debug, " -- Enter createJNIFileStatus -- ");
  const jmethodID* ctor = FileStatusCtor(env, cls);
  if (ctor == nullptr) return nullptr;

  jni::ScopedLocalRef<jstring> owner(env, GetUserName(env, attr.uid));
  if (owner.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "createJNIFileStatus failed, could not get uidstr for uid %llu",
          static_cast<ull>(attr.uid));
  }
  jni::ScopedLocalRef<jstring> group(env, GetGroupName(env, attr.gid));
  if (group.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "createJNIFileStatus failed, could not get gidstr for gid %llu",
          static_cast<ull>(attr.gid));
  }
  jni::ScopedLocalRef<jstring> compression(env, GetCompressionName(env, attr.compressorType));
  if (compression.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err,
          "createJNIFileStatus failed, could not get comrpessionTypeStr for compressionType %llu",
          static_cast<ull>(attr.compressorType));
  }
  const FenClntVolAttr* vol = attr.volAttr;
  jni::ScopedLocalRef<jstring> volName(env, vol != nullptr && vol->volName != nullptr
                                                ? NewStringOrNull(env, vol->volName)
                                                : nullptr);
  // The whole path, never cut: a status object names its file.
  const std::string full = needSlashTyrn ? client->clusterPathSlash() + pathname : std::string();
  jni::ScopedLocalRef<jstring> prefixed(
      env, needSlashTyrn ? NewStringOrNull(env, full.c_str()) : nullptr);
  jni::ScopedLocalRef<jstring> ownAuthority(
      env, auth != nullptr && auth[0] != '\0' ? NewStringOrNull(env, auth) : nullptr);
  jstring authority = ownAuthority.get() != nullptr ? ownAuthority.get() : client->authority();
  jni::ScopedLocalRef<jstring> typeName(env, GetTypeName(env, attr.fileType));
  jni::ScopedLocalRef<jstring> subTypeName(env,
                                           GetSubTypeName(env, attr.fileType, attr.filesubType));
  if (typeName.get() == nullptr || subTypeName.get() == nullptr) {
    env->ExceptionClear();
  }

  jobject obj = env->NewObject(
      cls, *ctor, static_cast<jlong>(attr.fileSize), attr.fileType == FTDirectory,
      attr.fileType == FTKvstore && attr.filesubType == FSTKvTable, attr.fileType == FTRegular,
      static_cast<jint>(static_cast<int16_t>(attr.replication)), static_cast<jlong>(attr.chunkSize),
      static_cast<jlong>(attr.mtime), static_cast<jlong>(attr.atime),
      static_cast<jshort>(attr.mode & 0xffff), owner.get(), group.get(), authority, sympath,
      needSlashTyrn ? prefixed.get() : path, static_cast<jboolean>(attr.canCompress),
      compression.get(), static_cast<jboolean>(attr.hasAce), U(attr.fid.cid()), U(attr.fid.cinum()),
      U(attr.fid.uniq()), volName.get(), vol != nullptr ? U(vol->cid) : 0,
      vol != nullptr ? U(vol->cinum) : 0, vol != nullptr ? U(vol->uniq) : 0,
      vol != nullptr ? static_cast<jint>(vol->volLinkAttrType) : 0,
      static_cast<jboolean>(attr.wireSecurityEnabled), static_cast<jboolean>(attr.audit),
      static_cast<jint>(attr.nlink), typeName.get(), subTypeName.get(), U(attr.parentFid.cid()),
      U(attr.parentFid.cinum()), U(attr.parentFid.uniq()), static_cast<jint>(attr.major),
      static_cast<jint>(attr.minor), static_cast<jlong>(attr.nblocks));
  if (obj != nullptr) TRACE(JniCommon, Debug, "Created JNIFileStatus obj");
  TRACE(JniCommon, Debug, " -- Exit createJNIFileStatus -- ");
  return obj;
}

}  // namespace tyrn::fs
