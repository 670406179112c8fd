// Paged listings of the typed fakes: the page tokens a fake issues ("p" and
// the offset), an unknown one refused as the platform refuses it, and the
// page of the kept items a request asks for.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace zolva::fake {

class TokenPages {
 public:
  explicit TokenPages(int pageSize) : pageSize_(pageSize) {}
  // Items per page when a request asks for none.
  void SetPageSize(int size) { pageSize_ = size; }

  // The slice [from, to) of `n` items that `token` asks for, and the next token.
  grpc::Status Slice(const std::string& token, int requested, size_t n, size_t* from, size_t* to, std::string* next) {
    *from = 0;
    if (!token.empty()) {
      if (!tokens_.count(token)) return {grpc::StatusCode::INVALID_ARGUMENT, "invalid page token"};
      *from = std::stoul(token.substr(1));
    }
    size_t size = static_cast<size_t>(requested > 0 ? requested : pageSize_);
    *to = std::min(n, *from + size);
    next->clear();
    if (*to < n) {
      *next = "p" + std::to_string(*to);
      tokens_.insert(*next);
    }
    return grpc::Status::OK;
  }

 private:
  int pageSize_;
  std::set<std::string> tokens_;
};

// Fills `resp` with the page of the items `keep` passes, the next token and
// the count of all kept items.
template <class Item, class List, class Keep>
grpc::Status ListPage(TokenPages& pages, const std::string& token, int pageSize, const std::vector<Item>& all,
                      Keep keep, List* resp) {
  std::vector<const Item*> kept;
  for (const Item& item : all)
    if (keep(item)) kept.push_back(&item);
  size_t from = 0, to = 0;
  std::string next;
  if (grpc::Status st = pages.Slice(token, pageSize, kept.size(), &from, &to, &next); !st.ok()) return st;
  for (size_t i = from; i < to; ++i) *resp->add_items() = *kept[i];
  resp->set_next_page_token(next);
  resp->set_total_count(static_cast<int64_t>(kept.size()));
  return grpc::Status::OK;
}

}  // namespace zolva::fake
