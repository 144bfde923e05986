#include "vfs/transfer-job.h"

#include <glib/gi18n-lib.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/io-local-xfer.h"
#include "vfs/io-trash.h"
#include "vfs/io.h"
#include "vfs/monitor.h"
#include "vfs/ref-traits.h"
#include "vfs/errors.h"
#include "vfs/scandir.h"
#include "vfs/transfer-job-ahead.h"

using morvek::GCharPtr;

namespace {

// One entry of a source tree; the children are filled in by the size collection.
struct Node {
  MorvekVfsPath *path;
  Node *next;
  Node *children;
  MorvekVfsFileType type;
  // As the size collection found it: what the copy keeps (times, mode) and how it is linked.
  struct stat sb;
};

void free_nodes(Node *node) {
  while (node != nullptr) {
    Node *next = node->next;
    free_nodes(node->children);
    morvek_vfs_path_unref(node->path);
    g_free(node);
    node = next;
  }
}

Node *new_node(MorvekVfsPath *path_reference) {
  Node *node = g_new0(Node, 1);
  node->path = path_reference;
  return node;
}

bool is_trash(MorvekVfsPath *path) { return morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH; }

GCharPtr local_name(MorvekVfsPath *path) {
  return GCharPtr(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
}

// Where a file lies: its device, and the mount it is reached through (0 where the system does not
// tell). A rename cannot leave a mount, even for another mount of the same device.
struct Place {
  dev_t dev = static_cast<dev_t>(-1);
  guint64 mount = 0;
};

bool place_at(int folder_fd, const char *path, int flags, Place *place) {
  struct statx sx {};
  if (statx(folder_fd, path, flags, STATX_MNT_ID, &sx) != 0) return false;
  place->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  place->mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  return true;
}

bool place_of(const char *path, int flags, Place *place) { return place_at(AT_FDCWD, path, flags, place); }

// Whether a and b lie on different file systems, or on different mounts of one.
bool apart(const Place &a, const Place &b) {
  return a.dev != b.dev || (a.mount != 0 && b.mount != 0 && a.mount != b.mount);
}

// Whether a is reached through another mount than b: the mount ids where the system tells them (a
// subvolume has a device of its own and no mount of its own), else the devices.
bool other_mount(const Place &a, const Place &b) {
  return a.mount != 0 && b.mount != 0 ? a.mount != b.mount : a.dev != b.dev;
}

// The place of the nearest folder that exists on the way up from path; dev -1 when there is none.
Place place_of_nearest(std::string path) {
  for (;;) {
    Place place;
    if (place_of(path.c_str(), 0, &place)) return place;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return Place{};
    path.resize(slash == 0 ? 1 : slash);
  }
}

// Whether path is a folder of an overlay file system, whose kernel refuses to rename a folder that
// comes from a lower layer ("cross-device"), though it shows one device.
bool overlay_folder(const char *path) {
  constexpr long kOverlayMagic = 0x794c7630;
  struct stat sb {};
  struct statfs fs {};
  return lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode) && statfs(path, &fs) == 0 && fs.f_type == kOverlayMagic;
}

// The local folder a target would be placed in (the trash's "files" folder for a new entry).
std::string local_folder_of(MorvekVfsPath *target) {
  MorvekVfsPath *folder = morvek_vfs_path_get_parent(target);
  if (folder == nullptr) return {};
  if (is_trash(target) && morvek_vfs_path_is_root(folder)) {
    GCharPtr trash(_morvek_vfs_io_trash_get_trash_dir(0, nullptr));
    return trash ? std::string(trash.get()) + "/files" : std::string();
  }
  GCharPtr text = local_name(folder);
  return text ? std::string(text.get()) : std::string();
}

// Whether a failed rename may be made good by copying and deleting: the target exists (a folder to
// merge into or a file to replace), or the two lie on different file systems or mounts (a bind
// mount shows the device of the folder it shows), or the kernel refused an overlay's folder as
// lying elsewhere. Any other failure (no permission, a busy mount point, a read-only folder) would
// fail the deleting half as well, into the trash as anywhere else.
bool may_copy_instead(const GError *error, MorvekVfsPath *source, MorvekVfsPath *target) {
  if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST)) return true;
  GCharPtr source_text = local_name(source);
  const std::string folder = local_folder_of(target);
  Place from;
  if (!source_text || folder.empty() || !place_of(source_text.get(), AT_SYMLINK_NOFOLLOW, &from)) return false;
  // A mount point cannot be renamed anywhere; copying it would empty the file system mounted there.
  Place above;
  GCharPtr source_folder(g_path_get_dirname(source_text.get()));
  if (from.mount != 0 && place_of(source_folder.get(), 0, &above) && above.mount != 0 && above.mount != from.mount)
    return false;
  const Place to = place_of_nearest(folder);
  if (to.dev == static_cast<dev_t>(-1)) return false;
  if (apart(from, to)) return true;
  return g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_FAILED) && overlay_folder(source_text.get());
}

void set_same_file_error(GError **error, MorvekVfsPath *source, MorvekVfsPath *target) {
  GCharPtr a(morvek_vfs_path_dup_display_name(source)), b(morvek_vfs_path_dup_display_name(target));
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("\"%s\" and \"%s\" are the same file"), a.get(), b.get());
}

// A moved entry whose source is removed only once its whole pair is in place, and its copy.
struct Deferred {
  morvek::PathPtr source;
  struct stat scanned;
  morvek::PathPtr copy;
  bool folder;
  bool created_folder;
};

// Whether source and target, found to be one file, are two of its names rather than one entry reached
// by two ways (a linked or bind-mounted folder): their folders differ, or their names do.
bool two_names_of_one_file(MorvekVfsPath *source, MorvekVfsPath *target) {
  MorvekVfsPath *a = morvek_vfs_path_get_parent(source), *b = morvek_vfs_path_get_parent(target);
  GCharPtr a_text = a != nullptr ? local_name(a) : GCharPtr(), b_text = b != nullptr ? local_name(b) : GCharPtr();
  struct stat sa {}, sb {};
  if (!a_text || !b_text || stat(a_text.get(), &sa) != 0 || stat(b_text.get(), &sb) != 0) return false;
  return sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino ||
         strcmp(morvek_vfs_path_get_name(source), morvek_vfs_path_get_name(target)) != 0;
}

// Where a file with several names was copied to first, so that its other names become links to
// that copy as they were links to the source.
struct InodeKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const InodeKey &o) const { return dev == o.dev && ino == o.ino; }
};
struct InodeKeyHash {
  size_t operator()(const InodeKey &k) const { return std::hash<ino_t>()(k.ino) * 31 + std::hash<dev_t>()(k.dev); }
};
using LinkMap = std::unordered_map<InodeKey, std::string, InodeKeyHash>;

