// How the file server's procedures are served on a stand-in node: the
// routing check of a container, who the caller is, and the one way a
// procedure's handler is registered. Each topic's procedures live in a
// file of their own and register through Serve.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

struct FileServer {
  int index;
  FileNamespace* files;
  LocationState* locations;
};

// 0 when this node may answer for the container.
int32_t RouteStatus(const FileServer& s, uint32_t cid, bool update);
// The caller that the request's credentials (or, on a secure node, its
// ticket) name.
int32_t Identify(const Request& req, bool hasCreds, const CredentialsMsg& creds, Caller* out);

template <class In, class Out>
using Op = int32_t (*)(const FileServer&, const Caller&, const In&, Out*);
template <class In>
using Route = uint32_t (*)(const In&);

template <class In, class Out>
void Serve(Node& node, uint32_t procedure, const FileServer& s, bool update, Route<In> route,
           Op<In, Out> op) {
  node.Handle(kFileProgram, procedure,
              [s, update, route, op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                Caller caller;
                int32_t status = RouteStatus(s, route(in), update);
                if (!status) status = Identify(req, in.has_creds(), in.creds(), &caller);
                if (!status) status = op(s, caller, in, &out);
                out.set_status(status);
                responder->Reply(out);
              });
}

// The same for a request that carries no credentials: anyone may ask.
template <class In, class Out>
using AnonymousOp = int32_t (*)(const FileServer&, const In&, Out*);

template <class In, class Out>
void ServeAnonymous(Node& node, uint32_t procedure, const FileServer& s, Route<In> route,
                    AnonymousOp<In, Out> op) {
  node.Handle(kFileProgram, procedure,
              [s, route, op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                int32_t status = RouteStatus(s, route(in), false);
                if (!status) status = op(s, in, &out);
                out.set_status(static_cast<uint32_t>(status));
                responder->Reply(out);
              });
}

template <class In>
uint32_t ByNode(const In& in) {
  return in.node().cid();
}
template <class In>
uint32_t ByParent(const In& in) {
  return in.parent().cid();
}
template <class In>
uint32_t ByCid(const In& in) {
  return in.cid();
}

// The reply's attribute slot when the request asks for attributes.
inline AttrMsg* IfWanted(bool wanted, AttrMsg* slot) { return wanted ? slot : nullptr; }

// The creations: an existing name answers EEXIST with that object's fid and
// attributes.
template <class Out>
int32_t Made(const FileServer& s, const Caller& c, const FidMsg& parent, const std::string& name,
             const NewObject& o, bool wantAttrs, Out* out) {
  AttrMsg childAttr;
  FidMsg child;
  int err = s.files->Make(c, parent, name, o, &child, &childAttr,
                          IfWanted(wantAttrs, out->mutable_postparentattr()));
  if (!wantAttrs) out->clear_postparentattr();
  if (err == 0 || err == EEXIST) {
    *out->mutable_child() = child;
    if (wantAttrs || err == EEXIST) *out->mutable_postchildattr() = childAttr;
  }
  return err;
}

// The procedures of each topic, registered by ServeFiles.
void ServeKvstores(Node& node, const FileServer& f);
void ServeNameless(Node& node, const FileServer& f);
void ServeConnections(Node& node, const FileServer& f);
void ServeSnapshots(Node& node, const FileServer& f);
void ServeInodeListings(Node& node, const FileServer& f);
void ServeTiering(Node& node, const FileServer& f);

}  // namespace tyrn::fs::standin
