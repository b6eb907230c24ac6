// Natives of the test class StreamsProbe: the calling thread's acting user,
// the records the streams natives hand to Java, decoded, and messages put
// through the table path as a producer writes them.
#include <jni.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "StreamsProbe.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/vardel/stream_put.h"

namespace tyrn::fs {

namespace {

template <typename M>
bool Parse(JNIEnv* env, jbyteArray bytes, M* out) {
  if (bytes == nullptr) return false;
  jni::ScopedByteElements b(env, bytes, jni::ScopedByteElements::Abort);
  return !b.failed() && out->ParseFromArray(b.data(), static_cast<int>(b.size()));
}

// Puts one row of `count` messages of `value` into the partition; 0, or
// the first error.
int PutMessages(JNIEnv* env, const std::string& stream, const std::string& topic, int feed,
                int count, const std::string& value) {
  // For the life of the process, as the streams client's own objects are.
  static VardelClient* client = new VardelClient(nullptr, kVardelAdminMagic, env);
  VardelStreamInfo* s = nullptr;
  if (int err = client->OpenStream(StringRef(stream.data(), stream.size()), true, &s)) return err;
  const StringRef name(topic.data(), topic.size());
  StringRef metaKey;
  client->keyFormat()->EncodeTopicMetaKey(name, &metaKey);
  VardelTopicMetaEntry meta;
  int err = client->LookupTopicMetaEntry(s, metaKey, &name, false, &meta);
  metaKey.FreeCopy();
  int family = 0;
  if (err == 0) {
    err = TableStateOf(s->inode_)->GetFamilyId(s->fenclient_,
                                               VardelDefaults()->cfmessages().c_str(), &family);
  }
  StringRef key;
  if (err == 0) err = client->keyFormat()->EncodeMsgKey(name, feed, meta.topicuniq(), &key);
  if (err == 0) {
    PutResponse resp;
    err = testing::PutStreamRows(
        s, {{std::string(key.data(), key.size()), {{family, testing::MessageRowOf(count, value)}}}},
        &resp);
    if (err == 0 && (resp.row_status_size() != 1 || resp.row_status(0) != 0)) err = EIO;
    key.FreeCopy();
  }
  client->CloseStream(s, err);
  return err;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_StreamsProbe_putMessages(JNIEnv* env, jclass, jstring stream,
                                                     jstring topic, jint feed, jint count,
                                                     jstring value) {
  jni::ScopedUtfChars s(env, stream);
  jni::ScopedUtfChars t(env, topic);
  jni::ScopedUtfChars v(env, value);
  if (s.c_str() == nullptr || t.c_str() == nullptr || v.c_str() == nullptr) return EINVAL;
  return PutMessages(env, s.c_str(), t.c_str(), feed, count, v.c_str());
}

JNIEXPORT void JNICALL Java_StreamsProbe_installThreadUser(JNIEnv*, jclass, jint uid) {
  const gid_t groups[] = {static_cast<gid_t>(uid)};
  InstallThreadUser(static_cast<uid_t>(uid), groups, kNoEgid);
}

JNIEXPORT void JNICALL Java_StreamsProbe_clearThreadUser(JNIEnv*, jclass) {
  RestoreThreadUser(std::nullopt);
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

JNIEXPORT jint JNICALL Java_StreamsProbe_liveConsumers(JNIEnv*, jclass) {
  return ListenerImpl::Live();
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
