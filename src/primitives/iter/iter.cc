/*
 * Reads and writes the paging fields of a request through protobuf reflection, so the paging
 * templates can serve request types they know nothing about. A field is touched only when its
 * name, C++ type and singular form fit; otherwise the setter leaves it alone and the getter gives
 * 0. The error builders give the templates one wording for a failed, capped or looping listing.
 */
#include "primitives/iter/iter.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace zolva::iter {

namespace pb = ::google::protobuf;

void SetPageFields(pb::Message& request, int32_t page_size, const std::string& token) {
  const pb::Descriptor* d = request.GetDescriptor();
  const pb::Reflection* r = request.GetReflection();
  // The type is checked first because reflection aborts the process when SetInt32 meets a field of
  // another type.
  if (const pb::FieldDescriptor* f = d->FindFieldByName("page_size");
      f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT32 && !f->is_repeated()) {
    r->SetInt32(&request, f, page_size);
  }
  if (const pb::FieldDescriptor* f = d->FindFieldByName("page_token");
      f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING && !f->is_repeated()) {
    r->SetString(&request, f, token);
  }
}

int32_t PageSizeOf(const pb::Message& request) {
  const pb::FieldDescriptor* f = request.GetDescriptor()->FindFieldByName("page_size");
  // An unset page_size reads as 0 too, so Paginate puts its default of 50 in both cases.
  if (!f || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_INT32 || f->is_repeated()) return 0;
  return request.GetReflection()->GetInt32(request, f);
}

namespace internal {

Error ListError(const std::string& what, const Error& cause) {
  return WrapText(cause, "listing " + gotext::Quote(what) + ": " + cause.Message());
}

Error CapError(const std::string& what) {
  return NewError("listing " + gotext::Quote(what) + ": stopped after " +
                  std::to_string(kMaxPages) + " pages with more remaining; results are incomplete");
}

Error RepeatedTokenError(const std::string& what, const std::string& token) {
  return NewError("listing " + gotext::Quote(what) + ": server repeated page token " +
                  gotext::Quote(token) + "; results are incomplete");
}

}  // namespace internal

}  // namespace zolva::iter
