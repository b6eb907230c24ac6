// Natives of the test class StreamsProbe: the calling thread's acting user,
// and the records the streams natives hand to Java, decoded.
#include <jni.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StreamsProbe.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {

namespace {

template <typename M>
bool Parse(JNIEnv* env, jbyteArray bytes, M* out) {
  if (bytes == nullptr) return false;
  jni::ScopedByteElements b(env, bytes, jni::ScopedByteElements::Abort);
  return !b.failed() && out->ParseFromArray(b.data(), static_cast<int>(b.size()));
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_StreamsProbe_installThreadUser(JNIEnv*, jclass, jint uid) {
  const gid_t groups[] = {static_cast<gid_t>(uid)};
  InstallThreadUser(static_cast<uid_t>(uid), groups, kNoEgid);
}

JNIEXPORT jint JNICALL Java_StreamsProbe_threadUid(JNIEnv*, jclass) {
  std::optional<ActingUser> u = SaveThreadUser();
  return u ? static_cast<jint>(u->userID) : -1;
}

JNIEXPORT jint JNICALL Java_StreamsProbe_processUid(JNIEnv*, jclass) {
  return static_cast<jint>(getuid());
}

JNIEXPORT jstring JNICALL Java_StreamsProbe_describeMeta(JNIEnv* env, jclass, jbyteArray bytes) {
  VardelTopicMetaEntry e;
  if (!Parse(env, bytes, &e)) return env->NewStringUTF("unparsable");
  std::string s = "uniq=" + std::to_string(e.topicuniq()) +
                  " seq=" + std::to_string(e.updateseq()) +
                  " deleted=" + (e.isdeleted() ? "true" : "false") + " feeds=";
  for (int i = 0; i < e.feedids_size(); i++) {
    if (i > 0) s += ",";
    s += std::to_string(e.feedids(i));
  }
  return env->NewStringUTF(s.c_str());
}

JNIEXPORT jlongArray JNICALL Java_StreamsProbe_statInfo(JNIEnv* env, jclass, jbyteArray bytes) {
  TopicFeedStatInfo info;
  if (!Parse(env, bytes, &info)) return nullptr;
  const jlong v[] = {static_cast<jlong>(info.physicalsize()),
                     info.minseq(),
                     info.maxseq(),
                     info.feedid(),
                     info.fid().cid(),
                     info.fid().cinum(),
                     info.fid().uniq()};
  jlongArray out = env->NewLongArray(7);
  if (out != nullptr) env->SetLongArrayRegion(out, 0, 7, v);
  return out;
}

JNIEXPORT jintArray JNICALL Java_StreamsProbe_tabletFeeds(JNIEnv* env, jclass, jbyteArray bytes) {
  TopicFeedStatResponse resp;
  if (!Parse(env, bytes, &resp)) return nullptr;
  std::vector<jint> feeds;
  for (const TopicFeedStatInfo& i : resp.feedinfos())
    feeds.push_back(static_cast<jint>(i.feedid()));
  jintArray out = env->NewIntArray(static_cast<jsize>(feeds.size()));
  if (out != nullptr)
    env->SetIntArrayRegion(out, 0, static_cast<jsize>(feeds.size()), feeds.data());
  return out;
}

}  // extern "C"

}  // namespace tyrn::fs
