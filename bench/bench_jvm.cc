#include "bench/bench_jvm.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tyrn::bench {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench jvm: %s\n", what);
  std::abort();
}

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

}  // namespace

JNIEnv* BenchJvm() {
  static JNIEnv* env = StartJvm();
  return env;
}

void RegisterNativesOn(JNIEnv* env, const char* cls, std::vector<JNINativeMethod> methods) {
  jclass c = env->FindClass(cls);
  if (c == nullptr ||
      env->RegisterNatives(c, methods.data(), static_cast<jint>(methods.size())) != 0) {
    Fail(cls);
  }
}

}  // namespace tyrn::bench
