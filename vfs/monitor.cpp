#include "vfs/monitor.h"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"

struct _MorvekVfsMonitorHandle {
  MorvekVfsMonitorCallback callback;
  gpointer user_data;
  MorvekVfsPath *path;
  // The absolute local text of path, NULL for a trash path; kernel events are mapped from it.
  gchar *path_text;
  gboolean directory;
  gint number;
  gint wd;
};

namespace {

constexpr uint32_t kWatchMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_DELETE | IN_CREATE | IN_MOVE | IN_MODIFY;

enum Origin : gint { kOriginKernel = 0, kOriginFed = 1 };

struct Notification {
  guint64 seq;
  gint number;
  gint origin;
  bool has_name;
  std::string name;
  MorvekVfsMonitorEvent event;
};

// The identity under which duplicates collapse: handle, origin, event and name (or none).
std::string notification_key(gint number, gint origin, MorvekVfsMonitorEvent event, const gchar *name) {
  std::string key;
  key.reserve(16 + (name ? strlen(name) : 0));
  key.append(reinterpret_cast<const char *>(&number), sizeof number);
  key.push_back(static_cast<char>(origin));
  key.push_back(static_cast<char>(event));
  if (name) {
    key.push_back('n');
    key.append(name);
  }
  return key;
}

struct PathHash {
  size_t operator()(MorvekVfsPath *path) const { return morvek_vfs_path_hash(path); }
};
struct PathEqual {
  bool operator()(MorvekVfsPath *a, MorvekVfsPath *b) const { return morvek_vfs_path_equal(a, b); }
};

}  // namespace

struct _MorvekVfsMonitor {
  GObject parent_instance;
};

struct MorvekVfsMonitorPrivate {
  GMutex lock;
  // Woken after each delivered notification.
  GCond cond;

  std::unordered_map<gint, MorvekVfsMonitorHandle *> by_number;
  std::unordered_multimap<MorvekVfsPath *, MorvekVfsMonitorHandle *, PathHash, PathEqual> by_path;
  // The kernel hands out one descriptor per inode, so a folder watched as a file and as a folder
  // shares it; every handle listed here gets each event, and the watch goes when the last one does.
  std::unordered_map<int, std::vector<MorvekVfsMonitorHandle *>> by_wd;
  gint last_number = 0;

  std::deque<Notification> queue;
  std::unordered_set<std::string> queued_keys;
  guint timer_id = 0;
  // Sequence numbers let a waiter tell "everything before me is delivered" from a wake-up that
  // merely saw the timer cleared while callbacks were still running.
  guint64 last_queued = 0;
  guint64 last_delivered = 0;

  int inotify_fd = -1;
  guint watch_id = 0;
  // An event cut at the end of a read waits here for the rest.
  std::vector<char> partial;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekVfsMonitor, morvek_vfs_monitor, G_TYPE_OBJECT, MorvekVfsMonitorPrivate)

