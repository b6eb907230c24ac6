// The pieces that the path walk is built from, and the attribute fetch that
// the walks and listings share. Private to the namespace folder.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "fs/client/fileclient/cc/client/request_loop.h"
#include "fs/proto/fileserver.pb.h"

namespace tyrn::fs {

class FenClient;
struct FenClntFileAttr;

// The request's components become those of `path`: every run of
// characters other than '/', in order; "." when there is none.
void GetPathComponents(const char* path, PathWalkPlusRequest* req);
// The request's components become those that the reply left unresolved:
// "." when it consumed them all, none when it answered more than were sent.
void InitWithUnresolvedPath(PathWalkPlusRequest* req, const PathWalkPlusResponse& resp);
// Appends "/" and each component from numRcvd up to numSent to `path` (a
// kMaxPathLen buffer holding a link's target) and hands a copy to
// *trailPath when given. 136, or ENAMETOOLONG when the text does not fit
// (path is then unchanged).
int AddTrailPath(uint32_t numSent, uint32_t numRcvd, char* path, char** trailPath,
                 const PathWalkPlusRequest& req);
// Puts `src` in front of the text that starts at `dest`, never writing
// below `sentinel`; the new start, or null when it does not fit.
char* prepend(char* dest, const char* src, const char* sentinel);

// An exchange of program 28 about `fid`, served by any replica, with the
// words that end its profile line (which must outlive the exchange).
template <class Response>
RpcExchange FileExchange(uint16_t procedure, const char* procName,
                         const google::protobuf::MessageLite* request, Response* response,
                         const FidMsg* fid, const char* profileWords) {
  RpcExchange x;
  x.program = FileServerProgramId;
  x.procedure = procedure;
  x.procName = procName;
  x.request = request;
  x.response = response;
  x.status = RpcExchange::StatusOf<Response>;
  x.fid = fid;
  x.profileWords = profileWords;
  return x;
}

// Gives `owner` volume attributes that it owns (reusing its own, whose old
// name goes): the linked volume's name and link type, the link's own fid.
void AttachVolAttr(FenClntFileAttr* owner, const std::string& volName, VolLinkAttributeType type,
                   const FidMsg& linkFid);

// A volume's root directory is (its root container, 16, 2).
constexpr uint32_t kVolumeRootInode = 16;
constexpr uint32_t kVolumeRootUniq = 2;
FidMsg VolumeRootFid(uint32_t rootCid);

// How traces name a kind of file: "regular file", "directory", ...
const char* FileKindName(FileType t);

// The error of a reply that is good but cannot be used: it lacks what it
// must carry, or makes no progress.
constexpr int kBadReply = EIO;

}  // namespace tyrn::fs
