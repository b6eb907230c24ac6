// Making a second name of a file, as the C file-system API and the Java
// natives both do it.
#pragma once

namespace tyrn::fs {

class FenClient;

// Makes `dstp` a new name of the file `srcp`, both paths of the client's
// cluster. When `dstp` is a directory the name goes into it: the text
// after the source's last '/' (after the destination's when the source has
// none). 0; EISDIR for a directory source; EEXIST when `dstp` names
// anything else; ENOTDIR when its parent is no directory; or the error of
// a walk or of the link request. `trail` (may be null) receives the trail
// of a walk that led into another cluster (error 136), which the caller
// frees. `caller` opens the traces that name the source, the destination
// and the request.
int LinkPaths(FenClient* client, const char* srcp, const char* dstp, char** trail,
              const char* caller = "link");

}  // namespace tyrn::fs