namespace {

MorvekVfsMonitorPrivate *priv(MorvekVfsMonitor *monitor) {
  return static_cast<MorvekVfsMonitorPrivate *>(morvek_vfs_monitor_get_instance_private(monitor));
}

gboolean deliver(gpointer data);
gboolean kernel_ready(gint fd, GIOCondition condition, gpointer data);

void queue_locked(MorvekVfsMonitor *monitor, gint number, gint origin, const gchar *name, MorvekVfsMonitorEvent event) {
  auto *p = priv(monitor);
  if (!p->queued_keys.insert(notification_key(number, origin, event, name)).second) return;
  // Appending keeps the queue in sequence order, which the waiters rely on.
  p->queue.push_back(Notification{++p->last_queued, number, origin, name != nullptr, name ? name : "", event});
  if (p->timer_id == 0) p->timer_id = g_timeout_add(origin == kOriginFed ? 10 : 200, deliver, monitor);
}

void close_backend_locked(MorvekVfsMonitor *monitor) {
  auto *p = priv(monitor);
  if (p->inotify_fd < 0) return;
  close(p->inotify_fd);
  p->inotify_fd = -1;
  if (p->watch_id != 0) g_source_remove(p->watch_id);
  p->watch_id = 0;
  p->partial.clear();
  for (auto &[wd, handles] : p->by_wd)
    for (auto *handle : handles) handle->wd = -1;
  p->by_wd.clear();
}

std::string join(const gchar *folder, std::string_view name) {
  std::string s(folder);
  if (s.empty() || s.back() != '/') s.push_back('/');
  s.append(name);
  return s;
}

void kernel_event_locked(MorvekVfsMonitor *monitor, const inotify_event &ev, std::string_view name) {
  auto *p = priv(monitor);
  if (ev.mask & IN_Q_OVERFLOW) {
    // The kernel threw events away (another program changing thousands of files while this one
    // was busy): no watched path can be trusted any more, so each is told it changed and its
    // owner reads it afresh instead of showing files that are gone or missing ones that came.
    for (auto &[wd, handles] : p->by_wd)
      for (auto *handle : handles)
        queue_locked(monitor, handle->number, kOriginKernel, handle->path_text, MORVEK_VFS_MONITOR_EVENT_CHANGED);
    return;
  }
  auto it = p->by_wd.find(ev.wd);
  if (it == p->by_wd.end()) return;
  if (ev.mask & IN_IGNORED) {
    // The kernel dropped the watch and may reuse its number for an unrelated one later; forget it so
    // that removing these handles never takes someone else's watch.
    for (auto *handle : it->second) handle->wd = -1;
    p->by_wd.erase(it);
    return;
  }
  for (auto *handle : it->second) {
    if (ev.mask & IN_UNMOUNT) {
      // The file system under the path went away, and the kernel drops the watch next: the path
      // now names something else, or nothing, so its owner has to look at it again.
      queue_locked(monitor, handle->number, kOriginKernel, handle->path_text, MORVEK_VFS_MONITOR_EVENT_CHANGED);
    } else if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      queue_locked(monitor, handle->number, kOriginKernel, handle->path_text, MORVEK_VFS_MONITOR_EVENT_DELETED);
    } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      queue_locked(monitor, handle->number, kOriginKernel, join(handle->path_text, name).c_str(),
                   MORVEK_VFS_MONITOR_EVENT_CREATED);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      queue_locked(monitor, handle->number, kOriginKernel, join(handle->path_text, name).c_str(),
                   MORVEK_VFS_MONITOR_EVENT_DELETED);
    } else if (ev.mask & IN_MODIFY) {
      queue_locked(monitor, handle->number, kOriginKernel, handle->path_text, MORVEK_VFS_MONITOR_EVENT_CHANGED);
      // The folder's own change alone never reaches the file written to: another program's
      // download or log would keep the size and date it had when first shown.
      if (!name.empty())
        queue_locked(monitor, handle->number, kOriginKernel, join(handle->path_text, name).c_str(),
                     MORVEK_VFS_MONITOR_EVENT_CHANGED);
    }
  }
}

void read_kernel_locked(MorvekVfsMonitor *monitor) {
  auto *p = priv(monitor);
  constexpr size_t kBufferSize = 8192 + sizeof(inotify_event) + NAME_MAX + 1;
  std::vector<char> buffer(kBufferSize);
  while (p->inotify_fd >= 0) {
    size_t kept = p->partial.size();
    if (kept > 0) std::memcpy(buffer.data(), p->partial.data(), kept);
    p->partial.clear();
    ssize_t n = read(p->inotify_fd, buffer.data() + kept, buffer.size() - kept);
    if (n < 0 && errno == EINTR) {
      p->partial.assign(buffer.begin(), buffer.begin() + kept);
      continue;
    }
    if (n <= 0) {
      p->partial.assign(buffer.begin(), buffer.begin() + kept);
      if (n < 0 && errno != EAGAIN) close_backend_locked(monitor);
      return;
    }
    size_t valid = kept + static_cast<size_t>(n);
    size_t offset = 0;
    while (valid - offset >= sizeof(inotify_event)) {
      inotify_event ev;
      std::memcpy(&ev, buffer.data() + offset, sizeof ev);
      size_t total = sizeof ev + ev.len;
      if (valid - offset < total) break;
      const char *name = buffer.data() + offset + sizeof ev;
      kernel_event_locked(monitor, ev, std::string_view(name, strnlen(name, ev.len)));
      offset += total;
    }
    p->partial.assign(buffer.begin() + offset, buffer.begin() + valid);
  }
}

