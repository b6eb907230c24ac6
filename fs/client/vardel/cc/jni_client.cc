// What the streams base does for the Java natives: installing the Java
// caller on a stream's cluster client.
#include <jni.h>

#include <cerrno>

#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/vardel/cc/vardelclient.h"

namespace tyrn::fs {

int VardelClient::SetThreadUserInfo(JNIEnv* env, jobject userInfo, const char* streamName) {
  FenClient* client = StreamClusterClient(streamName);
  if (client == nullptr) return EINVAL;
  return SetThreadUser(env, client, userInfo);
}

}  // namespace tyrn::fs
