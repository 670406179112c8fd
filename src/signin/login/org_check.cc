#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "platform/http/httplog.h"
#include "signin/login/internal.h"

namespace zolva::login {

Result<bool> orgCheck(const Context& ctx, const std::string& orgName, const std::string& issuer) {
  Result<URL> u = ParseURL(issuer);
  if (!u.ok()) return u.error();
  u->path = "/orgcheck";
  u->raw_path.clear();
  u->raw_query = "name=" + QueryEscape(orgName);
  u->force_query = false;

  // The device-code sign-in has no deadline of its own while it waits for
  // the person; this request does, as every other request of a sign-in. A
  // JSON boolean; anything longer is no answer, however much is sent.
  httplog::Request request({kRequestTimeout, 4096});
  request.url = u->String();
  Result<httplog::Response> response = httplog::Do(ctx, request);
  if (!response.ok()) return response.error();
  if (response->bodyOverflow) return NewError("orgcheck: the answer is not a JSON boolean");

  // The status is not consulted: only a JSON boolean is an answer, so an
  // error page fails the decoding and the sign-in is refused.
  nlohmann::json answer = boundedjson::ParseOrDiscarded(response->body);
  if (answer.is_discarded()) return NewError("orgcheck: the answer is not valid JSON");
  if (!answer.is_boolean())
    return Errorf("json: cannot unmarshal {} into Go value of type bool", std::string(answer.type_name()));
  return answer.get<bool>();
}

}  // namespace zolva::login
