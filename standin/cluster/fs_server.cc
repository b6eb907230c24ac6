#include "standin/cluster/fs_server.h"

#include <algorithm>
#include <memory>

#include "fs/proto/fileserver.pb.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_data.h"
#include "standin/cluster/fs_serve.h"
#include "standin/cluster/fs_write.h"

namespace tyrn::fs::standin {

namespace {

template <class Out>
int32_t Removed(const FileServer& s, const Caller& c, const FidMsg& parent, const std::string& name,
                RemoveKind kind, bool wantAttrs, Out* out, std::string* volName = nullptr) {
  int err = s.files->Remove(c, parent, name, kind,
                            IfWanted(wantAttrs, out->mutable_postparentattr()), volName);
  if (!wantAttrs || err) out->clear_postparentattr();
  return err;
}

int32_t Mkdir(const FileServer& s, const Caller& c, const MkdirRequest& in, MkdirResponse* out) {
  NewObject o;
  o.type = FTDirectory;
  o.sattr = in.sattr();
  int err = Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
  if (in.needcontainersize())
    out->set_containernumblocks(s.files->ContainerBlocks(in.parent().cid()));
  return err;
}

int32_t Setattr(const FileServer& s, const Caller& c, const SetattrRequest& in,
                SetattrResponse* out) {
  return s.files->Setattr(c, in.node(), in.sattr(), in.checkpermsforowner(),
                          IfWanted(in.needrespattrs(), out->mutable_attr()));
}

void ServeCreations(Node& node, const FileServer& f) {
  Serve<MkdirRequest, MkdirResponse>(node, MkdirProc, f, true, ByParent, Mkdir);
  Serve<MkdirRequest, MkdirResponse>(node, MkdirSUProc, f, true, ByParent, Mkdir);
  Serve<CreateRequest, CreateResponse>(
      node, CreateProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const CreateRequest& in, CreateResponse* out) {
        NewObject o;
        o.sattr = in.sattr();
        int err = Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
        if (in.needcontainersize()) {
          out->set_containernumblocks(s.files->ContainerBlocks(in.parent().cid()));
        }
        return err;
      });
  Serve<CreateDevRequest, CreateDevResponse>(
      node, CreateDevProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const CreateDevRequest& in, CreateDevResponse* out) {
        NewObject o;
        o.type = FTDevice;
        o.sattr = in.sattr();
        o.subtype = in.subtype();
        o.devMajor = in.devmajor();
        o.devMinor = in.devminor();
        return Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
      });
  Serve<SymlinkRequest, SymlinkResponse>(
      node, SymlinkProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const SymlinkRequest& in, SymlinkResponse* out) {
        NewObject o;
        o.type = FTSymlink;
        o.sattr = in.sattr();
        o.target = in.symname();
        o.tyrnSymlink = in.istyrnsymlink();
        int err = Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
        // The parent's attributes come back whether the link's are asked
        // for or not.
        if (err == 0 && !in.needrespattrs()) {
          s.files->Getattr(in.parent(), out->mutable_postparentattr());
        }
        return err;
      });
  Serve<VolLinkAddRequest, VolLinkAddResponse>(
      node, VolLinkAddProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const VolLinkAddRequest& in,
         VolLinkAddResponse* out) {
        NewObject o;
        o.type = FTVolLink;
        o.sattr = in.sattr();
        o.volName = in.volname();
        o.linkType = in.sattr().vollinkattr().type();
        o.hidden = in.sattr().vollinkattr().hidden();
        return Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
      });
  Serve<VolMountRequest, VolMountResponse>(
      node, VolMountProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const VolMountRequest& in, VolMountResponse* out) {
        NewObject o;
        o.type = FTVolLink;
        o.sattr = in.sattr();
        o.volName = in.volname();
        int err = Made(s, c, in.parent(), in.name(), o, in.needrespattrs(), out);
        if (err == 0) s.locations->SetMount(in.volname(), in.pathname(), out->child());
        return err;
      });
}

