// Natives of com.tyrn.security.JNISecurity that encrypt, decrypt, seal
// key-file data, hash, and draw random bytes.
#include <cryptopp/sha.h>
#include <jni.h>

#include <cerrno>
#include <vector>

#include "baseutils/security_native_args.h"
#include "com_tyrn_security_JNISecurity.h"
#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

namespace {

// Key-file texts of fewer characters hold no sealed entry.
constexpr int kMinEncodedLen = 2;

using Transform = int (*)(std::span<const uint8_t>, std::span<uint8_t>, int*);

// The output of a transform into an array of exactly outLen bytes.
jbyteArray Transformed(JNIEnv* env, std::span<const uint8_t> in, int outLen, Transform t,
                       jobject holder) {
  std::vector<uint8_t> out(static_cast<size_t>(outLen));
  int written = 0;
  int err = t(in, out, &written);
  if (err != 0) return FailInto(env, holder, err);
  return NewBytes(env, out);
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_Encrypt(JNIEnv* env, jclass,
                                                                        jbyteArray key,
                                                                        jbyteArray data,
                                                                        jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes k(env, key);
    JavaBytes in(env, data);
    if (k.null() || in.null()) return FailInto(env, holder, EINVAL);
    // Nothing seals to nothing.
    if (in.size() == 0) {
      if (k.size() != Security::kKeyLen) return FailInto(env, holder, EINVAL);
      return NewBytes(env, {});
    }
    std::vector<uint8_t> out(static_cast<size_t>(Security::GetEncryptedSize(in.size())));
    int written = 0;
    int err = Security::Encrypt(k.span(), in.span(), std::span<uint8_t>(out), &written);
    if (err != 0) return FailInto(env, holder, err);
    return NewBytes(env, out);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_Decrypt(JNIEnv* env, jclass,
                                                                        jbyteArray key,
                                                                        jbyteArray data,
                                                                        jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes k(env, key);
    JavaBytes in(env, data);
    if (k.null() || in.null() || in.size() < Security::kOverhead) {
      return FailInto(env, holder, EINVAL);
    }
    std::vector<uint8_t> out(static_cast<size_t>(in.size() - Security::kOverhead));
    int written = 0;
    int err = Security::Decrypt(k.span(), in.span(), std::span<uint8_t>(out), &written);
    if (err != 0) return FailInto(env, holder, err);
    return NewBytes(env, out);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_EncodeDataForWritingToKeyFile(
    JNIEnv* env, jclass, jbyteArray data, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes in(env, data);
    if (in.null()) return FailInto(env, holder, EINVAL);
    return Transformed(env, in.span(), Security::GetEncodedLengthForKeyFileData(in.size()),
                       &Security::EncodeDataForWritingToKeyFile, holder);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_DecodeDataFromKeyFile(
    JNIEnv* env, jclass, jbyteArray encoded, jobject holder) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes in(env, encoded);
    if (in.null() || in.size() < kMinEncodedLen) return FailInto(env, holder, EINVAL);
    int plainLen = Security::GetDecodedLengthForKeyFileData(in.span());
    if (plainLen < 0) return FailInto(env, holder, EINVAL);
    return Transformed(env, in.span(), plainLen, &Security::DecodeDataFromKeyFile, holder);
  });
}

// Fills the whole array; a null array throws IllegalArgumentException.
JNIEXPORT void JNICALL Java_com_tyrn_security_JNISecurity_GenerateRandomBlock(JNIEnv* env, jclass,
                                                                              jbyteArray buffer) {
  jni::Guarded(env, 0, [&] {
    if (buffer == nullptr) {
      jni::ThrowNew(env, kIllegalArgumentClass, "JNISecurity_GenerateRandomBlock: NULL buffer");
      return 0;
    }
    jsize n = env->GetArrayLength(buffer);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    Security::GenerateRandomBlock(bytes.data(), n);
    if (n > 0) {
      env->SetByteArrayRegion(buffer, 0, n, reinterpret_cast<const jbyte*>(bytes.data()));
    }
    return 0;
  });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_security_JNISecurity_GenerateRandomNumber(JNIEnv*, jclass) {
  return static_cast<jlong>(Security::GenerateRandomNumber());
}

// The SHA-256 digest; a null array throws IllegalArgumentException.
JNIEXPORT jbyteArray JNICALL Java_com_tyrn_security_JNISecurity_GetHash(JNIEnv* env, jclass, jint,
                                                                        jbyteArray data) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    JavaBytes in(env, data);
    if (in.null()) {
      if (!env->ExceptionCheck()) {
        jni::ThrowNew(env, kIllegalArgumentClass, "JNISecurity_GetHash: NULL data argument");
      }
      return nullptr;
    }
    uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, in.span().data(), in.span().size());
    return NewBytes(env, digest);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