struct Placed {
  std::unordered_set<InodeKey, InodeKeyHash> made;
  std::vector<std::string> renamed;
};

// A target folder held open while its entries are made: they go into it and nowhere else, whatever
// takes its name meanwhile, so a folder the job made is never left for another one (a link, or
// another folder, in its place). fd -1: the folder is gone, and its entries fail as they would in
// a removed folder.
struct HeldFolder {
  std::string path;  // its local name
  int fd = -1;
  // Made by this job; sb is its status as made.
  bool own = false;
  struct stat sb {};
  // How many held folders lie above it.
  guint depth = 0;

  HeldFolder() = default;
  HeldFolder(const HeldFolder &) = delete;
  HeldFolder &operator=(const HeldFolder &) = delete;
  ~HeldFolder() {
    if (fd < 0) return;
    _morvek_vfs_io_local_xfer_unpin_target_folder(fd);
    close(fd);
  }
};

}  // namespace

struct _MorvekVfsTransferJobClass {
  MorvekVfsInteractiveJobClass __parent__;
};

struct _MorvekVfsTransferJob {
  MorvekVfsInteractiveJob __parent__;
  gboolean move;
  // One root node per pair, chained through next, and the pair's target in the same order.
  Node *source_node_list;
  GList *target_path_list;
  guint64 total_size;
  guint64 completed_size;
  // The whole percent last told, and when the last file name was shown.
  gint64 last_percent_step;
  gint64 last_message_time;
  // The last file whose name was not shown for want of time; it is shown at the end, so that the
  // name a user last reads is the last file's.
  MorvekVfsPath *unshown;
  // While copying: the pair's source (the top below which moved sources are removed), the first
  // copies of files with several names, and the remover of moved sources.
  MorvekVfsPath *current_top;
  LinkMap *links;
  MorvekVfsIOOpsRemover *remover;
  // The helpers that copy small files ahead, from the first folder that has some.
  morvek::CopyAhead *ahead;
  // While a pair goes into the trash: its entries whose sources go once the whole pair is there.
  std::vector<Deferred> *deferred;
  // What this job has put in place for pairs that share their target with another pair (sources of
  // one name from two folders), so that a later one never replaces it: the entries it made, and the
  // local names of the trees it renamed there. NULL while the pair at hand shares nothing.
  Placed *placed;
};

G_DEFINE_TYPE(MorvekVfsTransferJob, morvek_vfs_transfer_job, MORVEK_VFS_TYPE_INTERACTIVE_JOB)

static void morvek_vfs_transfer_job_execute(MorvekVfsJob *job);

static void morvek_vfs_transfer_job_finalize(GObject *object) {
  MorvekVfsTransferJob *transfer_job = MORVEK_VFS_TRANSFER_JOB(object);
  free_nodes(transfer_job->source_node_list);
  morvek_vfs_path_list_free(transfer_job->target_path_list);
  if (transfer_job->unshown) morvek_vfs_path_unref(transfer_job->unshown);
  G_OBJECT_CLASS(morvek_vfs_transfer_job_parent_class)->finalize(object);
}

static void morvek_vfs_transfer_job_class_init(MorvekVfsTransferJobClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_transfer_job_finalize;
  MORVEK_VFS_JOB_CLASS(klass)->execute = morvek_vfs_transfer_job_execute;
}

static void morvek_vfs_transfer_job_init(MorvekVfsTransferJob *transfer_job) {
  transfer_job->last_percent_step = -1;
}

MorvekVfsJob *morvek_vfs_transfer_job_new(GList *source_path_list, GList *target_path_list, gboolean move,
                                          GError **error) {
  MK_RETURN_VAL_IF_FAIL(g_list_length(source_path_list) == g_list_length(target_path_list), nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);

  for (GList *sp = source_path_list, *tp = target_path_list; sp != nullptr; sp = sp->next, tp = tp->next) {
    if (morvek_vfs_path_is_root(static_cast<MorvekVfsPath *>(sp->data)) ||
        morvek_vfs_path_is_root(static_cast<MorvekVfsPath *>(tp->data))) {
      _morvek_vfs_set_g_error_not_supported(error);
      return nullptr;
    }
  }

  auto *job = static_cast<MorvekVfsTransferJob *>(g_object_new(MORVEK_VFS_TYPE_TRANSFER_JOB, nullptr));
  job->move = move;
  Node **tail = &job->source_node_list;
  GList *targets = nullptr;
  for (GList *sp = source_path_list, *tp = target_path_list; sp != nullptr; sp = sp->next, tp = tp->next) {
    auto *source = static_cast<MorvekVfsPath *>(sp->data);
    auto *target = static_cast<MorvekVfsPath *>(tp->data);
    if (move && morvek_vfs_path_equal(source, target)) continue;
    *tail = new_node(morvek_vfs_path_ref(source));
    tail = &(*tail)->next;
    targets = morvek_vfs_path_list_prepend(targets, target);
  }
  job->target_path_list = g_list_reverse(targets);
  return MORVEK_VFS_JOB(job);
}

static gboolean morvek_vfs_transfer_job_progress(gint64 n_bytes, gpointer user_data) {
  auto *transfer_job = static_cast<MorvekVfsTransferJob *>(user_data);
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  transfer_job->completed_size += static_cast<guint64>(MAX(n_bytes, 0));
  if (transfer_job->total_size > 0) {
    // Each notification wakes the main loop; a bar moves in whole percent, so a tree of many
    // small files is told at most a hundred times rather than once per file.
    const double percent = transfer_job->completed_size * 100.0 / transfer_job->total_size;
    const gint64 step = static_cast<gint64>(percent);
    if (step != transfer_job->last_percent_step) {
      transfer_job->last_percent_step = step;
      _morvek_vfs_job_percent(job, percent);
    }
  }
  return !morvek_vfs_job_cancelled(job);
}

// Releases the paths the size collection did not take over, and the list.
static void free_unused_children(GList *children) {
  for (GList *lp = children; lp != nullptr; lp = lp->next)
    if (lp->data != nullptr) morvek_vfs_path_unref(static_cast<MorvekVfsPath *>(lp->data));
  g_list_free(children);
}

