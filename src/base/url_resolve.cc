/*
 * Splits the base and the reference into views of their components, picks each output component
 * from one or the other, and joins the picks into a new string. The more the reference states, the
 * less is taken from the base: a scheme leaves nothing of it, an authority only its scheme, a path
 * its scheme and authority. Nothing is decoded or checked, so malformed input still gives a
 * string.
 */
#include "base/url_resolve.h"

#include <vector>

namespace zolva {

namespace {

// Views into the string given to split, which must outlive them. The flags tell an empty component
// from an absent one: "a?" has a query, "a" has none.
struct parts {
  std::string_view scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

// The split of RFC 3986 appendix B.
parts split(std::string_view s) {
  parts p;
  // The fragment is cut first, as it may hold a '?': "a#b?c" has the fragment "b?c" and no query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.hasFragment = true;
    p.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.hasQuery = true;
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  size_t colon = s.find(':');
  // A colon after a slash belongs to the path, as in "a/b:c".
  if (colon != std::string_view::npos && colon > 0 && s.substr(0, colon).find('/') == std::string_view::npos) {
    p.hasScheme = true;
    p.scheme = s.substr(0, colon);
    s = s.substr(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    p.hasAuthority = true;
    size_t end = s.find('/', 2);
    p.authority = s.substr(2, (end == std::string_view::npos ? s.size() : end) - 2);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  p.path = s;
  return p;
}

std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool absolute = !path.empty() && path.front() == '/';
  size_t i = absolute ? 1 : 0;
  bool trailingSlash = false;
  // At i == size one empty segment is still read, which keeps the final slash of "/a/".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string_view seg = path.substr(i, (slash == std::string_view::npos ? path.size() : slash) - i);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    if (last) break;
    i = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result.append(out[k]);
  }
  // A final "." or ".." names a folder: "/a/b/.." gives "/a/". With no segments left, an absolute
  // path already has its "/".
  if (trailingSlash && !out.empty()) result += '/';
  return result;
}

}  // namespace

std::string ResolveReference(std::string_view base, std::string_view ref) {
  parts b = split(base), r = split(ref);
  std::string scheme, authority, path, query;
  bool hasAuthority = false, hasQuery = false;
  if (r.hasScheme) {
    scheme = r.scheme;
    hasAuthority = r.hasAuthority;
    authority = r.authority;
    path = removeDotSegments(r.path);
    hasQuery = r.hasQuery;
    query = r.query;
  } else {
    scheme = b.scheme;
    if (r.hasAuthority) {
      hasAuthority = true;
      authority = r.authority;
      path = removeDotSegments(r.path);
      hasQuery = r.hasQuery;
      query = r.query;
    } else {
      hasAuthority = b.hasAuthority;
      authority = b.authority;
      if (r.path.empty()) {
        path = b.path;
        // A bare "?" counts as a query and replaces the base's with an empty one.
        hasQuery = r.hasQuery || b.hasQuery;
        query = r.hasQuery ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          path = removeDotSegments(r.path);
        } else {
          std::string merged;
          if (b.hasAuthority && b.path.empty()) {
            merged = "/" + std::string(r.path);
          } else {
            // The base's last segment gives way to the reference: "/a/b" with "c" merges to
            // "/a/c".
            size_t slash = b.path.rfind('/');
            merged = std::string(slash == std::string_view::npos ? "" : b.path.substr(0, slash + 1)) +
                     std::string(r.path);
          }
          path = removeDotSegments(merged);
        }
        hasQuery = r.hasQuery;
        query = r.query;
      }
    }
  }
  std::string out = scheme.empty() ? "" : scheme + ":";
  if (hasAuthority) out += "//" + authority;
  out += path;
  if (hasQuery) out += "?" + query;
  // The base's fragment is never carried over, even for an empty reference.
  if (r.hasFragment) out += "#" + std::string(r.fragment);
  return out;
}

}  // namespace zolva
