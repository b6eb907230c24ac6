#include "fs/client/fileclient/cc/jni/namespace_steps.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

int MakeDirsUnder(FenClient* client, const FidMsg& parent, const char* dirs, int mask, int mode,
                  bool compress, uint64_t chunkSize, FidMsg* last) {
  FidMsg dir = parent;
  const char* p = dirs;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    const std::string component = slash != nullptr ? std::string(p, slash) : std::string(p);
    // Mkdir leaves the child alone when the name exists as anything but a
    // directory: an unset container id shows it.
    FidMsg child;
    child.set_cid(0);
    int err = Positive(client->Mkdir(&dir, component.c_str(), mask, mode, &child, compress,
                                     chunkSize, nullptr, nullptr, nullptr));
    if (err == EEXIST && child.cid() == 0) return ENOTDIR;
    if (err != 0 && err != EEXIST) return err;
    dir = child;
    if (slash == nullptr || slash[1] == '\0') {
      *last = dir;
      return err;
    }
    p = slash + 1;
  }
}

}  // namespace tyrn::fs
