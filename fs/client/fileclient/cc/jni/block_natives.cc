// getBlockInfo: where each piece of a byte range of a file lives, as Java
// JNIBlockLocation objects. The range divides as for the C front ends
// (inode/block_pieces.h).
#include <jni.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/block_pieces.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr char kBlockLocationCtorSig[] =
    "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;JJIIIJ)V";
// A server's name, "host:port", is kept to this many bytes with its end.
constexpr size_t kServerNameSize = 64;

// The servers of a chunk's container as GetFidMap gives them: host names
// that the caller frees, their ports, and the master.
struct Servers {
  Servers() = default;
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;
  ~Servers() {
    for (char* h : hosts) std::free(h);
  }
  std::string MasterText() const {
    char text[kServerNameSize];
    std::snprintf(text, sizeof text, "%s:%d", master != nullptr ? master : "",
                  static_cast<int>(masterPort));
    return text;
  }

  std::vector<char*> hosts;
  std::vector<uint16_t> ports;
  const char* master = nullptr;
  uint16_t masterPort = 0;
};

OnceLookup<jmethodID> g_blockLocationCtor;

// A new JNIBlockLocation of one piece on `servers`, or null.
jobject createJNIBlockLocation(JNIEnv* env, const Servers& servers, const std::string& master,
                               uint64_t offset, uint64_t len, const FidMsg& fid,
                               uint64_t nDiskBlocks) {
  jclass cls = JniBlockLocationClass();
  const jmethodID* ctor = g_blockLocationCtor.Get([&](jmethodID* m) {
    *m = env->GetMethodID(cls, "<init>", kBlockLocationCtorSig);
    if (*m != nullptr) return true;
    env->ExceptionClear();
    TRACE(JniCommon, Err, "Could not find JNIBlockLocation constructor");
    return false;
  });
  if (ctor == nullptr) return nullptr;
  const jsize n = static_cast<jsize>(servers.hosts.size());
  TRACE(JniCommon, Debug, "createJNIBlockLocation: numHosts = %llu offset = %llu len = %llu",
        static_cast<ull>(n), static_cast<ull>(offset), static_cast<ull>(len));
  jni::ScopedLocalRef<jobjectArray> names(env, env->NewObjectArray(n, StringClass(), nullptr));
  if (names.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "createJNIBlockLocation failed, could not create hostname array");
    return nullptr;
  }
  jni::ScopedLocalRef<jobjectArray> hosts(env, env->NewObjectArray(n, StringClass(), nullptr));
  if (hosts.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "createJNIBlockLocation failed, could not create hosts array");
    return nullptr;
  }
  jni::ScopedLocalRef<jstring> masterString(env, env->NewStringUTF(master.c_str()));
  if (masterString.get() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "createJNIBlockLocation failed, could not create master string %s",
          master.c_str());
    return nullptr;
  }
  for (jsize i = 0; i < n; i++) {
    const char* host = servers.hosts[static_cast<size_t>(i)];
    char name[kServerNameSize];
    std::snprintf(name, sizeof name, "%s:%u", host,
                  static_cast<unsigned>(servers.ports[static_cast<size_t>(i)]));
    jni::ScopedLocalRef<jstring> nameString(env, env->NewStringUTF(name));
    jni::ScopedLocalRef<jstring> hostString(env, env->NewStringUTF(host));
    if (nameString.get() == nullptr || hostString.get() == nullptr) {
      env->ExceptionClear();
      TRACE(JniCommon, Err, "createJNIBlockLocation failed, could not create host string %s", host);
      continue;
    }
    TRACE(JniCommon, Debug,
          "createJNIBlockLocation: Name/Host = %s, Host = %s, offset = %llu, len = %llu, Host# "
          "%lld",
          name, host, static_cast<ull>(offset), static_cast<ull>(len), static_cast<ll>(i));
    env->SetObjectArrayElement(names.get(), i, nameString.get());
    env->SetObjectArrayElement(hosts.get(), i, hostString.get());
  }
  jobject obj = env->NewObject(cls, *ctor, names.get(), hosts.get(), masterString.get(),
                               static_cast<jlong>(offset), static_cast<jlong>(len),
                               static_cast<jint>(fid.cid()), static_cast<jint>(fid.cinum()),
                               static_cast<jint>(fid.uniq()), static_cast<jlong>(nDiskBlocks));
  TRACE(JniCommon, Debug,
        "createJNIBlockLocation: new objected created, numHosts = %llu offset = %llu len = %llu",
        static_cast<ull>(n), static_cast<ull>(offset), static_cast<ull>(len));
  return obj;
}

// The disk blocks of the chunk that holds a piece, when asked for.
uint64_t DiskBlocks(FenClient* client, Inode* inode, const char* path, const BlockPiece& piece,
                    FidMsg chunk, bool needDiskBlocks) {
  if (!needDiskBlocks) return 0;
  if (piece.lookupOffset < BlockRange::kPrimaryBytes) {
    FenClntFileAttr own;
    inode->CopyAttrs(&own);
    return own.nblocks;
  }
  FenClntFileAttr attrs;
  const int err = Positive(client->GetAttr(&chunk, &attrs, nullptr));
  if (err != 0) {
    TRACE(JniCommon, Err,
          "getBlockInfo: failed for file %s, Error %s( %lld), Could not get attributes for fid at "
          "offset%llu",
          path, STRERROR(err), static_cast<ll>(err), static_cast<ull>(piece.lookupOffset));
    return 0;
  }
  return attrs.nblocks;
}

