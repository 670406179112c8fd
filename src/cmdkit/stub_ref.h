// A generated service stub held by a header that names only the service's
// forward declaration. A stub type is nested in its service class
// (Service::StubInterface) and so cannot be declared ahead; these holders
// look it up only where they are made or used, in .cc files that include
// the generated header, so the header that holds one stays light.
#pragma once

#include <memory>
#include <utility>

namespace zolva::stubs {

// The stub class a pointer to one of its methods belongs to.
template <class M>
struct StubOf;
template <class R, class C, class... A>
struct StubOf<R (C::*)(A...)> {
  using type = C;
};

// A stub owned elsewhere.
template <class Service>
class Ref {
 public:
  template <class S = Service>
  Ref(typename S::StubInterface& stub) : stub_(&stub) {}  // NOLINT: converts like the reference it replaces

  template <class S = Service>
  typename S::StubInterface& get() const {
    return *static_cast<typename S::StubInterface*>(stub_);
  }
  // The same for a template that names the stub through its own parameters
  // (StubOf a method pointer) while the service is still incomplete.
  template <class Stub>
  Stub& as() const {
    return *static_cast<Stub*>(stub_);
  }

 private:
  void* stub_;  // always a Service::StubInterface*
};

// A stub shared with its other holders; empty until one is given.
template <class Service>
class Shared {
 public:
  Shared() = default;
  template <class S = Service>
  Shared(std::shared_ptr<typename S::StubInterface> stub) : stub_(std::move(stub)) {}  // NOLINT
  // NewStub's answer.
  template <class Y, class S = Service>
  Shared(std::unique_ptr<Y> stub)  // NOLINT
      : stub_(std::shared_ptr<typename S::StubInterface>(std::move(stub))) {}

  template <class S = Service>
  typename S::StubInterface& operator*() const {
    return *static_cast<typename S::StubInterface*>(stub_.get());
  }
  template <class S = Service>
  typename S::StubInterface* operator->() const {
    return static_cast<typename S::StubInterface*>(stub_.get());
  }
  template <class Stub>
  Stub& as() const {
    return *static_cast<Stub*>(stub_.get());
  }
  explicit operator bool() const { return stub_ != nullptr; }

 private:
  // Made from a shared_ptr of Service::StubInterface, so the pointer it holds
  // is of that type.
  std::shared_ptr<void> stub_;
};

}  // namespace zolva::stubs
