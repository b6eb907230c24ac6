// Natives of the test class NativesProbe: what a test of the file-system
// natives needs from the client that those natives do not offer (a new
// regular file, the build's version strings, the registered page count).
// Built into a library of its own with every layer of the client, so the
// natives under test are in it too.
#include <jni.h>

#include <cstring>
#include <string>

#include "NativesProbe.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/build_info.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

extern "C" {

JNIEXPORT jstring JNICALL Java_NativesProbe_buildVersion(JNIEnv* env, jclass) {
  return env->NewStringUTF(getTyrnBuildVersion());
}

JNIEXPORT jstring JNICALL Java_NativesProbe_patchVersion(JNIEnv* env, jclass) {
  return env->NewStringUTF(getTyrnBuildVersionId());
}

// Makes the regular file `path` (its directory must exist) and gives its
// open handle, or 0.
JNIEXPORT jlong JNICALL Java_NativesProbe_createFile(JNIEnv* env, jclass, jlong client,
                                                     jstring path, jint mode) {
  FenClient* c = ClientOf(client);
  jni::ScopedUtfChars p(env, path);
  const char* slash = std::strrchr(p.c_str(), '/');
  if (slash == nullptr) return 0;
  FidMsg parent;
  if (c->LookupFid(p.c_str(), slash, nullptr, &parent, true, nullptr, nullptr) != 0) return 0;
  FenClntFileAttr attrs;
  attrs.mode = mode;
  FenClntFileAttr made;
  int err = 0;
  Inode* inode = c->Create(&parent, slash + 1, &attrs, p.c_str(), &err, &made, nullptr);
  if (err != 0 && inode != nullptr) {
    c->Close(inode, false);
    return 0;
  }
  return HandleOf(inode);
}

// The "%u.%u.%u" text of the directory of `path`, or null.
JNIEXPORT jstring JNICALL Java_NativesProbe_dirFid(JNIEnv* env, jclass, jlong client,
                                                   jstring path) {
  jni::ScopedUtfChars p(env, path);
  FidMsg fid;
  if (ClientOf(client)->LookupFid(p.c_str(), nullptr, nullptr, &fid, true, nullptr, nullptr) != 0) {
    return nullptr;
  }
  std::string text = std::to_string(fid.cid()) + "." + std::to_string(fid.cinum()) + "." +
                     std::to_string(fid.uniq());
  return env->NewStringUTF(text.c_str());
}

// How many references of the file at `path` others hold; -1 when it cannot
// be opened.
JNIEXPORT jint JNICALL Java_NativesProbe_openRefs(JNIEnv* env, jclass, jlong client, jstring path) {
  FenClient* c = ClientOf(client);
  jni::ScopedUtfChars p(env, path);
  int err = 0;
  Inode* inode = c->Open(p.c_str(), &err, false, nullptr);
  if (inode == nullptr) return -1;
  const jint others = static_cast<jint>(c->itab().AddRefsForTesting(inode, 0)) - 1;
  c->Close(inode, false);
  return others;
}

// The registered heap pages handed out and not given back.
JNIEXPORT jlong JNICALL Java_NativesProbe_heapPagesOut(JNIEnv*, jclass) {
  return static_cast<jlong>(RegPagesCounted());
}

}  // extern "C"

}  // namespace tyrn::fs
