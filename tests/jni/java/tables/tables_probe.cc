// Natives of the test class TablesProbe: opening the client of the stand-in
// cluster, the records the Java side serialises, and a row read straight
// from its tablet, decoded to text, so that tests see what the puts stored.
#include <jni.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TablesProbe.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/java_init_params.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/jni_put.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/arena.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "tests/jni/java/standin_client.h"

namespace tyrn::fs {

namespace {

jbyteArray Serialised(JNIEnv* env, const google::protobuf::MessageLite& msg) {
  const std::string bytes = msg.SerializeAsString();
  return jni::NewByteArray(env, bytes.data(), bytes.size());
}

struct RowText {
  std::string out;
  int64_t ts = 0;
};

void Column(void* arg, const char* name, size_t len) {
  std::string& out = static_cast<RowText*>(arg)->out;
  out.push_back(' ');
  out.append(name, len);
  out.push_back('=');
}
void Value(void* arg, const rowfmt::RowColTime* time, bool) {
  static_cast<RowText*>(arg)->ts = time->CellTS();
}
void Delete(void* arg) {
  auto* t = static_cast<RowText*>(arg);
  t->out.append("-@").append(std::to_string(t->ts)).push_back(';');
}
void Binary(void* arg, const char* bytes, size_t len) {
  auto* t = static_cast<RowText*>(arg);
  t->out.append(bytes, len).append("@").append(std::to_string(t->ts)).push_back(';');
}

const rowfmt::RowColDecoder::TokenCallbacks kText = {Column, Value,  Delete, nullptr,
                                                     Binary, Delete, nullptr};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_TablesProbe_markSecure(JNIEnv* env, jclass, jstring cluster) {
  return testing::MarkStandinSecure(env, cluster);
}

JNIEXPORT jlong JNICALL Java_TablesProbe_openClient(JNIEnv* env, jclass, jstring cluster,
                                                    jlongArray ips, jobject params) {
  return testing::OpenStandinClient(env, cluster, ips, params);
}

JNIEXPORT void JNICALL Java_TablesProbe_closeClient(JNIEnv*, jclass, jlong client) {
  testing::CloseStandinClient(client);
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_familyAttr(JNIEnv* env, jclass, jstring name,
                                                         jint maxVersions) {
  jni::ScopedUtfChars n(env, name);
  ColumnFamilyAttr attr;
  attr.mutable_schfamily()->set_name(n.c_str());
  attr.mutable_schfamily()->set_maxversions(maxVersions);
  return Serialised(env, attr);
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_tableAttr(JNIEnv* env, jclass, jboolean json) {
  TableAttr attr;
  attr.set_json(json == JNI_TRUE);
  return Serialised(env, attr);
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_jsonDoc(JNIEnv* env, jclass, jstring jtext) {
  jni::ScopedUtfChars text(env, jtext);
  Arena arena;
  rowfmt::Document* d = rowfmt::Document::Alloc(&arena, true, false);
  std::string v = text.c_str();
  d->set(StringRef(std::string_view("v")), v);
  std::string out(d->GetRowColSerializedSize(false), '\0');
  uint32_t used = 0;
  if (d->SerializeToBuffer(out.data(), static_cast<uint32_t>(out.size()), false, nullptr, &used) !=
      0) {
    return nullptr;
  }
  return jni::NewByteArray(env, out.data(), used);
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_kvKey(JNIEnv* env, jclass, jint intKey) {
  KvStoreKey key;
  key.set_type(UintKey);
  key.set_intkey(static_cast<uint32_t>(intKey));
  return Serialised(env, key);
}

JNIEXPORT jstring JNICALL Java_TablesProbe_readRow(JNIEnv* env, jclass, jlong client, jlong table,
                                                   jbyteArray jkey) {
  FenClient* c = ClientOf(client);
  Inode* inode = InodeOf(table);
  jni::ScopedByteElements k(env, jkey, jni::ScopedByteElements::Abort);
  const std::string key(reinterpret_cast<const char*>(k.data()), k.size());
  TabletEntry te;
  int err = TableStateOf(inode)->GetTabletEntry(c, StringRef(key.data(), key.size()), &te, false);
  GetRequest req;
  GetResponse resp;
  iovec iov{};
  Arena arena;
  if (err == 0) {
    req.mutable_tablet()->CopyFrom(te.fid_);
    GetRequest::Row* row = req.add_keys();
    row->set_key(key);
    row->mutable_constraint()->set_maxversions(100);
    err = c->AddCredentials(req.mutable_creds(), nullptr, nullptr);
  }
  if (err == 0) err = c->DBGetRPC(inode, &te.fid_, &req, &resp, &iov, &arena);
  if (err == 0 && resp.rows_size() != 1) err = 71;
  RowText text;
  std::string& out = text.out;
  if (err == 0 && resp.rows(0).row_status() == 0) {
    const GetResponse::Row& row = resp.rows(0);
    const char* data = static_cast<const char*>(iov.iov_base) + row.offset();
    rowfmt::RowColDecoder decoder;
    decoder.Init(&kText, false);
    for (const FamilyValueIndex& v : row.values()) {
      out.append("[").append(std::to_string(v.id())).push_back(']');
      if (decoder.Decode(data, v.length(), &text) != 0) err = 71;
      data += v.length();
    }
  }
  if (err != 0) out = std::string("error ").append(std::to_string(err));
  return env->NewStringUTF(out.c_str());
}

JNIEXPORT jstring JNICALL Java_TablesProbe_tabletFid(JNIEnv* env, jclass, jlong client, jlong table,
                                                     jbyteArray jkey) {
  jni::ScopedByteElements k(env, jkey, jni::ScopedByteElements::Abort);
  TabletEntry te;
  const int err = TableStateOf(InodeOf(table))
                      ->GetTabletEntry(ClientOf(client),
                                       StringRef(reinterpret_cast<const char*>(k.data()), k.size()),
                                       &te, false);
  const std::string text =
      err != 0 ? std::string("error ").append(std::to_string(err)) : FidText(te.fid_);
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT void JNICALL Java_TablesProbe_failBackgroundFlush(JNIEnv*, jclass, jlong table,
                                                            jint error) {
  TableStateOf(InodeOf(table))->set_periodic_flush_failed(error);
}

JNIEXPORT jint JNICALL Java_TablesProbe_closeTable(JNIEnv*, jclass, jlong client, jlong table) {
  return ClientOf(client)->Close(InodeOf(table), true);
}

JNIEXPORT jlong JNICALL Java_TablesProbe_rpcsCompleted(JNIEnv*, jclass) {
  return static_cast<jlong>(ClientCounterValue(ClientCounter::totalrpcscompleted));
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_bulkTableAttr(JNIEnv* env, jclass, jboolean json,
                                                            jboolean bulkLoad) {
  TableAttr attr;
  attr.set_json(json == JNI_TRUE);
  attr.set_bulkload(bulkLoad == JNI_TRUE);
  return Serialised(env, attr);
}

JNIEXPORT jbyteArray JNICALL Java_TablesProbe_oneCell(JNIEnv* env, jclass, jstring qualifier,
                                                      jbyteArray value, jlong ts) {
  jni::ScopedUtfChars q(env, qualifier);
  jni::ScopedByteElements v(env, value, jni::ScopedByteElements::Abort);
  std::string out;
  rowfmt::RowColEncoder enc;
  enc.Init([](void* arg, const char* bytes,
              size_t len) { static_cast<std::string*>(arg)->append(bytes, len); },
           &out, 0, false, false, false, nullptr);
  if (enc.PutColumn(q.c_str(), strlen(q.c_str())) != 0 || enc.PutValue(ts, true) != 0 ||
      enc.PutBinary(reinterpret_cast<const char*>(v.data()), v.size()) != 0) {
    return nullptr;
  }
  return jni::NewByteArray(env, out.data(), out.size());
}

JNIEXPORT jobject JNICALL Java_TablesProbe_oversizedDirectBuffer(JNIEnv* env, jclass,
                                                                 jlong capacity) {
  static char few[16];
  return env->NewDirectByteBuffer(few, capacity);
}

JNIEXPORT void JNICALL Java_TablesProbe_failPutScratch(JNIEnv*, jclass, jint n) {
  FailPutScratch(n);
}

namespace {

// The trace that captures the calling thread's entries while a test asks
// for them, made at the first capture and never destroyed: a library
// thread may still hold it. Its log goes at exit.
struct Capture {
  GTrace* trace = nullptr;
  GTrace* saved = nullptr;
  std::string dir;
  std::string log;
  std::streamoff from = 0;
};
Capture gCapture;

void RemoveCaptureLog() {
  std::remove(gCapture.log.c_str());
  ::rmdir(gCapture.dir.c_str());
}

}  // namespace

JNIEXPORT void JNICALL Java_TablesProbe_startTraceCapture(JNIEnv*, jclass) {
  if (gCapture.trace == nullptr) {
    char dir[] = "/tmp/tyrn-probe-trace-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    gCapture.dir = dir;
    gCapture.log = gCapture.dir + "/trace.log";
    auto* trace = new GTrace();
    if (trace->Initialize(8192, CONTINUOUS, false, gCapture.log.c_str(), GTrace::kMaxLogSizeMiB, 1,
                          0, 64) != 0) {
      return;
    }
    gCapture.trace = trace;
    std::atexit(RemoveCaptureLog);
  }
  gCapture.trace->GetMyGT()->FlushOutput();
  std::ifstream in(gCapture.log, std::ios::ate);
  gCapture.from = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  gCapture.saved = GT;
  GT = gCapture.trace;
}

JNIEXPORT jstring JNICALL Java_TablesProbe_stopTraceCapture(JNIEnv* env, jclass) {
  if (gCapture.trace == nullptr || GT != gCapture.trace) return env->NewStringUTF("");
  gCapture.trace->GetMyGT()->FlushOutput();
  GT = gCapture.saved;
  std::ifstream in(gCapture.log);
  in.seekg(gCapture.from);
  std::stringstream text;
  text << in.rdbuf();
  return env->NewStringUTF(text.str().c_str());
}

}  // extern "C"

}  // namespace tyrn::fs
