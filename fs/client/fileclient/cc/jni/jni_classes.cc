// The Java classes and members that the file-system natives hold for the
// process, and the objects and strings they build from them.
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "baseutils/security_holder.h"
#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/client/fileclient/cc/jni/type_names.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_COMMON_CC);

namespace tyrn::fs {

namespace {

// Written by client opens, which their caller serialises; read by any
// native afterwards.
std::atomic<jclass> g_fileStatusClass{nullptr};
std::atomic<jclass> g_blockLocationClass{nullptr};
std::atomic<jclass> g_inodeAttrClass{nullptr};
std::atomic<jclass> g_stringClass{nullptr};
std::atomic<jclass> g_fsStatusClass{nullptr};
std::atomic<jclass> g_byteBufferClass{nullptr};
std::atomic<jclass> g_bufferClass{nullptr};

std::atomic<bool> g_byteBufferMethodsReady{false};
ByteBufferMethods g_byteBufferMethods{};

struct ClassToHold {
  std::atomic<jclass>* global;
  const char* name;
  const char* notFound;
  const char* noGlobalRef;
  // A missing optional class is cleared and tolerated; for the java.nio
  // classes the lookup error is cleared too, but the holding fails.
  bool optional;
  bool clearError;
};

const ClassToHold kClasses[] = {
    {&g_fileStatusClass, "com/tyrn/fs/jni/JNIFileStatus", "Could not find JNIFileStatus class",
     "Could not create global ref for JNIFileStatus Class", false, false},
    {&g_blockLocationClass, "com/tyrn/fs/jni/JNIBlockLocation",
     "Could not find JNIBlockLocation class",
     "Could not create global ref for JNIBlockLocation Class", false, false},
    {&g_inodeAttrClass, "com/tyrn/fs/jni/InodeAttributes", "Could not find InodeAttributes class",
     "Could not create global ref for InodeAttributes Class", false, false},
    {&g_stringClass, "java/lang/String", "Could not find String class",
     "Could not create global ref for String Class", false, false},
    {&g_fsStatusClass, "com/tyrn/fs/jni/JNIFsStatus", "Could not find JNIFsStatus class",
     "Could not create global ref for JNIFsStatus Class", true, true},
    {&g_byteBufferClass, "java/nio/ByteBuffer", "Could not find ByteBuffer class",
     "Could not create global ref for ByteBuffer Class", false, true},
    {&g_bufferClass, "java/nio/Buffer", "Could not find Buffer class",
     "Could not create global ref for Buffer Class", false, true},
};

// 0 held, 1 failed (and the steps after it are not tried).
int Hold(JNIEnv* env, const ClassToHold& c, bool* stop) {
  if (c.global->load(std::memory_order_acquire) != nullptr) return 0;
  jni::ScopedLocalRef<jclass> local(env, env->FindClass(c.name));
  if (local.get() == nullptr || env->ExceptionCheck()) {
    if (c.clearError) env->ExceptionClear();
    TRACE(JniCommon, Err, "%s", c.notFound);
    if (c.optional) return 0;
    *stop = true;
    return 1;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
  if (global == nullptr) {
    TRACE(JniCommon, Err, "%s", c.noGlobalRef);
    if (c.optional) return 0;
    *stop = true;
    return 1;
  }
  c.global->store(global, std::memory_order_release);
  return 0;
}

bool HoldByteBufferMethods(JNIEnv* env) {
  jclass cls = g_byteBufferClass.load(std::memory_order_acquire);
  if (cls == nullptr) return false;
  if (g_byteBufferMethodsReady.load(std::memory_order_acquire)) return true;
  struct Method {
    jmethodID ByteBufferMethods::*id;
    const char* name;
    const char* sig;
    const char* missing;
  };
  static constexpr Method kMethods[] = {
      {&ByteBufferMethods::array, "array", "()[B",
       "Could not find java ByteBuffer's array() method."},
      {&ByteBufferMethods::isDirect, "isDirect", "()Z",
       "Could not find java ByteBuffer's isDirect() method."},
      {&ByteBufferMethods::arrayOffset, "arrayOffset", "()I",
       "Could not find java ByteBuffer's arrayOffset() method."},
      {&ByteBufferMethods::position, "position", "()I",
       "Could not find java ByteBuffer's position() method."},
      {&ByteBufferMethods::limit, "limit", "()I",
       "Could not find java ByteBuffer's limit() method."},
  };
  MutexLock lock(&clientInitMutex());
  if (g_byteBufferMethodsReady.load(std::memory_order_relaxed)) return true;
  ByteBufferMethods m{};
  for (const Method& k : kMethods) {
    m.*(k.id) = env->GetMethodID(cls, k.name, k.sig);
    if (m.*(k.id) == nullptr) {
      TRACE(JniCommon, Err, "%s", k.missing);
      return false;
    }
  }
  g_byteBufferMethods = m;
  g_byteBufferMethodsReady.store(true, std::memory_order_release);
  return true;
}

void Drop(JNIEnv* env, std::atomic<jclass>& global) {
  if (jclass c = global.exchange(nullptr, std::memory_order_acq_rel)) env->DeleteGlobalRef(c);
}

jstring NewString(JNIEnv* env, const char* s) { return env->NewStringUTF(s); }

}  // namespace

int CacheAndRefClass(JNIEnv* env) {
  bool stop = false;
  int result = 0;
  for (const ClassToHold& c : kClasses) {
    result |= Hold(env, c, &stop);
    if (stop) return 1;
  }
  if (!HoldByteBufferMethods(env)) return 1;
  if (SecurityCacheAndRefClasses(env) != 0) return 1;
  return result;
}

void UnRefClass(JNIEnv* env) {
  Drop(env, g_stringClass);
  Drop(env, g_fileStatusClass);
  Drop(env, g_blockLocationClass);
  Drop(env, g_inodeAttrClass);
  Drop(env, g_fsStatusClass);
  Drop(env, g_byteBufferClass);
  Drop(env, g_bufferClass);
  SecurityUnRefClasses(env);
}

jclass JniFileStatusClass() { return g_fileStatusClass.load(std::memory_order_acquire); }
jclass JniBlockLocationClass() { return g_blockLocationClass.load(std::memory_order_acquire); }
jclass InodeAttributesClass() { return g_inodeAttrClass.load(std::memory_order_acquire); }
jclass StringClass() { return g_stringClass.load(std::memory_order_acquire); }
jclass JniFsStatusClass() { return g_fsStatusClass.load(std::memory_order_acquire); }

const ByteBufferMethods* GetByteBufferMethods() {
  return g_byteBufferMethodsReady.load(std::memory_order_acquire) ? &g_byteBufferMethods : nullptr;
}

jobject createInodeAttr(JNIEnv* env, jclass cls, Inode* inode) {
  if (inode == nullptr || cls == nullptr) return nullptr;
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  TRACE(JniCommon, Debug, " -- Enter createInodeAttr -- file: %s", attrs.name);
  static OnceLookup<jmethodID> ctor;
  const jmethodID* id = ctor.Get([&](jmethodID* m) {
    *m = env->GetMethodID(cls, "<init>", "(IIIJJZJ)V");
    if (*m != nullptr) return true;
    env->ExceptionClear();
    TRACE(JniCommon, Err, "Could not find InodeAttribute constructor");
    std::fputs("Could not find InodeAttribute constructor", stderr);
    return false;
  });
  if (id == nullptr) return nullptr;
  const FidMsg& fid = inode->primaryFid();
  TRACE(JniCommon, Debug,
        "createInodeAttr: file: %s, fileSize: %llu, chunkSize: %llu, fid: %llu.%llu.%llu",
        attrs.name, static_cast<unsigned long long>(attrs.fileSize),
        static_cast<unsigned long long>(attrs.chunkSize),
        static_cast<unsigned long long>(fid.cid()), static_cast<unsigned long long>(fid.cinum()),
        static_cast<unsigned long long>(fid.uniq()));
  jobject obj =
      env->NewObject(cls, *id, static_cast<jint>(fid.cid()), static_cast<jint>(fid.cinum()),
                     static_cast<jint>(fid.uniq()), static_cast<jlong>(attrs.fileSize),
                     static_cast<jlong>(attrs.chunkSize), static_cast<jboolean>(attrs.canCompress),
                     HandleOf(inode));
  TRACE(JniCommon, Debug, " -- Exit createInodeAttr -- file: %s", attrs.name);
  return obj;
}

jstring GetTypeName(JNIEnv* env, int fileType) { return NewString(env, FileTypeName(fileType)); }

jstring GetSubTypeName(JNIEnv* env, int fileType, int subType) {
  return NewString(env, FileSubTypeName(fileType, subType));
}

int GetUid(JNIEnv* env, jstring user, uint32_t* uid) {
  jni::ScopedUtfChars name(env, user);
  if (name.c_str() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "GetUid failed, could not get username from java string ");
    return -1;
  }
  int id = 0;
  int err = fs::GetUid(name.c_str(), &id);
  if (err == 0) *uid = static_cast<uint32_t>(id);
  return err;
}

int GetGid(JNIEnv* env, jstring group, uint32_t* gid) {
  jni::ScopedUtfChars name(env, group);
  if (name.c_str() == nullptr) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "GetGid failed, could not get groupname from java string ");
    return -1;
  }
  gid_t id = 0;
  int err = fs::GetGid(name.c_str(), &id);
  if (err == 0) *gid = static_cast<uint32_t>(id);
  return err;
}