// The status of node's entry, looked up by its name in the folder open as folder_fd when there is
// one, which spares walking the whole path again for every entry of a large folder.
static gboolean stat_node(Node *node, int folder_fd, GError **error) {
  if (folder_fd < 0) return _morvek_vfs_io_ops_get_file_stat(node->path, &node->sb, error);
  if (fstatat(folder_fd, morvek_vfs_path_get_name(node->path), &node->sb, AT_SYMLINK_NOFOLLOW) == 0) return TRUE;
  const int serrno = errno;
  GCharPtr uri(morvek_vfs_path_dup_uri(node->path));
  _morvek_vfs_set_g_error_from_errno_format(error, serrno, _("Failed to determine file info for \"%s\""), uri.get());
  return FALSE;
}

// Folders deeper than this are looked into by their whole paths, so that a deep tree does not hold
// a descriptor for every level.
constexpr guint kMaxOpenFolderDepth = 32;
// The same for the folders a copy fills: deeper ones are reached by their names.
constexpr guint kMaxHeldFolderDepth = 256;

// A move made by copying and deleting keeps out of the file systems mounted below its source: the
// copy would empty a stick or a share mounted there into the target (or the trash), and a mount
// point cannot be moved. job is NULL for a copy, which destroys nothing and goes through mounts.
struct MountFence {
  MorvekVfsJob *job = nullptr;
  MorvekVfsPath *target = nullptr;  // where the folder at hand goes
  const Place *above = nullptr;     // where the folder holding it lies; NULL at the top
};

// The name the rename's refusal of a path is told with.
GCharPtr name_in_refusal(MorvekVfsPath *path) {
  GCharPtr text(is_trash(path) ? morvek_vfs_path_dup_uri(path) : morvek_vfs_path_dup_string(path));
  return GCharPtr(g_filename_display_name(text.get()));
}

// Asks about a mount point below a moved folder as its rename would be refused; TRUE for a retry.
bool ask_about_mount_point(MorvekVfsJob *job, MorvekVfsPath *source, MorvekVfsPath *target) {
  GCharPtr a = name_in_refusal(source), b = name_in_refusal(target);
  GCharPtr refused(g_strdup_printf(_("Failed to move \"%s\" to \"%s\""), a.get(), b.get()));
  return _morvek_vfs_job_ask_skip(job, "%s: %s", refused.get(), g_strerror(EBUSY)) == MORVEK_VFS_JOB_RESPONSE_RETRY;
}

// left_out is set when node is a mount point that stays where it is, with the folders above it.
static gboolean morvek_vfs_transfer_job_collect_node(Node *node, guint64 *total_size, const volatile gint *cancelled,
                                                     int folder_fd, guint depth, const MountFence &fence,
                                                     bool *left_out, GError **error) {
  if (!stat_node(node, folder_fd, error)) return FALSE;
  node->type = static_cast<MorvekVfsFileType>((node->sb.st_mode & S_IFMT) >> 12);
  if (node->type != MORVEK_VFS_FILE_TYPE_DIRECTORY) {
    *total_size += static_cast<guint64>(node->sb.st_size);
    return TRUE;
  }

  Place here;
  bool placed = false;
  morvek::PathPtr target;
  if (fence.job != nullptr) {
    const char *name = morvek_vfs_path_get_name(node->path);
    GCharPtr local = folder_fd < 0 ? local_name(node->path) : GCharPtr();
    placed = folder_fd >= 0 ? place_at(folder_fd, name, AT_SYMLINK_NOFOLLOW, &here)
                            : local && place_of(local.get(), AT_SYMLINK_NOFOLLOW, &here);
    target = fence.above == nullptr ? morvek::PathPtr(fence.target)
                                    : morvek::PathPtr::adopt(morvek_vfs_path_relative(fence.target, name));
    if (placed && fence.above != nullptr && other_mount(here, *fence.above)) {
      // A retry looks again: unmounted meanwhile, it is an ordinary folder.
      if (ask_about_mount_point(fence.job, node->path, target.get()))
        return morvek_vfs_transfer_job_collect_node(node, total_size, cancelled, folder_fd, depth, fence, left_out,
                                                    error);
      *left_out = true;
      if (!g_atomic_int_get(cancelled)) return TRUE;
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      return FALSE;
    }
  }
  *total_size += static_cast<guint64>(node->sb.st_size);

  // The folder itself, read in full: a copy that missed entries would still report success.
  GError *err = nullptr;
  GList *children = _morvek_vfs_io_scandir(node->path, cancelled, static_cast<MorvekVfsIOScandirFlags>(0), &err);
  if (err != nullptr) {
    // In a tree of thousands of folders a bare reason would not tell which one stands in the way.
    if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_INTR)) {
      g_propagate_error(error, err);
    } else {
      GCharPtr local = local_name(node->path);
      GCharPtr shown(local ? g_filename_display_name(local.get()) : morvek_vfs_path_dup_display_name(node->path));
      g_set_error(error, err->domain, err->code, _("Failed to read folder \"%s\": %s"), shown.get(), err->message);
      g_error_free(err);
    }
    return FALSE;
  }
  // Opened without following a link: a folder swapped for one since its status was read is then
  // looked into by the whole paths of its entries, as before.
  int fd = -1;
  if (children != nullptr && depth < kMaxOpenFolderDepth &&
      morvek_vfs_path_get_scheme(node->path) == MORVEK_VFS_PATH_SCHEME_FILE) {
    if (GCharPtr local = local_name(node->path))
      fd = open(local.get(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  gboolean ok = TRUE;
  for (GList *lp = children; lp != nullptr; lp = lp->next) {
    if (g_atomic_int_get(cancelled)) {
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      ok = FALSE;
      break;
    }
    // The node takes over the list's reference.
    Node *child = new_node(static_cast<MorvekVfsPath *>(lp->data));
    lp->data = nullptr;
    child->next = node->children;
    node->children = child;
    // Only an entry right inside the folder is looked up by its name there.
    MorvekVfsPath *parent = morvek_vfs_path_get_parent(child->path);
    const int child_folder_fd = parent != nullptr && morvek_vfs_path_equal(parent, node->path) ? fd : -1;
    // A folder whose place could not be read (gone meanwhile) gives its entries nothing to compare with.
    const MountFence inner{placed ? fence.job : nullptr, target.get(), &here};
    bool child_left_out = false;
    const gboolean child_ok = morvek_vfs_transfer_job_collect_node(child, total_size, cancelled, child_folder_fd,
                                                                   depth + 1, inner, &child_left_out, error);
    if (child_left_out) {
      node->children = child->next;
      child->next = nullptr;
      free_nodes(child);
    }
    if (!child_ok) {
      ok = FALSE;
      break;
    }
  }
  if (fd >= 0) close(fd);
  free_unused_children(children);
  return ok;
}

namespace {

// Removes the source of a moved entry once its copy is complete.
// Relative to the folders of the pair's source opened without following links, so that a folder
// swapped for a link while the tree was copied never leads the removal elsewhere.
// Only the file that was scanned, and copied, goes: one that took its place (or a path that now
// leads elsewhere, so that the copy read something else) is left alone.
// FALSE when the source stays where it was because its removal failed (and was skipped).
bool remove_moved_source(MorvekVfsTransferJob *transfer_job, MorvekVfsPath *source, const struct stat &scanned) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  MorvekVfsPath *top = transfer_job->current_top != nullptr ? transfer_job->current_top : source;
  struct stat now {};
  if (!_morvek_vfs_io_ops_get_file_stat(source, &now, nullptr) || now.st_dev != scanned.st_dev ||
      now.st_ino != scanned.st_ino)
    return true;
  GError *err = nullptr;
  while (!_morvek_vfs_io_ops_remove_in_tree(transfer_job->remover, top, source, &scanned,
                                            MORVEK_VFS_IO_OPS_IGNORE_ENOENT, &err)) {
    // A folder that still holds entries skipped on the way stays without a further question. The
    // code also stands for other causes (a mount point below the moved folder is busy), which are
    // told as any other.
    if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_FAILED) && S_ISDIR(scanned.st_mode)) {
      GCharPtr local = local_name(source);
      if (local && !_morvek_vfs_os_is_dir_empty(local.get())) {
        g_error_free(err);
        return false;
      }
    }
    const MorvekVfsJobResponse response = _morvek_vfs_job_ask_skip(job, "%s", err->message);
    g_clear_error(&err);
    if (response != MORVEK_VFS_JOB_RESPONSE_RETRY) return false;
  }
  return true;
}

