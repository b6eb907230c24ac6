// Natives of the test class JniLayerProbe: each runs one operation of the
// file-system natives' shared layer, so that a Java test can drive it in a
// real, checked machine. Built into a library of its own that holds the
// whole client.
#include <jni.h>

#include <sstream>
#include <string>
#include <vector>

#include "JniLayerProbe.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/java_init_params.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/security.h"
#include "fs/proto/common.pb.h"
#include "tests/jni/java/standin_client.h"

namespace tyrn::fs {

namespace {

jstring Str(JNIEnv* env, const std::string& s) { return env->NewStringUTF(s.c_str()); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_JniLayerProbe_cacheClasses(JNIEnv* env, jclass) {
  return CacheAndRefClass(env);
}

JNIEXPORT void JNICALL Java_JniLayerProbe_dropClasses(JNIEnv* env, jclass) { UnRefClass(env); }

JNIEXPORT jint JNICALL Java_JniLayerProbe_heldClasses(JNIEnv*, jclass) {
  jclass held[] = {JniFileStatusClass(), JniBlockLocationClass(), InodeAttributesClass(),
                   StringClass(), JniFsStatusClass()};
  int n = 0;
  for (jclass c : held) n += c != nullptr;
  return n + (GetByteBufferMethods() != nullptr);
}

// What the Java side hands over before it opens a client of a secure
// cluster.
JNIEXPORT jint JNICALL Java_JniLayerProbe_markSecure(JNIEnv* env, jclass, jstring cluster) {
  return testing::MarkStandinSecure(env, cluster);
}

JNIEXPORT jlong JNICALL Java_JniLayerProbe_openClient(JNIEnv* env, jclass, jstring cluster,
                                                      jlongArray ips, jobject params) {
  return testing::OpenStandinClient(env, cluster, ips, params);
}

JNIEXPORT void JNICALL Java_JniLayerProbe_closeClient(JNIEnv*, jclass, jlong client) {
  testing::CloseStandinClient(client);
}

JNIEXPORT jint JNICALL Java_JniLayerProbe_setThreadUser(JNIEnv* env, jclass, jlong client,
                                                        jobject userInfo) {
  return SetThreadUser(env, ClientOf(client), userInfo);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_actingUser(JNIEnv* env, jclass) {
  const currentUserInfo* u = ThreadUserInfo();
  if (u == nullptr) return nullptr;
  std::ostringstream s;
  s << u->userID;
  for (int i = 0; i < u->num_groups; i++) s << " " << u->groupIDList[static_cast<size_t>(i)];
  return Str(env, s.str());
}

JNIEXPORT void JNICALL Java_JniLayerProbe_fillError(JNIEnv* env, jclass, jint error,
                                                    jobject errorValue, jstring trail,
                                                    jintArray fid) {
  char* trailpath = nullptr;
  if (trail != nullptr) {
    jni::ScopedUtfChars t(env, trail);
    trailpath = strdup(t.c_str());
  }
  FidMsg f;
  if (fid != nullptr) {
    jint v[3];
    env->GetIntArrayRegion(fid, 0, 3, v);
    f.set_cid(static_cast<uint32_t>(v[0]));
    f.set_cinum(static_cast<uint32_t>(v[1]));
    f.set_uniq(static_cast<uint32_t>(v[2]));
  }
  FillErrorAndTrailPath(env, error, errorValue, trailpath, fid != nullptr ? &f : nullptr);
}

JNIEXPORT jobject JNICALL Java_JniLayerProbe_rootAttributes(JNIEnv* env, jclass, jlong client) {
  FenClient* c = ClientOf(client);
  FidMsg root;
  c->GetRootFid(&root);
  int err = 0;
  InodeRef ref = InodeRef::Adopt(&c->itab(), c->Open(&root, &err, false));
  return createInodeAttr(env, InodeAttributesClass(), ref.get());
}

// Makes `name` in the root a symbolic link to `target`, then reads it back.
JNIEXPORT jstring JNICALL Java_JniLayerProbe_symlinkTarget(JNIEnv* env, jclass, jlong client,
                                                           jstring name, jstring target) {
  FenClient* c = ClientOf(client);
  FidMsg root;
  c->GetRootFid(&root);
  jni::ScopedUtfChars n(env, name);
  jni::ScopedUtfChars t(env, target);
  FidMsg link;
  if (c->createSymlink(&root, t.c_str(), n.c_str(), &link, nullptr) != 0) return nullptr;
  return addSympath(env, c, link);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_unknownSymlinkTarget(JNIEnv* env, jclass,
                                                                  jlong client) {
  FidMsg nowhere;
  ClientOf(client)->GetRootFid(&nowhere);
  nowhere.set_cinum(nowhere.cinum() + 100000);
  return addSympath(env, ClientOf(client), nowhere);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_rootFid(JNIEnv* env, jclass, jlong client) {
  FidMsg root;
  ClientOf(client)->GetRootFid(&root);
  return Str(env, FidText(root));
}

JNIEXPORT jobject JNICALL Java_JniLayerProbe_nullInodeAttributes(JNIEnv* env, jclass) {
  return createInodeAttr(env, InodeAttributesClass(), nullptr);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_readInitParams(JNIEnv* env, jclass, jobject obj) {
  FenClientInitParams p;
  p.memPoolSize = -7;  // shows whether the record was written
  if (!ReadJavaInitParams(env, obj, &p)) return nullptr;
  std::ostringstream s;
  s << "allTrace=" << p.allTrace.value_or("(null)") << " memPoolSize=" << p.memPoolSize
    << " numWriters=" << p.numWriters << " hardMount=" << p.hardMount
    << " highPri=" << p.highPriThreadPoolThreads << " spoofedUser=" << p.spoofedUser
    << " spoofedGroup=" << p.spoofedGroup << " bindRetries=" << p.bindRetries
    << " tableOpenThresholdSec=" << p.tableOpenThresholdSec;
  return Str(env, s.str());
}

JNIEXPORT jint JNICALL Java_JniLayerProbe_uidOf(JNIEnv* env, jclass, jstring user) {
  uint32_t uid = 0;
  int err = GetUid(env, user, &uid);
  return err != 0 ? -err : static_cast<jint>(uid);
}

JNIEXPORT jint JNICALL Java_JniLayerProbe_gidOf(JNIEnv* env, jclass, jstring group) {
  uint32_t gid = 0;
  int err = GetGid(env, group, &gid);
  return err != 0 ? -err : static_cast<jint>(gid);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_userNameOf(JNIEnv* env, jclass, jint uid) {
  return GetUserName(env, uid);
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_groupNameOf(JNIEnv* env, jclass, jint gid) {
  return GetGroupName(env, gid);
}

JNIEXPORT jboolean JNICALL Java_JniLayerProbe_namedClassesFound(JNIEnv* env, jclass) {
  return IPPortFieldsInfo::GetInfo(env) != nullptr &&
         GatewaySourceFieldsInfo::GetInfo(env) != nullptr;
}

JNIEXPORT jstring JNICALL Java_JniLayerProbe_typeNames(JNIEnv* env, jclass, jint type, jint sub) {
  jni::ScopedLocalRef<jstring> t(env, GetTypeName(env, type));
  jni::ScopedLocalRef<jstring> s(env, GetSubTypeName(env, type, sub));
  jni::ScopedUtfChars tc(env, t.get());
  jni::ScopedUtfChars sc(env, s.get());
  return Str(env, std::string(tc.c_str()) + "/" + sc.c_str());
}

}  // extern "C"

}  // namespace tyrn::fs
