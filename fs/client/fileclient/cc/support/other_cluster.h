// Where a path operation stands: a client and a path of its cluster. When a
// walk leads through a link into another cluster (136, with the rest of the
// path as its trail), the operation goes on with the trail's path on the
// client of the cluster that the trail names; the hops are bounded, so
// links that lead round in a circle end in ELOOP. A cluster that cannot be
// connected leaves the 136.
//
// One per operation, on the caller's thread. The clients it connects hold a
// reference each, given back when it ends; the client it starts with stays
// the caller's.
#pragma once

#include <string>
#include <vector>

namespace tyrn::fs {

class FenClient;

inline constexpr int kOtherCluster = 136;  // "Path has symlinks to another cluster"
inline constexpr int kMaxClusterHops = 8;

class ClusterPath {
 public:
  ClusterPath(FenClient* client, const char* path) : client_(client), path_(path) {}
  ~ClusterPath();
  ClusterPath(const ClusterPath&) = delete;
  ClusterPath& operator=(const ClusterPath&) = delete;

  FenClient* client() const { return client_; }
  const char* path() const { return path_.c_str(); }

  // After a walk of the whole path answered `err`: with 136 and a trail,
  // moves on to the trail's cluster and returns true (the operation starts
  // again). Otherwise, or when it cannot move on, false with *err the
  // result. Takes the trail and frees it.
  bool Follow(char* trail, int* err);
  // The same after a walk of the path's parent only: the trail is of the
  // parent, and the last name of the path is added to it.
  bool FollowParent(char* trail, int* err);
  // The client the operation ended on, with a reference of the caller's.
  FenClient* TakeClient();

 private:
  bool MoveTo(const std::string& trail, int* err);

  FenClient* client_;
  std::string path_;
  std::vector<FenClient*> connected_;
};

// The text after the last '/' of `path` (all of it without one).
const char* LastName(const char* path);
// The text before the last '/' of `path`: "/" when that is empty.
std::string ParentOf(const char* path);

}  // namespace tyrn::fs