// Whether a regular file was written to since it was scanned (a log, a download under way): what was
// written is in the source, not in its copy, and removing the source would lose it.
bool written_since(MorvekVfsPath *source, const struct stat &scanned) {
  struct stat now {};
  if (!S_ISREG(scanned.st_mode) || !_morvek_vfs_io_ops_get_file_stat(source, &now, nullptr)) return false;
  return now.st_dev == scanned.st_dev && now.st_ino == scanned.st_ino &&
         (now.st_size != scanned.st_size || now.st_mtim.tv_sec != scanned.st_mtim.tv_sec ||
          now.st_mtim.tv_nsec != scanned.st_mtim.tv_nsec);
}

G_GNUC_PRINTF(2, 3)
MorvekVfsJobResponse ask_skip_without_retry(MorvekVfsJob *job, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  const MorvekVfsJobResponse response = _morvek_vfs_job_ask_valist(
      job, format, args, _("Do you want to skip it?"),
      static_cast<MorvekVfsJobResponse>(MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_CANCEL));
  va_end(args);
  return response;
}

// Tells that a source written to while it was moved stays where it is; FALSE when the answer is to
// copy it again (offered with retry).
bool leave_written_source(MorvekVfsJob *job, MorvekVfsPath *source, bool retry) {
  GCharPtr shown(morvek_vfs_path_dup_display_name(source));
  if (retry)
    return _morvek_vfs_job_ask_skip(job, _("The file \"%s\" changed while it was moved, and stays where it was"),
                                    shown.get()) != MORVEK_VFS_JOB_RESPONSE_RETRY;
  ask_skip_without_retry(job, _("The file \"%s\" changed while it was moved, and stays where it was"), shown.get());
  return true;
}

// Takes back the copy of a moved entry whose source stayed, so that the entry is not found in two
// places (in the trash, an entry that was never trashed, with its record). A folder goes only when
// this move made it and it is empty: what it holds was moved into it for good. TRUE when it went.
bool take_back_copy(MorvekVfsPath *copy, bool folder, bool created_folder, const HeldFolder *held,
                    const HeldFolder *inner) {
  if (folder && !created_folder) return false;
  // Where the folders are not held (the trash, a very deep tree), by its name.
  if (held == nullptr || (folder && inner == nullptr))
    return _morvek_vfs_io_ops_remove(copy, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, nullptr);
  if (folder && inner->fd < 0) return false;
  return _morvek_vfs_io_ops_remove_at(held->fd, copy, folder ? &inner->sb : nullptr, MORVEK_VFS_IO_OPS_IGNORE_ENOENT,
                                      nullptr);
}

// The same entry under two names (through a linked folder, or a hard link), or a symbolic link
// that leads to its own target: replacing one by a copy of the other would delete the data being
// copied, or leave a link to itself.
bool same_entry(MorvekVfsPath *source, MorvekVfsPath *target) {
  const MorvekVfsIOOpsRelation relation = _morvek_vfs_io_ops_relation(source, target);
  return relation == MORVEK_VFS_IO_OPS_SAME || relation == MORVEK_VFS_IO_OPS_LINKED_TO_TARGET;
}