void ServeRemovals(Node& node, const FileServer& f) {
  Serve<UnlinkRequest, UnlinkResponse>(
      node, UnlinkProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const UnlinkRequest& in, UnlinkResponse* out) {
        return Removed(s, c, in.parent(), in.name(), RemoveKind::kUnlink, in.needrespattrs(), out);
      });
  Serve<RmdirRequest, RmdirResponse>(
      node, RmdirProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const RmdirRequest& in, RmdirResponse* out) {
        return Removed(s, c, in.parent(), in.name(), RemoveKind::kRmdir, in.needrespattrs(), out);
      });
  Serve<VolLinkRemoveRequest, VolLinkRemoveResponse>(
      node, VolLinkRemoveProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const VolLinkRemoveRequest& in,
         VolLinkRemoveResponse* out) {
        return Removed(s, c, in.parent(), in.name(), RemoveKind::kVolLink, in.needrespattrs(), out);
      });
  Serve<VolUnmountRequest, VolUnmountResponse>(
      node, VolUnmountProc, f, true, ByParent,
      [](const FileServer& s, const Caller& c, const VolUnmountRequest& in,
         VolUnmountResponse* out) {
        std::string volName;
        int err = Removed(s, c, in.parent(), in.name(), RemoveKind::kVolLink, in.needrespattrs(),
                          out, &volName);
        if (err == 0) s.locations->SetMount(volName, "", FidMsg());
        return err;
      });
  Serve<RenameRequest, RenameResponse>(
      node, RenameProc, f, true, [](const RenameRequest& in) { return in.dstparent().cid(); },
      [](const FileServer& s, const Caller& c, const RenameRequest& in, RenameResponse* out) {
        bool want = in.needrespattrs();
        int err = s.files->Rename(c, in.srcparent(), in.srcname(), in.dstparent(), in.dstname(),
                                  IfWanted(want, out->mutable_postsrcparentattr()),
                                  IfWanted(want, out->mutable_postdstparentattr()));
        if (!want || err) {
          out->clear_postsrcparentattr();
          out->clear_postdstparentattr();
        }
        return err;
      });
  Serve<HardLinkRequest, HardLinkResponse>(
      node, HardLinkProc, f, true,
      [](const HardLinkRequest& in) { return in.targetdirfid().cid(); },
      [](const FileServer& s, const Caller& c, const HardLinkRequest& in, HardLinkResponse* out) {
        bool want = in.needrespattrs();
        int err = s.files->HardLink(c, in.sourcefid(), in.targetdirfid(), in.linkname(),
                                    IfWanted(want, out->mutable_postsourceattr()),
                                    IfWanted(want, out->mutable_posttargetdirattr()));
        if (!want || err) {
          out->clear_postsourceattr();
          out->clear_posttargetdirattr();
        }
        return err;
      });
}

void ServeAttributes(Node& node, const FileServer& f) {
  Serve<GetattrRequest, GetattrResponse>(
      node, GetattrProc, f, false, ByNode,
      [](const FileServer& s, const Caller&, const GetattrRequest& in, GetattrResponse* out) {
        int err = s.files->Getattr(in.node(), out->mutable_attr());
        if (err) out->clear_attr();
        return err;
      });
  Serve<SetattrRequest, SetattrResponse>(node, SetattrProc, f, true, ByNode, Setattr);
  Serve<SetattrRequest, SetattrResponse>(node, SetattrSUProc, f, true, ByNode, Setattr);
  Serve<PermissionRequest, PermissionResponse>(
      node, PermissionProc, f, false, [](const PermissionRequest& in) { return in.fid().cid(); },
      [](const FileServer& s, const Caller& c, const PermissionRequest& in,
         PermissionResponse* out) {
        uint32_t granted = 0;
        int err = s.files->Access(c, in.fid(), in.access(), &granted);
        if (err == 0) out->set_access(granted);
        return err;
      });
  Serve<GetXAttrRequest, GetXAttrResponse>(
      node, GetXAttrProc, f, false, ByNode,
      [](const FileServer& s, const Caller& c, const GetXAttrRequest& in, GetXAttrResponse* out) {
        std::string value;
        int err = s.files->GetXattr(c, in.node(), in.name(), &value);
        if (err == 0) out->set_value(value);
        return err;
      });
  Serve<SetXAttrRequest, SetXAttrResponse>(
      node, SetXAttrProc, f, true, ByNode,
      [](const FileServer& s, const Caller& c, const SetXAttrRequest& in, SetXAttrResponse*) {
        return s.files->SetXattr(c, in.node(), in.name(), in.value());
      });
  Serve<RemoveXAttrRequest, RemoveXAttrResponse>(
      node, RemoveXAttrProc, f, true, ByNode,
      [](const FileServer& s, const Caller& c, const RemoveXAttrRequest& in, RemoveXAttrResponse*) {
        return s.files->RemoveXattr(c, in.node(), in.name());
      });
  Serve<ListXAttrRequest, ListXAttrResponse>(
      node, ListXAttrProc, f, false, ByNode,
      [](const FileServer& s, const Caller& c, const ListXAttrRequest& in, ListXAttrResponse* out) {
        std::vector<std::string> names;
        int err = s.files->ListXattr(c, in.node(), &names);
        for (auto& n : names) out->add_names(n);
        return err;
      });
}

