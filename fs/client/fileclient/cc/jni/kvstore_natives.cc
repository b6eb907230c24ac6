// The natives of KvStoreClient: a client bound to one file server (the
// local one, or one named by address), and the key-value files it creates,
// finds, types and removes. They report through their results alone.
#include <arpa/inet.h>
#include <jni.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "com_tyrn_kvstore_KvStoreClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/proto_io.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_KVSTORECLIENT_CC);

namespace tyrn::fs {

namespace {

// The file server of the same node.
constexpr uint32_t kLocalServerAddr = 0x7f000001;
constexpr uint32_t kLocalServerPort = 5660;
constexpr char kLocalServerName[] = "localhost";
constexpr uint32_t kLocalRootCid = 1;

// What remove gives for a name that is no key-value file.
constexpr int kNotKvStore = EINVAL;

// The directory part of `path`, whose last '/' is at `slash`.
std::string_view ParentPath(const char* path, const char* slash) {
  return slash == path ? std::string_view("/")
                       : std::string_view(path, static_cast<size_t>(slash - path));
}

FenClient* OpenDirect(JNIEnv* env, jstring cluster, uint32_t rootCid, uint32_t addr, uint32_t port,
                      const char* host) {
  jni::ScopedUtfChars name(env, cluster);
  if (name.failed()) return nullptr;
  uint64_t noServers = 0;
  return FenClient::GetClient(env, name.c_str(), &noServers, 1, rootCid, addr, port, host, nullptr,
                              false, nullptr, nullptr);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_kvstore_KvStoreClient_OpenClient(JNIEnv* env, jobject,
                                                                       jstring cluster) {
  return jni::Guarded(env, jlong{0}, [&] {
    return HandleOf(OpenDirect(env, cluster, kLocalRootCid, kLocalServerAddr, kLocalServerPort,
                               kLocalServerName));
  });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_kvstore_KvStoreClient_OpenClientWithCid(
    JNIEnv* env, jobject, jstring cluster, jint rootCid, jstring host, jint port) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    if (host == nullptr) {
      std::fputs("Invalid hostname\n", stderr);
      return 0;
    }
    jni::ScopedUtfChars hostName(env, host);
    if (hostName.failed()) {
      std::fputs("Failed to extract hostname\n", stderr);
      return 0;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, hostName.c_str(), &addr) != 1) {
      TRACE(JniCommon, Err, "Could not get IP address for host %s", hostName.c_str());
      return 0;
    }
    return HandleOf(OpenDirect(env, cluster, static_cast<uint32_t>(rootCid), ntohl(addr.s_addr),
                               static_cast<uint32_t>(port), hostName.c_str()));
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_kvstore_KvStoreClient_CloseClient(JNIEnv*, jobject,
                                                                       jlong client) {
  if (client != 0) FenClient::PutClient(ClientOf(client));
}

JNIEXPORT jint JNICALL Java_com_tyrn_kvstore_KvStoreClient_create(JNIEnv* env, jobject,
                                                                  jlong client, jstring path,
                                                                  jint mode, jint keyType) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    jni::ScopedUtfChars p(env, path);
    if (p.c_str() == nullptr) {
      TRACE(JniCommon, Err, "Create failed, could not get path name");
      return EINVAL;
    }
    const char* slash = std::strrchr(p.c_str(), '/');
    if (slash == nullptr || slash[1] == '\0' || client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    const std::string parent(ParentPath(p.c_str(), slash));
    TRACE(JniCommon, Debug, "parent = %s child string = %s", parent.c_str(), slash);
    FidMsg parentFid;
    int err = Positive(c->TraverseAndCreateDirs(parent.c_str(), nullptr, nullptr, 0, mode,
                                                &parentFid, true, 0, true, nullptr));
    if (err != 0) {
      TRACE(JniCommon, Err, "create failed for file %s, parent mkdir error %lld", p.c_str(),
            static_cast<ll>(err));
      return err;
    }
    FenClntFileAttr attrs;
    attrs.mode = mode;
    attrs.keytype = keyType;
    attrs.canCompress = true;
    return Positive(c->CreateKvStore(&parentFid, slash + 1, &attrs));
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_kvstore_KvStoreClient_lookup(JNIEnv* env, jobject,
                                                                        jlong client,
                                                                        jstring path) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    jni::ScopedUtfChars p(env, path);
    if (p.c_str() == nullptr) {
      TRACE(JniCommon, Err, "Open failed, could not get path name");
      return nullptr;
    }
    if (client == 0) return nullptr;
    FenClient* c = ClientOf(client);
    int err = 0;
    InodeRef inode = InodeRef::Adopt(&c->itab(), c->Open(p.c_str(), &err, false, nullptr));
    if (inode.get() == nullptr) return nullptr;
    std::string bytes;
    if (!SerializeMessage(inode->primaryFid(), &bytes)) return nullptr;
    return jni::NewByteArray(env, bytes.data(), bytes.size());
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_kvstore_KvStoreClient_remove(JNIEnv* env, jobject,
                                                                  jlong client, jstring path) {
  return jni::Guarded(env, jint{-1}, [&]() -> jint {
    jni::ScopedUtfChars p(env, path);
    if (p.c_str() == nullptr) {
      TRACE(JniCommon, Err, "remove failed, could not get path name ");
      return -1;
    }
    const char* name = p.c_str();
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash[1] == '\0' || client == 0) return EINVAL;
    FenClient* c = ClientOf(client);
    const std::string parentPath(ParentPath(name, slash));
    const char* entry = slash + 1;
    bool lookupRetried = false;
    bool attrRetried = false;
    int err = 0;
    for (;;) {
      FidMsg parentFid;
      err = Positive(c->LookupFid(name, slash, nullptr, &parentFid, false, nullptr, nullptr));
      if (err != 0) {
        TRACE(JniCommon, Debug, "remove: File %s, LookupFid rpc error = %lld", name,
              static_cast<ll>(err));
        break;
      }
      FidMsg fid;
      FenClntFileAttr attrs;
      err = Positive(c->LookupFid(entry, nullptr, nullptr, &fid, false, &parentFid, &attrs));
      if (err != 0) {
        if (Stale(err) && !lookupRetried) {
          lookupRetried = true;
          c->DeletePathFromCache(name);
          c->DeletePathFromCache(parentPath.c_str());
          continue;
        }
        TRACE(JniCommon, Debug, "remove: File %s, LookupFid rpc error = %s(%lld)", name,
              STRERROR(err), static_cast<ll>(err));
        break;
      }
      if (attrs.valid == 0) {
        err = Positive(c->GetAttr(&fid, &attrs, nullptr));
        if (err != 0) {
          if (Stale(err) && !attrRetried) {
            attrRetried = true;
            c->DeletePathFromCache(name);
            continue;
          }
          TRACE(JniCommon, Err, "remove failed for file %s, Getattr rpc error, %s(%lld)", name,
                STRERROR(err), static_cast<ll>(err));
          break;
        }
      }
      if (attrs.fileType != FTKvstore) {
        TRACE(JniCommon, Err, "remove failed for file %s, it is not a kvstore.", name);
        err = kNotKvStore;
        break;
      }
      TRACE(JniCommon, Debug, "remove: File %s", name);
      err = Positive(c->Unlink(&parentFid, entry));
      if (err == 0) {
        PurgePaths(c, name);
      } else {
        TRACE(JniCommon, Err, "remove: File %s, rpc error, %s(%lld)", name, STRERROR(err),
              static_cast<ll>(err));
      }
      c->itab().Invalidate(parentFid, false);
      break;
    }
    TRACE(JniCommon, Debug, " -- Exit JNI remove -- %s", name);
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_kvstore_KvStoreClient_gettype(JNIEnv* env, jobject,
                                                                   jlong client,
                                                                   jbyteArray fidBytes) {
  return jni::Guarded(env, jint{0}, [&]() -> jint {
    jni::ScopedByteElements bytes(env, fidBytes, jni::ScopedByteElements::Abort);
    FidMsg fid;
    if (client == 0 || bytes.failed() || !ParseMessage(&fid, bytes.data(), bytes.size())) return 0;
    FenClntFileAttr attrs;
    int err = Positive(ClientOf(client)->GetAttr(&fid, &attrs, nullptr));
    if (err != 0) {
      TRACE(JniCommon, Err, "Gettype failed, Getattr error %s(%lld)", STRERROR(err),
            static_cast<ll>(err));
      return 0;
    }
    return attrs.keytype;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_kvstore_KvStoreClient_setNoDelete(JNIEnv*, jobject,
                                                                       jlong client, jint cid,
                                                                       jboolean value) {
  if (client == 0) return;
  CidCache& cache = ClientOf(client)->cidCache();
  MutexLock l(&cache.cidMtx_);
  if (CidEntry* e = cache.Lookup(static_cast<uint32_t>(cid))) e->noDelete = value == JNI_TRUE;
}

}  // extern "C"

}  // namespace tyrn::fs
