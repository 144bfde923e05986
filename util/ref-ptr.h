// Ownership helpers: a reference-owning smart pointer for GObjects (and anything with a ref/unref
// pair), unique_ptr aliases for memory that GLib hands out, an out-pointer that lets a function
// fill a smart pointer through a `T **` parameter, and a scoped mutex lock. Reference traits of the
// file system's own counted records (paths, infos, MIME infos) live in vfs/ref-traits.h.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace morvek {

template <typename T>
struct RefTraits {
  static void ref(T *p) { g_object_ref(p); }
  static void unref(T *p) { g_object_unref(p); }
  static void ref_sink(T *p) { g_object_ref_sink(p); }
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
  // Takes ownership of a floating reference (a new widget, a new GtkObject), or adds a reference
  // where the object is no longer floating; either way the holder owns one reference.
  static RefPtr sink(T *p) {
    RefPtr r;
    r.p_ = p;
    if (p) Traits::ref_sink(p);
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

// A GList whose data are GObjects, each holding one reference.
struct ObjectListDeleter {
  void operator()(GList *l) const { g_list_free_full(l, g_object_unref); }
};
// A GList of g_malloc'ed strings.
struct StringListDeleter {
  void operator()(GList *l) const { g_list_free_full(l, g_free); }
};
// A GList whose data are borrowed: only the links are freed.
struct ListDeleter {
  void operator()(GList *l) const { g_list_free(l); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<gchar *, GStrvDeleter>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListDeleter>;
using StringListPtr = std::unique_ptr<GList, StringListDeleter>;
using ListPtr = std::unique_ptr<GList, ListDeleter>;

// Lets a function that fills a `T **` (a GError **, a gchar ** out string) fill a unique_ptr
// directly: `GErrorPtr error; if (!load(file, out(error))) report(error.get());`. Whatever the
// holder held before is released first; the new value is taken when the full expression ends.
template <typename Holder>
class OutPtr {
 public:
  using Pointer = typename Holder::pointer;
  explicit OutPtr(Holder &holder) : holder_(holder) { holder_.reset(); }
  ~OutPtr() { holder_.reset(raw_); }
  OutPtr(const OutPtr &) = delete;
  OutPtr &operator=(const OutPtr &) = delete;
  operator Pointer *() { return &raw_; }

 private:
  Holder &holder_;
  Pointer raw_ = nullptr;
};

template <typename Holder>
OutPtr<Holder> out(Holder &holder) {
  return OutPtr<Holder>(holder);
}

// Holds a GMutex for the scope: `MutexLock lock(&priv->mutex);`.
class MutexLock {
 public:
  explicit MutexLock(GMutex *mutex) : mutex_(mutex) { g_mutex_lock(mutex_); }
  ~MutexLock() { g_mutex_unlock(mutex_); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  GMutex *mutex_;
};

// The same for a GRecMutex.
class RecMutexLock {
 public:
  explicit RecMutexLock(GRecMutex *mutex) : mutex_(mutex) { g_rec_mutex_lock(mutex_); }
  ~RecMutexLock() { g_rec_mutex_unlock(mutex_); }
  RecMutexLock(const RecMutexLock &) = delete;
  RecMutexLock &operator=(const RecMutexLock &) = delete;

 private:
  GRecMutex *mutex_;
};

}  // namespace morvek
