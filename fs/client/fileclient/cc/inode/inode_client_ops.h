// What inodes need of the file client above them. The client implements it
// and hands it to its inode table (InodeTab::set_client_ops) before the
// table is used; the inode layer never includes the client's headers.
#pragma once

namespace tyrn::fs {

class FenClient;
class FidMsg;
class Inode;

class InodeClientOps {
 public:
  // Removes `name` from the directory `parent` for `client`: the deferred
  // unlink of a file that was removed while open. Called with no lock of the
  // table held. 0 or the error.
  virtual int Unlink(FenClient* client, const FidMsg& parent, const char* name) = 0;
  // Asks the table's server for its attributes and stores them in `inode`
  // (Inode::setTableAttr). True on success.
  virtual bool SetTableAttr(FenClient* client, Inode* inode) = 0;

 protected:
  ~InodeClientOps() = default;
};

}  // namespace tyrn::fs