// The copy engine gives regular files their mode, times and attributes; folders, pipes and links
// get their times here (as the size collection found them, before a move emptied the source), a
// new folder also its exact permissions, which its creation widened so that it could be filled. A
// folder that was merged into keeps its own.
// With held (the target's folder as held open), the target is reached through it, and a new
// folder through inner, its own descriptor, when it is held too.
void keep_times(const struct stat &sb, MorvekVfsPath *target, bool created_folder, const HeldFolder *held,
                const HeldFolder *inner) {
  if (S_ISREG(sb.st_mode)) return;
  if (S_ISDIR(sb.st_mode) && !created_folder) return;
  const struct timespec times[2] = {sb.st_atim, sb.st_mtim};
  if (held != nullptr && !S_ISDIR(sb.st_mode)) {
    if (held->fd >= 0) utimensat(held->fd, morvek_vfs_path_get_name(target), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  if (inner != nullptr) {
    if (inner->fd < 0) return;
    // A folder the user could not read is held by a bare descriptor, which is reached through
    // /proc instead.
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", inner->fd);
    if (fchmod(inner->fd, sb.st_mode & 07777) != 0 && errno == EBADF) chmod(proc, sb.st_mode & 07777);
    if (futimens(inner->fd, times) != 0 && errno == EBADF) utimensat(AT_FDCWD, proc, times, 0);
    return;
  }
  GCharPtr target_text = local_name(target);
  if (!target_text) return;
  if (S_ISDIR(sb.st_mode)) chmod(target_text.get(), sb.st_mode & 07777);
  utimensat(AT_FDCWD, target_text.get(), times, AT_SYMLINK_NOFOLLOW);
}

bool exists(MorvekVfsPath *path) {
  GCharPtr text = local_name(path);
  struct stat sb {};
  return !text || lstat(text.get(), &sb) == 0;
}

// Makes target another name of the earlier copy first_copy; FALSE with errno set.
bool link_to_first_copy(const std::string &first_copy, MorvekVfsPath *target, const HeldFolder *held) {
  GCharPtr target_text = local_name(target);
  if (!target_text) {
    errno = EINVAL;
    return false;
  }
  if (held != nullptr && held->fd < 0) {
    errno = ENOENT;
    return false;
  }
  if (held != nullptr ? linkat(AT_FDCWD, first_copy.c_str(), held->fd, morvek_vfs_path_get_name(target), 0) != 0
                      : link(first_copy.c_str(), target_text.get()) != 0)
    return false;
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CREATED, target);
  g_object_unref(monitor);
  return true;
}

// Whether target, found in the way with the status found, was put in place by this job for another
// pair of the same target.
bool placed_by_job(MorvekVfsTransferJob *transfer_job, MorvekVfsPath *target, const struct stat &found) {
  const Placed *placed = transfer_job->placed;
  if (placed == nullptr) return false;
  if (placed->made.count(InodeKey{found.st_dev, found.st_ino}) != 0) return true;
  if (placed->renamed.empty()) return false;
  GCharPtr text = local_name(target);
  if (!text) return false;
  const std::string_view t(text.get());
  for (const std::string &top : placed->renamed)
    if (t == top || (t.size() > top.size() && t.compare(0, top.size(), top) == 0 && t[top.size()] == '/'))
      return true;
  return false;
}

void note_made(MorvekVfsTransferJob *transfer_job, MorvekVfsPath *real) {
  if (transfer_job->placed == nullptr) return;
  GCharPtr text = local_name(real);
  struct stat sb {};
  if (text && lstat(text.get(), &sb) == 0) transfer_job->placed->made.insert(InodeKey{sb.st_dev, sb.st_ino});
}

enum class Outcome { kCopied, kSkipped, kFailed };

// The copy loop of one entry, with the replace question for an existing target. With first_copy,
// the entry is another name of a file copied before, and becomes a link to that copy where the
// target's file system allows. held is the target's folder as held open, if it is.
Outcome copy_entry(MorvekVfsTransferJob *transfer_job, const HeldFolder *held, MorvekVfsPath *source,
                   MorvekVfsPath *target, const std::string *first_copy, gint64 size, int *staged,
                   gint64 staged_size, morvek::CopyAheadBatch *batch, MorvekVfsPath **real_target,
                   GError **error) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  for (;;) {
    if (morvek_vfs_job_cancelled(job)) {
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      return Outcome::kFailed;
    }
    // Made ahead and complete: only its name is missing. Whatever stands in the way of naming it
    // is met again, and told, by the ordinary copy below.
    if (*staged >= 0) {
      const int fd = *staged;
      *staged = -1;
      if (_morvek_vfs_io_local_xfer_publish_small(fd, held->fd, morvek_vfs_path_get_name(target))) {
        MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
        morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CREATED, target);
        g_object_unref(monitor);
        *real_target = morvek_vfs_path_ref(target);
        morvek_vfs_transfer_job_progress(staged_size, transfer_job);
        return Outcome::kCopied;
      }
      batch->hold_back();
    }
    GError *err = nullptr;
    if (first_copy != nullptr) {
      if (link_to_first_copy(*first_copy, target, held)) {
        *real_target = morvek_vfs_path_ref(target);
        morvek_vfs_transfer_job_progress(size, transfer_job);
        return Outcome::kCopied;
      }
      if (errno == EEXIST)
        _morvek_vfs_set_g_error_from_errno(&err, EEXIST);
      else
        first_copy = nullptr;
    }
    if (err == nullptr &&
        _morvek_vfs_io_ops_copy_file(source, target, real_target, morvek_vfs_transfer_job_progress, transfer_job, &err))
      return Outcome::kCopied;
    if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_EXIST)) {
      g_propagate_error(error, err);
      return Outcome::kFailed;
    }
    if (same_entry(source, target)) {
      g_error_free(err);
      set_same_file_error(error, source, target);
      return Outcome::kFailed;
    }
    // Two sources of one name (from two folders) meet in the target: the one placed first is no
    // file of the user's to replace, and in a move its source is gone already.
    struct stat found {};
    GCharPtr found_text = local_name(target);
    if (found_text && lstat(found_text.get(), &found) == 0 && placed_by_job(transfer_job, target, found)) {
      g_error_free(err);
      GCharPtr shown(morvek_vfs_path_dup_display_name(target)), from(morvek_vfs_path_dup_display_name(source));
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_EXIST,
                  _("\"%s\" was just made from another file of that name, and is not replaced by \"%s\""),
                  shown.get(), from.get());
      return Outcome::kFailed;
    }
    // What the question is about, as it is in the held folder: only that entry is replaced.
    struct stat described {};
    if (held != nullptr &&
        fstatat(held->fd, morvek_vfs_path_get_name(target), &described, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        // Gone meanwhile: nothing to ask about.
        g_error_free(err);
        continue;
      }
      g_propagate_error(error, err);
      return Outcome::kFailed;
    }
    g_error_free(err);
    switch (_morvek_vfs_job_ask_replace(job, source, target)) {
      case MORVEK_VFS_JOB_RESPONSE_YES:
        // Another entry that has taken its place meanwhile stays, and is asked about anew.
        if (held != nullptr ? !_morvek_vfs_io_ops_remove_at(held->fd, target, &described,
                                                            MORVEK_VFS_IO_OPS_IGNORE_ENOENT, error)
                            : !_morvek_vfs_io_ops_remove(target, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, error))
          return Outcome::kFailed;
        break;
      case MORVEK_VFS_JOB_RESPONSE_CANCEL:
      case MORVEK_VFS_JOB_RESPONSE_RETRY:
        break;
      default:
        // NO, and any answer that was not offered: leave the target as it is.
        return Outcome::kSkipped;
    }
  }
}

gboolean copy_node(MorvekVfsTransferJob *transfer_job, Node *node, MorvekVfsPath *target_path,
                   MorvekVfsPath *target_folder, const HeldFolder *held, GList **new_files, int staged,
                   gint64 staged_size, morvek::CopyAheadBatch *batch, GError **error);

// How many helpers copy small files ahead of the job. The job names the files, one by one, and
// that is about a third of the work of a small file; two helpers keep up with it.
constexpr guint kCopyAheadHelpers = 2;