// The block locations of the range of the open inode: the array, or null.
// *err gets a failure to locate; an array is still given when pieces
// before the failure were located.
jobjectArray LocatePieces(JNIEnv* env, FenClient* client, Inode* inode, const char* path,
                          jlong start, jlong len, bool usePrimaryFid, bool needDiskBlocks,
                          int* err) {
  BlockRange range(*inode, static_cast<uint64_t>(start), static_cast<uint64_t>(len), usePrimaryFid);
  if (range.startsPastEnd() || range.count() <= 0) return nullptr;
  Servers primary;
  FidMsg primaryFid;
  *err = Positive(client->GetFidMap(inode, 0, &primary.hosts, &primary.ports, &primary.master,
                                    &primary.masterPort, &primaryFid));
  if (*err != 0) {
    TRACE(JniCommon, Err, "getBlockInfo failed for file %s, could not get primary's fidmap", path);
    return nullptr;
  }
  const std::string primaryMaster = primary.MasterText();
  const auto n = static_cast<uint64_t>(range.count());
  TRACE(JniCommon, Debug, "getBlockInfo: %s, numChunks %llu, fsize %llu", path, static_cast<ull>(n),
        static_cast<ull>(range.fileSize()));
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(n), JniBlockLocationClass(), nullptr);
  if (array == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err,
          "getBlockInfo failed for file %s, numBlocks %llu, filesize %llucould not create "
          "JNIBlockLocation object array",
          path, static_cast<ull>(n), static_cast<ull>(range.fileSize()));
    return nullptr;
  }
  for (uint64_t i = 0; i < n; i++) {
    const BlockPiece piece = range.Next();
    TRACE(JniCommon, Debug,
          "getBlockInfo: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, chunkSize "
          "%llu",
          path, static_cast<ll>(i), static_cast<ull>(piece.lookupOffset),
          static_cast<ull>(piece.offset), static_cast<ull>(piece.length),
          static_cast<ull>(range.chunkSize()));
    Servers servers;
    FidMsg chunk;
    chunk.set_cid(0);
    *err = Positive(client->GetFidMap(inode, piece.lookupOffset, &servers.hosts, &servers.ports,
                                      &servers.master, &servers.masterPort, &chunk));
    if (*err != 0) {
      TRACE(JniCommon, Err, "getBlockInfo failed for file %s, could not get fidmap", path);
      break;
    }
    jobject block = nullptr;
    if (!servers.hosts.empty() && chunk.cid() != 0) {
      TRACE(JniCommon, Debug, "getBlockInfo: File %s, Location %s:%lld for chunk %lld, offset %llu",
            path, servers.hosts[0], static_cast<ll>(servers.ports[0]), static_cast<ll>(i),
            static_cast<ull>(piece.offset));
      block = createJNIBlockLocation(env, servers, servers.MasterText(), piece.offset, piece.length,
                                     chunk,
                                     DiskBlocks(client, inode, path, piece, chunk, needDiskBlocks));
    } else {
      TRACE(JniCommon, Debug,
            "getBlockInfo: File %s, NO LOCATION for chunk %lld, offset %llu, setting to pfid's",
            path, static_cast<ll>(i), static_cast<ull>(piece.offset));
      block =
          createJNIBlockLocation(env, primary, primaryMaster, piece.offset, piece.length, chunk, 0);
    }
    jni::ScopedLocalRef<jobject> held(env, block);
    env->SetObjectArrayElement(array, static_cast<jsize>(i), held.get());
  }
  return array;
}

jobjectArray GetBlockInfo(JNIEnv* env, jlong handle, jstring jpath, jlong start, jlong len,
                          bool usePrimaryFid, bool needDiskBlocks, jobject errorValue) {
  StringArg path(env, jpath);
  if (path.unreadable()) {
    TRACE(JniCommon, Err, "getBlockInfo failed, could not get name for path");
    return nullptr;
  }
  const char* p = path.c_str();
  TRACE(JniCommon, Debug, "-- Enter JNI getBlockInfo --  %s, start %lld, len %lld, usePri %lld", p,
        static_cast<ll>(start), static_cast<ll>(len), static_cast<ll>(usePrimaryFid));
  FenClient* client = ClientOf(handle);
  if (path.empty() || client == nullptr || start < 0 || len < 0) {
    TRACE(JniCommon, Err, "getBlockInfo failed, invalid path or range");
    FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
    return nullptr;
  }
  int err = 0;
  char* trail = nullptr;
  Inode* inode = client->Open(p, &err, false, &trail);
  if (inode == nullptr) {
    err = Positive(err);
    if (err == 0) err = EIO;
    if (err == kOtherClusterError) {
      TRACE(JniCommon, Debug, "getBlockInfo failed, Could not open file %s", p);
    } else {
      TRACE(JniCommon, Err, "getBlockInfo failed, Could not open file %s", p);
    }
    // Java learns why: a null array alone reads as an empty range.
    FillErrorAndTrailPath(env, err, errorValue, trail, nullptr);
    return nullptr;
  }
  std::free(trail);
  jobjectArray out =
      LocatePieces(env, client, inode, p, start, len, usePrimaryFid, needDiskBlocks, &err);
  TRACE(JniCommon, Debug, "-- Exit getBlockInfo --  %s, start %lld, len %lld, usePri %lld", p,
        static_cast<ll>(start), static_cast<ll>(len), static_cast<ll>(usePrimaryFid));
  FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  client->Close(inode, true);
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getBlockInfo(
    JNIEnv* env, jobject, jlong client, jstring path, jlong start, jlong len,
    jboolean usePrimaryFid, jboolean needDiskBlocks, jobject errorValue) {
  return jni::Guarded(env, jobjectArray{nullptr}, [&] {
    return GetBlockInfo(env, client, path, start, len, usePrimaryFid != 0, needDiskBlocks != 0,
                        errorValue);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
