// Natives of the test class FilesProbe: opening the client of the stand-in
// cluster, and the few things the tests of the namespace natives need that
// those natives do not offer (writing bytes, giving a handle back, making
// many files at once).
#include <jni.h>
#include <sys/uio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FilesProbe.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/java_init_params.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/security/security.h"
#include "fs/proto/common.pb.h"
#include "tests/jni/java/standin_client.h"

namespace tyrn::fs {

extern "C" {

JNIEXPORT jint JNICALL Java_FilesProbe_markSecure(JNIEnv* env, jclass, jstring cluster) {
  return testing::MarkStandinSecure(env, cluster);
}

JNIEXPORT jlong JNICALL Java_FilesProbe_openClient(JNIEnv* env, jclass, jstring cluster,
                                                   jlongArray ips, jobject params) {
  return testing::OpenStandinClient(env, cluster, ips, params);
}

JNIEXPORT void JNICALL Java_FilesProbe_closeClient(JNIEnv*, jclass, jlong client) {
  testing::CloseStandinClient(client);
}

JNIEXPORT jstring JNICALL Java_FilesProbe_rootFid(JNIEnv* env, jclass, jlong client) {
  FidMsg root;
  ClientOf(client)->GetRootFid(&root);
  return env->NewStringUTF(FidText(root).c_str());
}

JNIEXPORT jint JNICALL Java_FilesProbe_write(JNIEnv* env, jclass, jlong client, jlong file,
                                             jlong offset, jbyteArray data) {
  jni::ScopedByteElements bytes(env, data, jni::ScopedByteElements::Abort);
  // The write takes vectors cut at the file's 8 KiB blocks.
  constexpr size_t kBlock = 8192;
  std::vector<iovec> v;
  for (size_t done = 0; done < bytes.size();) {
    const size_t in = (static_cast<size_t>(offset) + done) % kBlock;
    const size_t n = std::min(kBlock - in, bytes.size() - done);
    v.push_back(iovec{bytes.data() + done, n});
    done += n;
  }
  FenClient* c = ClientOf(client);
  Inode* inode = InodeOf(file);
  int n = c->WriteBuffered(inode, static_cast<uint64_t>(offset), static_cast<int>(bytes.size()),
                           static_cast<int>(v.size()), v.data(), false, false, 0, false, true);
  if (n < 0) return n;
  int err = c->FlushBuffersNoWait(inode);
  FidMsg fid = inode->primaryFid();
  if (err == 0) err = c->FlushBuffers(&fid);
  return err != 0 ? -err : n;
}

JNIEXPORT jint JNICALL Java_FilesProbe_close(JNIEnv*, jclass, jlong client, jlong file) {
  return ClientOf(client)->Close(InodeOf(file), true);
}

JNIEXPORT jint JNICALL Java_FilesProbe_makeFiles(JNIEnv* env, jclass, jlong client, jstring dir,
                                                 jstring prefix, jint count) {
  FenClient* c = ClientOf(client);
  jni::ScopedUtfChars d(env, dir);
  jni::ScopedUtfChars p(env, prefix);
  if (SetThreadUser(env, c, nullptr) != 0) return -1;
  FidMsg parent;
  int err = c->LookupFid(d.c_str(), nullptr, nullptr, &parent, true, nullptr, nullptr);
  if (err != 0) return err;
  FenClntFileAttr attrs;
  attrs.mode = 0644;
  for (int i = 0; i < count; i++) {
    const std::string name = p.c_str() + std::to_string(i);
    FenClntFileAttr reply;
    Inode* inode = c->Create(&parent, name.c_str(), &attrs, nullptr, &err, &reply, nullptr);
    if (inode != nullptr) c->Close(inode, false);
    if (err != 0) return err;
  }
  return 0;
}

}  // extern "C"

}  // namespace tyrn::fs