void ServeLookups(Node& node, const FileServer& f) {
  Serve<PathWalkPlusRequest, PathWalkPlusResponse>(
      node, PathWalkPlusProc, f, false, ByParent,
      [](const FileServer& s, const Caller& c, const PathWalkPlusRequest& in,
         PathWalkPlusResponse* out) {
        // A failed walk keeps the results of the components it consumed.
        int err = s.files->Walk(c, in, out);
        if (err) out->set_pstatus(WalkAbortedOnError);
        return err;
      });
  Serve<ReaddirRequest, ReaddirResponse>(
      node, ReaddirProc, f, false, ByParent,
      [](const FileServer& s, const Caller& c, const ReaddirRequest& in, ReaddirResponse* out) {
        int err = s.files->Readdir(c, in.parent(), in.cookie(), in.bytecount(),
                                   in.needrespattrschild(), in.showhidden(), out);
        if (err == 0 && in.needrespattrsparent())
          s.files->Getattr(in.parent(), out->mutable_parentattr());
        return err;
      });
  Serve<ReadlinkRequest, ReadlinkResponse>(
      node, ReadlinkProc, f, false, ByNode,
      [](const FileServer& s, const Caller&, const ReadlinkRequest& in, ReadlinkResponse* out) {
        std::string target;
        int err = s.files->Readlink(in.node(), &target,
                                    IfWanted(in.needrespattrs(), out->mutable_attr()));
        if (err == 0) {
          out->set_symname(target);
        } else {
          out->clear_attr();
        }
        return err;
      });
  Serve<GetPathForFidRequest, GetPathForFidResponse>(
      node, GetPathForFidProc, f, false, ByNode,
      [](const FileServer& s, const Caller&, const GetPathForFidRequest& in,
         GetPathForFidResponse* out) {
        std::string path;
        uint32_t volumeId = 0;
        int err = s.files->PathOf(in.node(), &path, &volumeId);
        if (err == 0) {
          out->set_pathname(path);
          out->set_volid(volumeId);
        }
        return err;
      });
  Serve<GetRootRequest, GetRootResponse>(
      node, GetRootProc, f, false, ByCid,
      [](const FileServer& s, const Caller&, const GetRootRequest& in, GetRootResponse* out) {
        auto v = s.locations->VolumeOfCid(in.cid());
        if (!v || v->rootCid != in.cid()) return ENOENT;
        *out->mutable_fid() =
            MakeFid(in.cid(), LocationState::kRootInode, LocationState::kRootUniq);
        return 0;
      });
  Serve<ContainerStatRequest, ContainerStatResponse>(
      node, ContainerStatProc, f, false, ByCid,
      [](const FileServer& s, const Caller&, const ContainerStatRequest& in,
         ContainerStatResponse* out) {
        out->set_nblocks(s.files->ContainerBlocks(in.cid()));
        return 0;
      });
}

}  // namespace

void ServeFiles(Node& node, int index, FileNamespace* files, LocationState* locations) {
  FileServer f{index, files, locations};
  ServeLookups(node, f);
  ServeAttributes(node, f);
  ServeCreations(node, f);
  ServeRemovals(node, f);
  ServeKvstores(node, f);
  ServeNameless(node, f);
  ServeConnections(node, f);
  ServeSnapshots(node, f);
  ServeInodeListings(node, f);
  ServeTiering(node, f);
  ServeData(node, index, files, locations);
  ServeWrites(node, index, files, locations);
}

}  // namespace tyrn::fs::standin
