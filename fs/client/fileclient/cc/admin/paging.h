// How the listings and scans that a server pages through check that a page
// moves on: a page that promises more must carry a cookie other than the
// one its request sent, or the next request would ask for the same page.
#pragma once

namespace tyrn::fs {

// `sent` and `next` are the request's and the reply's cookie, null when
// absent; an empty cookie counts as none sent.
template <class Cookie>
bool CookieMoved(const Cookie* sent, const Cookie* next) {
  if (next == nullptr) return false;
  return next->SerializeAsString() != (sent != nullptr ? sent->SerializeAsString() : "");
}

// The same for a request and reply whose cookies are their `cookie` fields.
template <class Request, class Response>
bool PageMoved(const Request& req, const Response& resp) {
  return CookieMoved(req.has_cookie() ? &req.cookie() : nullptr,
                     resp.has_cookie() ? &resp.cookie() : nullptr);
}

}  // namespace tyrn::fs
