// The Java objects that describe a file: a JNIFileStatus built from the
// client's attribute record, and the compression names that status objects
// and attribute changes use. For files of natives only.
#pragma once

#include <jni.h>

#include <cstdint>

namespace tyrn::fs {

class FenClient;
struct FenClntFileAttr;

// A new JNIFileStatus of `cls` for `attr`. `path` is the path given as it
// is, unless `needSlashTyrn`, when it is the client's "/tyrn/<cluster>/"
// followed by `pathname`. The authority is `auth` unless it is null or
// empty, then the client's own. `sympath` (may be null) is the link's
// target. Every local reference it makes, it deletes again, so a caller
// may build any number of them in one native. Null when the object cannot
// be made (the class lacks the constructor: traced, the error cleared).
jobject createJNIFileStatus(JNIEnv* env, FenClient* client, jstring path,
                            const FenClntFileAttr& attr, jclass cls, jstring sympath,
                            bool needSlashTyrn, const char* pathname, const char* auth);

// A new Java string of the name of a compressor type ("unknown" above 3).
jstring GetCompressionName(JNIEnv* env, uint8_t type);
// The compressor type of a name ("default", "lzf", "lz4", "zlib", matched
// exactly): 0, or -1 for another name or an unreadable string.
int GetCompressionId(JNIEnv* env, jstring name, uint8_t* type);

}  // namespace tyrn::fs