gboolean kernel_ready(gint, GIOCondition condition, gpointer data) {
  auto *monitor = MORVEK_VFS_MONITOR(data);
  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  if (condition & G_IO_IN) read_kernel_locked(monitor);
  if ((condition & (G_IO_ERR | G_IO_HUP)) && p->inotify_fd >= 0) close_backend_locked(monitor);
  gboolean open = p->inotify_fd >= 0;
  g_mutex_unlock(&p->lock);
  return open ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean deliver(gpointer data) {
  auto *monitor = MORVEK_VFS_MONITOR(g_object_ref(data));
  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  p->timer_id = 0;
  while (!p->queue.empty()) {
    Notification n = std::move(p->queue.front());
    p->queue.pop_front();
    p->queued_keys.erase(notification_key(n.number, n.origin, n.event, n.has_name ? n.name.c_str() : nullptr));
    auto it = p->by_number.find(n.number);
    if (it != p->by_number.end()) {
      MorvekVfsMonitorHandle *handle = it->second;
      MorvekVfsPath *event_path;
      if (!n.has_name)
        event_path = morvek_vfs_path_ref(handle->path);
      else if (n.name[0] == '/')
        event_path = morvek_vfs_path_new(n.name.c_str(), nullptr);
      else
        event_path = morvek_vfs_path_relative(handle->path, n.name.c_str());
      if (event_path) {
        // The callback may remove its own handle; the path it was given must outlive the call.
        MorvekVfsPath *handle_path = morvek_vfs_path_ref(handle->path);
        MorvekVfsMonitorCallback callback = handle->callback;
        gpointer user_data = handle->user_data;
        g_mutex_unlock(&p->lock);
        gdk_threads_enter();
        callback(monitor, handle, n.event, handle_path, event_path, user_data);
        gdk_threads_leave();
        g_mutex_lock(&p->lock);
        morvek_vfs_path_unref(handle_path);
        morvek_vfs_path_unref(event_path);
      }
    }
    p->last_delivered = n.seq;
    g_cond_broadcast(&p->cond);
  }
  g_cond_broadcast(&p->cond);
  g_mutex_unlock(&p->lock);
  g_object_unref(monitor);
  return G_SOURCE_REMOVE;
}

void free_handle(MorvekVfsMonitorHandle *handle) {
  morvek_vfs_path_unref(handle->path);
  g_free(handle->path_text);
  g_free(handle);
}

GWeakRef default_monitor;
G_LOCK_DEFINE_STATIC(default_monitor);

}  // namespace

static void morvek_vfs_monitor_init(MorvekVfsMonitor *monitor) {
  auto *p = priv(monitor);
  g_mutex_init(&p->lock);
  g_cond_init(&p->cond);
  // Without inotify the monitor still delivers the program's own (fed) events.
  p->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (p->inotify_fd >= 0)
    p->watch_id =
        g_unix_fd_add(p->inotify_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), kernel_ready, monitor);
}

static void morvek_vfs_monitor_finalize(GObject *object) {
  auto *monitor = MORVEK_VFS_MONITOR(object);
  auto *p = priv(monitor);
  close_backend_locked(monitor);
  if (p->timer_id != 0) g_source_remove(p->timer_id);
  for (auto &[number, handle] : p->by_number) free_handle(handle);
  g_cond_clear(&p->cond);
  g_mutex_clear(&p->lock);
  G_OBJECT_CLASS(morvek_vfs_monitor_parent_class)->finalize(object);
}

static void morvek_vfs_monitor_class_init(MorvekVfsMonitorClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_monitor_finalize;
}

MorvekVfsMonitor *morvek_vfs_monitor_get_default(void) {
  G_LOCK(default_monitor);
  auto *monitor = static_cast<MorvekVfsMonitor *>(g_weak_ref_get(&default_monitor));
  if (!monitor) {
    monitor = MORVEK_VFS_MONITOR(g_object_new(MORVEK_VFS_TYPE_MONITOR, nullptr));
    g_weak_ref_set(&default_monitor, monitor);
  }
  G_UNLOCK(default_monitor);
  return monitor;
}