namespace {

jstring TakeName(JNIEnv* env, char* name) {
  if (name == nullptr) return nullptr;
  jstring s = NewString(env, name);
  std::free(name);
  return s;
}

}  // namespace

jstring GetUserName(JNIEnv* env, int uid) { return TakeName(env, apiCommonGetUserName(uid)); }
jstring GetGroupName(JNIEnv* env, int gid) { return TakeName(env, apiCommonGetGroupName(gid)); }

jstring addSympath(JNIEnv* env, FenClient* client, const FidMsg& fid) {
  char target[FenClient::kMaxPathLen] = {};
  if (client->Readlink(&fid, target, sizeof target) != 0) return nullptr;
  return NewString(env, target);
}

namespace {

bool LookUpIPPort(JNIEnv* env, IPPortFieldsInfo* i) {
  jni::ScopedLocalRef<jclass> cls(env, env->FindClass("com/tyrn/fs/jni/IPPort"));
  auto missing = [&](const char* why) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "%s", why);
    return false;
  };
  if (cls.get() == nullptr) return missing("IPPortFieldsInfo: Unable to obtain the IPPort class");
  i->JMID_Ctor = env->GetMethodID(cls.get(), "<init>", "()V");
  if (i->JMID_Ctor == nullptr) {
    return missing("IPPortFieldsInfo: Unable to obtain constructor of the IPPort class from Java");
  }
  i->JFID_ips = env->GetFieldID(cls.get(), "ips", "[I");
  if (i->JFID_ips == nullptr) {
    return missing(
        "IPPortFieldsInfo: Unable to obtain hosts field ID of the IPPort class from Java");
  }
  i->JFID_port = env->GetFieldID(cls.get(), "port", "I");
  if (i->JFID_port == nullptr) {
    return missing(
        "IPPortFieldsInfo: Unable to obtain port field ID of the IPPort class from Java");
  }
  i->ipPortClass = static_cast<jclass>(env->NewGlobalRef(cls.get()));
  return i->ipPortClass != nullptr;
}

