// Ownership helpers: a reference-owning smart pointer for GObjects (and anything with a ref/unref
// pair) and unique_ptr aliases for memory that GLib hands out.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace morvek {

template <typename T>
struct RefTraits {
  static void ref(T *p) { g_object_ref(p); }
  static void unref(T *p) { g_object_unref(p); }
};

// Holds one reference. Copying takes another; destruction releases it. `adopt` takes over a
// reference the caller already owns (a "new reference" return value).
template <typename T, typename Traits = RefTraits<T>>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  explicit RefPtr(T *p) : p_(p) {
    if (p_) Traits::ref(p_);
  }
  static RefPtr adopt(T *p) {
    RefPtr r;
    r.p_ = p;
    return r;
  }
  RefPtr(const RefPtr &o) : RefPtr(o.p_) {}
  RefPtr(RefPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RefPtr &operator=(RefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RefPtr() {
    if (p_) Traits::unref(p_);
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T *release() { return std::exchange(p_, nullptr); }
  void reset() { RefPtr().swap_with(*this); }
  bool operator==(const RefPtr &o) const { return p_ == o.p_; }

 private:
  void swap_with(RefPtr &o) { std::swap(p_, o.p_); }
  T *p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void *p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError *e) const {
    if (e) g_error_free(e);
  }
};
struct GStrvDeleter {
  void operator()(gchar **v) const { g_strfreev(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<gchar *, GStrvDeleter>;

}  // namespace morvek
