// jni_read: MB/s of readRPC from Java in calls of 1 MiB of pages, against
// ReadRPC from C++ in calls of 1 MiB, on one client of the read peer's
// file. The Java machine runs in this process; the natives under test are
// registered on its classes from the library's objects.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_jvm.h"
#include "bench/harness.h"
#include "bench/read_client.h"
#include "bench/read_peer.h"
#include "com_tyrn_fs_jni_Page.h"
#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = kReadCallBytes;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "jni_read: %s\n", what);
  std::abort();
}

struct JniReadState {
  ReadClient* cpp = nullptr;  // its client and file serve the Java reads too
  JNIEnv* env = nullptr;
  jclass bench = nullptr;
  jmethodID read = nullptr;
  jobjectArray pages = nullptr;
  uint64_t javaNext = 0;
};

JniReadState& State() {
  static JniReadState* s = [] {
    auto* st = new JniReadState;  // lives for the program, as its client does
    st->cpp = OpenReadClient();
    JNIEnv* env = BenchJvm();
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
    jobject made = env->CallStaticObjectMethod(bench, pages, static_cast<jint>(kCallBytes / 8192));
    if (made == nullptr || env->ExceptionCheck()) Fail("no pages");
    st->pages = static_cast<jobjectArray>(env->NewGlobalRef(made));
    return st;
  }();
  return *s;
}

void SetUp() { State(); }

uint64_t JavaReads(uint64_t n) {
  JniReadState& s = State();
  jlong next = s.env->CallStaticLongMethod(s.bench, s.read, fs::HandleOf(s.cpp->client),
                                           fs::HandleOf(s.cpp->inode), s.pages,
                                           static_cast<jlong>(s.javaNext), static_cast<jlong>(n),
                                           static_cast<jlong>(kReadPeerFileBytes));
  if (next < 0 || s.env->ExceptionCheck()) Fail("a Java read failed");
  s.javaNext = static_cast<uint64_t>(next);
  return n * kCallBytes;
}

uint64_t CppReads(uint64_t n) { return State().cpp->Read(n); }

const bool kRegistered = Register({"jni_read", Unit::kMBps, JavaReads, CppReads, SetUp});

}  // namespace
}  // namespace tyrn::bench