bool LookUpGatewaySource(JNIEnv* env, GatewaySourceFieldsInfo* i) {
  jni::ScopedLocalRef<jclass> cls(env, env->FindClass("com/tyrn/fs/jni/GatewaySource"));
  auto missing = [&](const char* why) {
    env->ExceptionClear();
    TRACE(JniCommon, Err, "%s", why);
    return false;
  };
  if (cls.get() == nullptr) {
    return missing("GatewaySourceFieldsInfo: Unable to obtain the GatewaySourceFieldsInfo class");
  }
  i->JMID_Ctor = env->GetMethodID(cls.get(), "<init>", "()V");
  if (i->JMID_Ctor == nullptr) {
    return missing(
        "GatewaySourceFieldsInfo: Unable to obtain constructor of the GatewaySourceFieldsInfo "
        "class from Java");
  }
  i->JFID_source = env->GetFieldID(cls.get(), "source", "I");
  if (i->JFID_source == nullptr) {
    return missing(
        "GatewaySourceFieldsInfo: Unable to obtain source field ID of the "
        "GatewaySourceFieldsInfo class from Java");
  }
  i->gwsourceClass = static_cast<jclass>(env->NewGlobalRef(cls.get()));
  return i->gwsourceClass != nullptr;
}

}  // namespace

const IPPortFieldsInfo* IPPortFieldsInfo::GetInfo(JNIEnv* env) {
  static OnceLookup<IPPortFieldsInfo> info;
  return info.Get([&](IPPortFieldsInfo* i) { return LookUpIPPort(env, i); });
}

const GatewaySourceFieldsInfo* GatewaySourceFieldsInfo::GetInfo(JNIEnv* env) {
  static OnceLookup<GatewaySourceFieldsInfo> info;
  return info.Get([&](GatewaySourceFieldsInfo* i) { return LookUpGatewaySource(env, i); });
}

}  // namespace tyrn::fs