// Whether node's copy into held may be made ahead: a small regular file with one name, in a
// folder this job made (where no name is taken, so nothing is to be asked before it is copied).
bool may_copy_ahead(MorvekVfsTransferJob *transfer_job, const Node *node, const HeldFolder *held) {
  const struct stat &sb = node->sb;
  return held != nullptr && held->own && held->fd >= 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 &&
         sb.st_size <= MORVEK_VFS_IO_LOCAL_XFER_SMALL_FILE && static_cast<off_t>(sb.st_blocks) * 512 >= sb.st_size &&
         (sb.st_nlink == 1 || transfer_job->links == nullptr) &&
         morvek_vfs_path_get_scheme(node->path) == MORVEK_VFS_PATH_SCHEME_FILE;
}

// Copies a chain of sibling entries into target_folder (held open as held, if it is). FALSE ends
// the whole job.
gboolean copy_chain(MorvekVfsTransferJob *transfer_job, Node *chain, MorvekVfsPath *target_folder,
                    const HeldFolder *held, GError **error) {
  std::vector<bool> ahead_of;
  std::unique_ptr<morvek::CopyAheadBatch> batch;
  if (held != nullptr && held->own && held->fd >= 0) {
    for (Node *node = chain; node != nullptr; node = node->next)
      ahead_of.push_back(may_copy_ahead(transfer_job, node, held));
    if (std::count(ahead_of.begin(), ahead_of.end(), true) >= 2) {
      _morvek_vfs_io_local_xfer_pin_target_folder(held->path.c_str(), held->fd, held->own);
      if (transfer_job->ahead == nullptr) transfer_job->ahead = new morvek::CopyAhead(kCopyAheadHelpers);
      batch = std::make_unique<morvek::CopyAheadBatch>(transfer_job->ahead, held->fd,
                                                       _morvek_vfs_io_local_xfer_creation_mask());
      std::size_t i = 0, part = 0;
      for (Node *node = chain; node != nullptr; node = node->next, ++i) {
        if (ahead_of[i]) batch->add(node->path, node->sb, part);
        if (node->children != nullptr) ++part;
      }
      batch->start();
    }
  }
  std::size_t i = 0;
  for (Node *node = chain; node != nullptr; node = node->next, ++i) {
    if (morvek_vfs_job_cancelled(MORVEK_VFS_JOB(transfer_job))) break;
    gint64 staged_size = 0;
    const int staged = batch && ahead_of[i] ? batch->take(&staged_size) : -1;
    // Whatever the job copies itself meets the room, and the descriptors, it would meet if
    // nothing had been made ahead: a large file among small ones fits where it fitted before.
    // A file with data that the job copies itself meets the room and descriptors it would meet
    // if nothing had been made ahead: a large file among small ones fits where it fitted before.
    // Other entries take next to nothing; only a failure for want of room holds back for them.
    const bool has_data = S_ISREG(node->sb.st_mode) && node->sb.st_size > 0;
    if (batch && staged < 0 && (ahead_of[i] || has_data)) batch->hold_back();
    const bool folder = node->children != nullptr;
    if (!copy_node(transfer_job, node, nullptr, target_folder, held, nullptr, staged, staged_size, batch.get(),
                   error))
      return FALSE;
    if (folder && batch) batch->advance();
  }
  return TRUE;
}

