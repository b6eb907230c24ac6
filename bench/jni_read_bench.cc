// jni_read: MB/s of readRPC from Java in calls of 1 MiB of pages, against
// ReadRPC from C++ in calls of 1 MiB, on one client of the read peer's
// file. The Java machine runs in this process; the natives under test are
// registered on its classes from the library's objects.
#include <dlfcn.h>
#include <jni.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/read_peer.h"
#include "com_tyrn_fs_jni_Page.h"
#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = 1u << 20;
constexpr uint32_t kBlock = 8192;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "jni_read: %s\n", what);
  std::abort();
}

struct JniReadState {
  fs::FenClient* client = nullptr;
  fs::Inode* inode = nullptr;
  JNIEnv* env = nullptr;
  jclass bench = nullptr;
  jmethodID read = nullptr;
  jobjectArray pages = nullptr;
  uint64_t javaNext = 0;
  std::vector<char> buffer = std::vector<char>(kCallBytes);
  std::vector<iovec> iov = std::vector<iovec>(kCallBytes / kBlock);
  uint64_t next = 0;
};

// Starts a Java machine in this process with the bench classes.
JNIEnv* StartJvm() {
  void* lib = dlopen(TYRN_BENCH_LIBJVM, RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) Fail(dlerror());
  using Create = jint (*)(JavaVM**, void**, void*);
  auto create = reinterpret_cast<Create>(dlsym(lib, "JNI_CreateJavaVM"));
  if (create == nullptr) Fail("no JNI_CreateJavaVM");
  static std::string classPath = std::string("-Djava.class.path=") + TYRN_BENCH_CLASSPATH;
  JavaVMOption options[] = {{classPath.data(), nullptr}, {const_cast<char*>("-Xrs"), nullptr}};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = 2;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (create(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) Fail("no Java machine");
  return env;
}

void RegisterNativesOn(JNIEnv* env, const char* cls, std::vector<JNINativeMethod> methods) {
  jclass c = env->FindClass(cls);
  if (c == nullptr ||
      env->RegisterNatives(c, methods.data(), static_cast<jint>(methods.size())) != 0) {
    Fail(cls);
  }
}

JniReadState& State() {
  static JniReadState* s = [] {
    auto* st = new JniReadState;  // lives for the program, as its client does
    const ReadPeer& peer = GetReadPeer();
    auto* params = new fs::FenClientInitParams;  // read by the process for good
    params->hardMount = false;
    uint64_t qarn = peer.qarn;
    int err = 0;
    st->client = fs::FenClient::GetClient(nullptr, "standin", &qarn, 1, 0, 0, 0, nullptr, nullptr,
                                          false, params, &err);
    if (st->client == nullptr) Fail("no client");
    fs::FidMsg fid = peer.file;
    st->inode = st->client->Open(&fid, &err, true);
    if (st->inode == nullptr) Fail("no file");

    JNIEnv* env = StartJvm();
    st->env = env;
    RegisterNativesOn(
        env, "com/tyrn/fs/jni/TyrnClient",
        {{const_cast<char*>("readRPC"),
          const_cast<char*>("(JJ[Lcom/tyrn/fs/jni/Page;JLcom/tyrn/fs/jni/SecondaryFid;"
                            "Ljava/lang/String;[JLjava/lang/String;"
                            "Lcom/tyrn/fs/jni/ErrorValue;Lcom/tyrn/fs/jni/InodeAttributes;)I"),
          reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_TyrnClient_readRPC)}});
    RegisterNativesOn(env, "com/tyrn/fs/jni/Page",
                      {{const_cast<char*>("allocateByteBuf"), const_cast<char*>("(IZZ)Z"),
                        reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_Page_allocateByteBuf)}});
    jclass bench = env->FindClass("JniReadBench");
    if (bench == nullptr) Fail("no JniReadBench class");
    st->bench = static_cast<jclass>(env->NewGlobalRef(bench));
    st->read = env->GetStaticMethodID(bench, "read", "(JJ[Lcom/tyrn/fs/jni/Page;JJJ)J");
    jmethodID pages = env->GetStaticMethodID(bench, "pages", "(I)[Lcom/tyrn/fs/jni/Page;");
    if (st->read == nullptr || pages == nullptr) Fail("no bench methods");
    jobject made =
        env->CallStaticObjectMethod(bench, pages, static_cast<jint>(kCallBytes / kBlock));
    if (made == nullptr || env->ExceptionCheck()) Fail("no pages");
    st->pages = static_cast<jobjectArray>(env->NewGlobalRef(made));
    return st;
  }();
  return *s;
}

void SetUp() { State(); }

uint64_t JavaReads(uint64_t n) {
  JniReadState& s = State();
  jlong next =
      s.env->CallStaticLongMethod(s.bench, s.read, fs::HandleOf(s.client), fs::HandleOf(s.inode),
                                  s.pages, static_cast<jlong>(s.javaNext), static_cast<jlong>(n),
                                  static_cast<jlong>(kReadPeerFileBytes));
  if (next < 0 || s.env->ExceptionCheck()) Fail("a Java read failed");
  s.javaNext = static_cast<uint64_t>(next);
  return n * kCallBytes;
}

uint64_t CppReads(uint64_t n) {
  JniReadState& s = State();
  for (uint64_t i = 0; i < n; i++) {
    for (size_t b = 0; b < s.iov.size(); b++) s.iov[b] = {s.buffer.data() + b * kBlock, kBlock};
    bool eof = false;
    uint64_t local = 0;
    int got = s.client->ReadRPC(s.inode, s.next, kCallBytes, s.next + kCallBytes,
                                static_cast<int>(s.iov.size()), s.iov.data(), &eof, nullptr, &local,
                                nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    if (got != static_cast<int>(kCallBytes)) Fail("a C++ read failed");
    s.next = (s.next + kCallBytes) % kReadPeerFileBytes;
  }
  return n * kCallBytes;
}

const bool kRegistered = Register({"jni_read", Unit::kMBps, JavaReads, CppReads, SetUp});

}  // namespace
}  // namespace tyrn::bench