MorvekVfsMonitorHandle *morvek_vfs_monitor_add_fso(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                   MorvekVfsMonitorCallback callback, gboolean directory,
                                                   gpointer user_data) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MONITOR(monitor), nullptr);
  MK_RETURN_VAL_IF_FAIL(callback != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);

  gchar *text = nullptr;
  if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE) {
    text = morvek_vfs_path_dup_string(path);
    if (g_str_has_prefix(text, "/proc/") || g_str_has_prefix(text, "/dev/")) {
      g_free(text);
      return nullptr;
    }
  }

  auto *handle = g_new0(MorvekVfsMonitorHandle, 1);
  handle->callback = callback;
  handle->user_data = user_data;
  handle->path = morvek_vfs_path_ref(path);
  handle->path_text = text;
  handle->directory = directory;
  handle->wd = -1;

  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  handle->number = ++p->last_number;
  if (p->inotify_fd >= 0 && text) {
    // A path the kernel refuses (gone, no permission, out of watches) still gets fed events.
    int wd = inotify_add_watch(p->inotify_fd, text, kWatchMask);
    if (wd >= 0) {
      handle->wd = wd;
      p->by_wd[wd].push_back(handle);
    }
  }
  p->by_number.emplace(handle->number, handle);
  p->by_path.emplace(handle->path, handle);
  g_mutex_unlock(&p->lock);
  return handle;
}

MorvekVfsMonitorHandle *morvek_vfs_monitor_add_directory(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                         MorvekVfsMonitorCallback callback, gpointer user_data) {
  return morvek_vfs_monitor_add_fso(monitor, path, callback, TRUE, user_data);
}

MorvekVfsMonitorHandle *morvek_vfs_monitor_add_file(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                    MorvekVfsMonitorCallback callback, gpointer user_data) {
  return morvek_vfs_monitor_add_fso(monitor, path, callback, FALSE, user_data);
}

void morvek_vfs_monitor_remove(MorvekVfsMonitor *monitor, MorvekVfsMonitorHandle *handle) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MONITOR(monitor));
  if (!handle) return;

  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  auto it = p->by_number.find(handle->number);
  if (it == p->by_number.end() || it->second != handle) {
    g_mutex_unlock(&p->lock);
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__,
                             "handle == NULL || g_slist_find (monitor->handles, handle) != NULL");
    return;
  }
  if (p->inotify_fd >= 0 && handle->path_text) {
    // Events already in the kernel's queue for this descriptor are taken in first, so the other
    // handles sharing it still get them.
    read_kernel_locked(monitor);
    if (handle->wd >= 0) {
      auto wit = p->by_wd.find(handle->wd);
      if (wit != p->by_wd.end()) {
        std::erase(wit->second, handle);
        if (wit->second.empty()) {
          // A watch that the kernel has already dropped fails here, which is harmless.
          inotify_rm_watch(p->inotify_fd, handle->wd);
          p->by_wd.erase(wit);
        }
      }
    }
  }
  p->by_number.erase(it);
  auto [first, last] = p->by_path.equal_range(handle->path);
  for (auto pit = first; pit != last; ++pit)
    if (pit->second == handle) {
      p->by_path.erase(pit);
      break;
    }
  g_mutex_unlock(&p->lock);
  free_handle(handle);
}

void morvek_vfs_monitor_feed(MorvekVfsMonitor *monitor, MorvekVfsMonitorEvent event, MorvekVfsPath *path) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MONITOR(monitor));
  MK_RETURN_IF_FAIL(event == MORVEK_VFS_MONITOR_EVENT_CHANGED || event == MORVEK_VFS_MONITOR_EVENT_CREATED ||
                    event == MORVEK_VFS_MONITOR_EVENT_DELETED);
  MK_RETURN_IF_FAIL(path != NULL);

  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  auto [first, last] = p->by_path.equal_range(path);
  for (auto it = first; it != last; ++it) queue_locked(monitor, it->second->number, kOriginFed, nullptr, event);
  if (MorvekVfsPath *parent = morvek_vfs_path_get_parent(path)) {
    const gchar *name = morvek_vfs_path_get_name(path);
    auto [pfirst, plast] = p->by_path.equal_range(parent);
    for (auto it = pfirst; it != plast; ++it)
      if (it->second->directory) queue_locked(monitor, it->second->number, kOriginFed, name, event);
  }
  g_mutex_unlock(&p->lock);
}

void morvek_vfs_monitor_wait(MorvekVfsMonitor *monitor) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MONITOR(monitor));
  auto *p = priv(monitor);
  g_mutex_lock(&p->lock);
  const guint64 target = p->last_queued;
  while (p->last_delivered < target) g_cond_wait(&p->cond, &p->lock);
  g_mutex_unlock(&p->lock);
}
