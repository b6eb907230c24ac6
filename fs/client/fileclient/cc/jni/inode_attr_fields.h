// Copying an open file's attributes into an existing Java InodeAttributes
// object. For files of natives only.
#pragma once

#include <jni.h>

#include <cstdint>

namespace tyrn::fs {

class Inode;

// Sets the object's fid, size, chunk size, compression flag and file
// handle from the inode as cached (no server request) and gives the size;
// -1 when the object's class lacks one of those fields (traced, the error
// cleared).
int64_t GetInodeAttrFieldIDs(JNIEnv* env, jobject iattr, Inode* inode);

}  // namespace tyrn::fs
