#pragma once
// The little COM the browser view needs without WRL: a counted reference, a counted object of
// one interface, and completion and event handler objects made from a callable.
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quorvel::com {

// Holds one reference to a COM object; releases it when replaced or destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* object) : p_(object) {  // NOLINT: takes a new reference, like an assignment
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Reset(); }

  // Adopts a reference the caller already owns (an object fresh from `new`).
  static Ref Adopt(T* object) {
    Ref r;
    r.p_ = object;
    return r;
  }

  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and returns the slot.
  T** Put() {
    Reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of one interface `Interface` (whose IID is `kIid`): it starts with one
// reference, which its creator owns, and deletes itself when the last one is released.
template <class Interface, const IID& kIid>
class Unknown : public Interface {
 public:
  Unknown() = default;
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;
  virtual ~Unknown() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

namespace detail {
template <class Method>
struct InvokeSignature;
template <class C, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
};

template <class Interface, const IID& kIid, class Function>
class HandlerBase;
template <class Interface, const IID& kIid, class... Args>
class HandlerBase<Interface, kIid, std::function<HRESULT(Args...)>>
    : public Unknown<Interface, kIid> {
 public:
  explicit HandlerBase(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return call_ ? call_(args...) : S_OK;
  }

 private:
  std::function<HRESULT(Args...)> call_;
};
}  // namespace detail

// A handler object for `Interface` (whose IID is `kIid`) that runs `call` from its Invoke.
template <class Interface, const IID& kIid>
using Handler = detail::HandlerBase<Interface, kIid,
                                    typename detail::InvokeSignature<decltype(&Interface::Invoke)>::Function>;

template <class Interface, const IID& kIid, class Call>
Ref<Interface> MakeHandler(Call call) {
  return Ref<Interface>::Adopt(new Handler<Interface, kIid>(std::move(call)));
}

}  // namespace quorvel::com