// Copies one entry and, below it, its children, to target_path or, when that is NULL, to the
// child of target_folder with the entry's name; in a move, removes the source once that is done.
// held is the target's folder as held open (NULL: reached by its name, as in the trash). FALSE
// ends the whole job.
gboolean copy_node(MorvekVfsTransferJob *transfer_job, Node *node, MorvekVfsPath *target_path,
                   MorvekVfsPath *target_folder, const HeldFolder *held, GList **new_files, int staged,
                   gint64 staged_size, morvek::CopyAheadBatch *batch, GError **error) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  MorvekVfsPath *source = node->path;
  MorvekVfsPath *target = target_path != nullptr
                              ? morvek_vfs_path_ref(target_path)
                              : morvek_vfs_path_relative(target_folder, morvek_vfs_path_get_name(source));
  // A name is shown for a twentieth of a second at least; faster changes would only wake the main
  // loop for names nobody can read.
  const gint64 now = g_get_monotonic_time();
  MorvekVfsPath *named = is_trash(target) ? source : target;
  if (transfer_job->unshown) morvek_vfs_path_unref(transfer_job->unshown);
  transfer_job->unshown = nullptr;
  if (now - transfer_job->last_message_time >= 50 * 1000) {
    transfer_job->last_message_time = now;
    GCharPtr shown(morvek_vfs_path_dup_display_name(named));
    _morvek_vfs_job_info_message(job, shown.get());
  } else {
    transfer_job->unshown = morvek_vfs_path_ref(named);
  }

  const bool folder = node->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
  // In a held folder the copy engine tells whether it made the folder; elsewhere its absence does.
  bool created_folder = held == nullptr && folder && (morvek_vfs_path_equal(source, target) || !exists(target));
  // Hard links within the tree stay hard links, as a move on one file system keeps them.
  const bool several_names = S_ISREG(node->sb.st_mode) && node->sb.st_nlink > 1 && transfer_job->links != nullptr;
  const InodeKey key{node->sb.st_dev, node->sb.st_ino};
  const std::string *first_copy = nullptr;
  if (several_names) {
    auto it = transfer_job->links->find(key);
    if (it != transfer_job->links->end()) first_copy = &it->second;
  }
  MorvekVfsPath *real = nullptr;
  Outcome outcome;
  if (held != nullptr) _morvek_vfs_io_local_xfer_pin_target_folder(held->path.c_str(), held->fd, held->own);
  for (;;) {
    GError *err = nullptr;
    outcome = copy_entry(transfer_job, held, source, target, first_copy, node->sb.st_size, &staged, staged_size,
                         batch, &real, &err);
    if (outcome != Outcome::kFailed) break;
    // Room or descriptors that files made ahead took are given back, and the entry is tried again
    // as if they had never been made.
    if (batch != nullptr &&
        (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC) ||
         g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_MFILE) ||
         g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NFILE)) &&
        batch->hold_back()) {
      g_error_free(err);
      continue;
    }
    // A full disk will not get emptier by asking about each file; a cancel needs no question.
    if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC) ||
        g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_INTR)) {
      // A cancel met before its turn: what was made ahead for it goes unseen, and frees its room.
      if (staged >= 0) close(staged);
      morvek_vfs_path_unref(target);
      g_propagate_error(error, err);
      return FALSE;
    }
    const MorvekVfsJobResponse response = _morvek_vfs_job_ask_skip(job, "%s", err->message);
    g_error_free(err);
    if (response != MORVEK_VFS_JOB_RESPONSE_RETRY) {
      outcome = Outcome::kSkipped;
      break;
    }
  }
  // Not named after all (the job was cancelled before its turn): it goes unseen.
  if (staged >= 0) close(staged);
  morvek_vfs_path_unref(target);
  if (outcome == Outcome::kSkipped) return TRUE;
  if (several_names && first_copy == nullptr)
    if (GCharPtr real_text = local_name(real)) transfer_job->links->emplace(key, real_text.get());

  // The folder's entries go into the folder as it is now, held open: the one just made (opened by
  // the engine right after it made it), or the one merged into. Below a depth that no ordinary
  // tree reaches, folders are reached by their names again, so that a deep tree does not hold a
  // descriptor for every level.
  HeldFolder inner;
  bool holding = folder && held != nullptr;
  if (holding) {
    GCharPtr real_text = local_name(real);
    if (real_text) inner.path = real_text.get();
    inner.depth = held->depth + 1;
    int fd = -1;
    if (real_text && _morvek_vfs_io_local_xfer_take_made_folder(real_text.get(), &fd)) {
      created_folder = true;
      inner.own = true;
      inner.fd = fd;
      if (inner.depth >= kMaxHeldFolderDepth) {
        if (fd >= 0) close(fd);
        inner.fd = -1;
        holding = false;
      }
    } else if (inner.depth >= kMaxHeldFolderDepth) {
      holding = false;
    } else if (held->fd >= 0) {
      inner.fd = openat(held->fd, morvek_vfs_path_get_name(real),
                        O_PATH | O_DIRECTORY | O_CLOEXEC | (held->own ? O_NOFOLLOW : 0));
    }
    if (inner.fd >= 0 && fstat(inner.fd, &inner.sb) != 0) inner.sb = {};
  }

  if (!folder || created_folder) note_made(transfer_job, real);

  // A folder swapped for something else since it was scanned (a link to elsewhere, say) was
  // copied as what it is now; what was scanned below it is not looked for through it.
  if (node->children != nullptr) {
    struct stat now {};
    if (!_morvek_vfs_io_ops_get_file_stat(source, &now, nullptr) || now.st_dev != node->sb.st_dev ||
        now.st_ino != node->sb.st_ino || !S_ISDIR(now.st_mode)) {
      free_nodes(node->children);
      node->children = nullptr;
    }
  }
  if (node->children != nullptr) {
    const gboolean ok = copy_chain(transfer_job, node->children, real, holding ? &inner : nullptr, error);
    free_nodes(node->children);
    node->children = nullptr;
    if (!ok) {
      morvek_vfs_path_unref(real);
      return FALSE;
    }
  }
  keep_times(node->sb, real, created_folder, held, holding ? &inner : nullptr);
  // A file written to while it was copied stays, whole, where it was; its copy goes.
  if (transfer_job->move && written_since(source, node->sb)) {
    take_back_copy(real, false, false, held, nullptr);
    if (several_names && first_copy == nullptr) transfer_job->links->erase(key);
    morvek_vfs_path_unref(real);
    if (leave_written_source(job, source, true)) return TRUE;
    if (!_morvek_vfs_io_ops_get_file_stat(source, &node->sb, nullptr)) return TRUE;
    return copy_node(transfer_job, node, target_path, target_folder, held, new_files, -1, 0, nullptr, error);
  }
  // Only now is everything of this entry in its new place; a cancel on the way leaves a folder
  // that still holds entries, which the removal does not touch.
  if (transfer_job->move && transfer_job->deferred != nullptr) {
    transfer_job->deferred->push_back(
        Deferred{morvek::PathPtr(source), node->sb, morvek::PathPtr(real), folder, created_folder});
  } else if (transfer_job->move && !remove_moved_source(transfer_job, source, node->sb) &&
      take_back_copy(real, folder, created_folder, held, holding ? &inner : nullptr)) {
    if (several_names && first_copy == nullptr) transfer_job->links->erase(key);
    morvek_vfs_path_unref(real);
    return TRUE;
  }
  if (new_files != nullptr)
    *new_files = g_list_prepend(*new_files, real);
  else
    morvek_vfs_path_unref(real);
  return TRUE;
}

// The first duplicate name of source's that is free in target's folder, or NULL where none can be
// told (the trash, or a name that does not convert). A name taken meanwhile meets the question
// whether to replace it, as any other target that exists.
MorvekVfsPath *free_duplicate_name(MorvekVfsPath *source, MorvekVfsPath *target) {
  MorvekVfsPath *folder = morvek_vfs_path_get_parent(target);
  if (folder == nullptr || is_trash(target)) return nullptr;
  for (guint n = 1;; ++n) {
    MorvekVfsPath *candidate = _morvek_vfs_io_local_xfer_next_path(source, folder, n, FALSE, nullptr);
    if (candidate == nullptr) return nullptr;
    GCharPtr text = local_name(candidate);
    struct stat sb {};
    if (!text || lstat(text.get(), &sb) != 0) return candidate;
    morvek_vfs_path_unref(candidate);
  }
}

void emit_unless_cancelled(MorvekVfsJob *job, GError *error) {
  if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INTR)) _morvek_vfs_job_error(job, error);
  g_error_free(error);
}

}  // namespace

