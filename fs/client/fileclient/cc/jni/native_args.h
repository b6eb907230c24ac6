// What the namespace, status and listing natives share beyond the calling
// convention of jni_common.h: their string arguments, the split of a path
// at its last '/', and the trail path of a walk that crossed into another
// cluster. For files of natives only.
#pragma once

#include <jni.h>

#include <string>

#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

// "Path has symlinks to another cluster": the walk left the rest of the
// path (its trail) for the caller to follow there.
inline constexpr int kOtherClusterError = 136;

// A string argument of a native. A null string counts as empty (natives
// refuse both with EINVAL); one whose characters cannot be had is
// unreadable, and the machine's error for it is cleared so that the native
// can still report through the error-value object.
class StringArg {
 public:
  StringArg(JNIEnv* env, jstring s) : chars_(env, s) {
    if (chars_.failed()) env->ExceptionClear();
  }
  bool unreadable() const { return chars_.failed(); }
  bool empty() const { return chars_.c_str() == nullptr || chars_.c_str()[0] == '\0'; }
  // The text; "" for a null string.
  const char* c_str() const { return chars_.c_str() != nullptr ? chars_.c_str() : ""; }
  // The text, or null for a null string.
  const char* get() const { return chars_.c_str(); }

 private:
  jni::ScopedUtfChars chars_;
};

// A path cut at its last '/': `parent` is the text before it and `name` the
// text after it. False for a path without a '/', or with nothing after it:
// no name to make, remove or rename.
struct SplitPath {
  std::string parent;
  std::string name;
};
bool SplitAtLastSlash(const char* path, SplitPath* out);

// A walk of a parent directory stopped at a link into another cluster:
// appends "/" and the final name to its malloc'd trail, so that the whole
// operation can be repeated there. Leaves a null trail alone.
void ExtendTrail(char** trail, const char* name);

}  // namespace tyrn::fs