static void morvek_vfs_transfer_job_execute(MorvekVfsJob *job) {
  MorvekVfsTransferJob *transfer_job = MORVEK_VFS_TRANSFER_JOB(job);
  _morvek_vfs_job_info_message(job, _("Collecting files..."));

  struct Pair {
    Node *node;
    MorvekVfsPath *target;
    bool done;
  };
  std::vector<Pair> pairs;
  std::vector<morvek::PathPtr> duplicates;
  GList *tp = transfer_job->target_path_list;
  for (Node *node = transfer_job->source_node_list; node != nullptr; node = node->next, tp = tp->next)
    pairs.push_back(Pair{node, static_cast<MorvekVfsPath *>(tp->data), false});

  // Everything that would destroy or endlessly feed on the data is refused before anything moves.
  for (auto &pair : pairs) {
    switch (_morvek_vfs_io_ops_relation(pair.node->path, pair.target)) {
      case MORVEK_VFS_IO_OPS_LINKED_TO_TARGET: {
        // Replacing what a link leads to by the link leaves a link to itself and the data gone.
        GError *error = nullptr;
        set_same_file_error(&error, pair.node->path, pair.target);
        emit_unless_cancelled(job, error);
        return;
      }
      case MORVEK_VFS_IO_OPS_INSIDE: {
        GCharPtr shown(morvek_vfs_path_dup_display_name(pair.node->path));
        GError *error = g_error_new(G_FILE_ERROR, G_FILE_ERROR_INVAL,
                                    transfer_job->move ? _("The folder \"%s\" cannot be moved into itself")
                                                       : _("The folder \"%s\" cannot be copied into itself"),
                                    shown.get());
        emit_unless_cancelled(job, error);
        return;
      }
      case MORVEK_VFS_IO_OPS_SAME:
        // The target is the source under another name: a move has nothing to do, and a copy
        // becomes a copy onto itself, which takes the next free duplicate name in the folder
        // copied into (through a hard link, the source's own folder is another one).
        if (transfer_job->move) {
          pair.done = true;
          // Two names of one file (a hard link): neither can become the other, and passing over it
          // would read as a move done.
          if (two_names_of_one_file(pair.node->path, pair.target)) {
            GError *error = nullptr;
            set_same_file_error(&error, pair.node->path, pair.target);
            ask_skip_without_retry(job, "%s", error->message);
            g_error_free(error);
          }
        } else if (MorvekVfsPath *duplicate = free_duplicate_name(pair.node->path, pair.target)) {
          duplicates.push_back(morvek::PathPtr::adopt(duplicate));
          pair.target = duplicate;
        } else {
          pair.target = pair.node->path;
        }
        break;
      case MORVEK_VFS_IO_OPS_APART:
        break;
    }
  }

  GList *new_files = nullptr;
  GError *error = nullptr;
  // Pairs with one target: sources of one name from several folders.
  Placed placed;
  std::unordered_map<std::string, int> targets;
  std::vector<bool> shared(pairs.size(), false);
  for (const auto &pair : pairs)
    if (GCharPtr text = local_name(pair.target)) ++targets[text.get()];
  for (size_t i = 0; i < pairs.size(); ++i)
    if (GCharPtr text = local_name(pairs[i].target)) shared[i] = targets[text.get()] > 1;
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto &pair = pairs[i];
    if (pair.done) continue;
    if (morvek_vfs_job_cancelled(job)) break;
    if (transfer_job->move) {
      bool copy_instead = false;
      for (;;) {
        MorvekVfsPath *real = nullptr;
        GError *err = nullptr;
        if (_morvek_vfs_io_ops_move_file(pair.node->path, pair.target, &real, &err)) {
          if (shared[i])
            if (GCharPtr text = local_name(real)) placed.renamed.emplace_back(text.get());
          new_files = g_list_prepend(new_files, real);
          pair.done = true;
          break;
        }
        if (may_copy_instead(err, pair.node->path, pair.target)) {
          g_error_free(err);
          copy_instead = true;
          break;
        }
        const MorvekVfsJobResponse response = _morvek_vfs_job_ask_skip(job, "%s", err->message);
        g_error_free(err);
        if (response != MORVEK_VFS_JOB_RESPONSE_RETRY) {
          pair.done = true;
          break;
        }
      }
      if (!copy_instead) continue;
    }
    const MountFence fence{transfer_job->move ? job : nullptr, pair.target, nullptr};
    bool left_out = false;
    if (!morvek_vfs_transfer_job_collect_node(pair.node, &transfer_job->total_size, &job->cancelled, -1, 0, fence,
                                              &left_out, &error))
      break;
  }

  if (error == nullptr) {
    LinkMap links;
    transfer_job->links = &links;
    transfer_job->remover = _morvek_vfs_io_ops_remover_new();
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto &pair = pairs[i];
      if (pair.done) continue;
      if (morvek_vfs_job_cancelled(job)) break;
      transfer_job->placed = shared[i] ? &placed : nullptr;
      transfer_job->current_top = pair.node->path;
      // The folder the user chose is held open as named (it may well be a link); what the job
      // makes below it is reached only through descriptors from there on.
      HeldFolder top;
      bool held = false;
      MorvekVfsPath *target_parent = morvek_vfs_path_get_parent(pair.target);
      if (!is_trash(pair.target) && target_parent != nullptr) {
        if (GCharPtr folder_text = local_name(target_parent)) {
          top.path = folder_text.get();
          top.fd = open(folder_text.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          held = top.fd >= 0;
        }
      }
      // Into the trash, a pair that fails half-way leaves its sources whole: the part already in
      // the trash would otherwise be found only there, and go with the next emptying, while the
      // trashing was told to have failed. Its sources go once the whole pair is in the trash.
      std::vector<Deferred> deferred;
      transfer_job->deferred = transfer_job->move && is_trash(pair.target) ? &deferred : nullptr;
      const gboolean ok = copy_node(transfer_job, pair.node, pair.target, nullptr, held ? &top : nullptr, &new_files,
                                    -1, 0, nullptr, &error);
      transfer_job->deferred = nullptr;
      if (!ok) break;
      // Deepest first, as they were copied; a source that stays takes its copy back. A cancel
      // leaves the sources not yet removed as they are.
      for (Deferred &d : deferred) {
        if (morvek_vfs_job_cancelled(job)) break;
        const bool written = written_since(d.source.get(), d.scanned);
        if (written) leave_written_source(job, d.source.get(), false);
        if ((!written && remove_moved_source(transfer_job, d.source.get(), d.scanned)) ||
            !take_back_copy(d.copy.get(), d.folder, d.created_folder, nullptr, nullptr))
          continue;
        for (GList *lp = new_files; lp != nullptr; lp = lp->next)
          if (morvek_vfs_path_equal(static_cast<MorvekVfsPath *>(lp->data), d.copy.get())) {
            morvek_vfs_path_unref(static_cast<MorvekVfsPath *>(lp->data));
            new_files = g_list_delete_link(new_files, lp);
            break;
          }
      }
    }
    transfer_job->current_top = nullptr;
    delete transfer_job->ahead;
    transfer_job->ahead = nullptr;
    _morvek_vfs_io_local_xfer_forget_folders();
    _morvek_vfs_io_ops_remover_free(transfer_job->remover);
    transfer_job->remover = nullptr;
    transfer_job->links = nullptr;
  }
  if (transfer_job->unshown) {
    GCharPtr shown(morvek_vfs_path_dup_display_name(transfer_job->unshown));
    _morvek_vfs_job_info_message(job, shown.get());
    morvek_vfs_path_unref(transfer_job->unshown);
    transfer_job->unshown = nullptr;
  }
  transfer_job->placed = nullptr;
  if (error != nullptr) emit_unless_cancelled(job, error);

  if (!morvek_vfs_job_cancelled(job)) _morvek_vfs_job_new_files(job, new_files);
  morvek_vfs_path_list_free(new_files);
}
