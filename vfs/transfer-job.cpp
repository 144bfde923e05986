#include "vfs/transfer-job.h"

#include <glib/gi18n-lib.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/io.h"
#include "vfs/errors.h"
#include "vfs/scandir.h"

using morvek::GCharPtr;

namespace {

// One entry of a source tree; the children are filled in by the size collection.
struct Node {
  MorvekVfsPath *path;
  Node *next;
  Node *children;
  MorvekVfsFileType type;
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

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Relation { kApart, kSame, kInside };

// How target lies to source on disk, whatever names lead there: the very same file (so replacing
// the target would delete the source), a place inside the source folder (so the copy would feed
// on itself), or apart.
Relation relation_of(MorvekVfsPath *source, MorvekVfsPath *target) {
  GCharPtr source_text = local_name(source);
  struct stat sb {};
  if (!source_text || lstat(source_text.get(), &sb) != 0) return Relation::kApart;
  if (is_trash(target)) return Relation::kApart;
  GCharPtr target_text(morvek_vfs_path_dup_string(target));
  struct stat tb {};
  if (lstat(target_text.get(), &tb) == 0 && same_inode(sb, tb)) return Relation::kSame;
  if (!S_ISDIR(sb.st_mode)) return Relation::kApart;
  // A link to the source folder would be merged into, which is copying the folder into itself.
  if (stat(target_text.get(), &tb) == 0 && same_inode(sb, tb)) return Relation::kSame;
  // The folders above the target as they really are: a linked folder on the way may lead into the
  // source from anywhere.
  MorvekVfsPath *p = morvek_vfs_path_get_parent(target);
  GCharPtr real;
  for (; p != nullptr && !real; p = morvek_vfs_path_get_parent(p)) {
    GCharPtr text(morvek_vfs_path_dup_string(p));
    real.reset(realpath(text.get(), nullptr));
  }
  for (std::string folder = real ? real.get() : ""; !folder.empty();) {
    if (stat(folder.c_str(), &tb) == 0 && same_inode(sb, tb)) return Relation::kInside;
    if (folder == "/") break;
    const size_t slash = folder.rfind('/');
    folder.resize(slash == 0 ? 1 : slash);
  }
  return Relation::kApart;
}

// Whether a failed rename may be made good by copying and deleting: the target exists (a folder to
// merge into or a file to replace), or the two lie on different file systems. Any other failure
// (no permission, a busy mount point) would fail the deleting half as well.
bool may_copy_instead(const GError *error, MorvekVfsPath *source, MorvekVfsPath *target) {
  if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST)) return true;
  if (is_trash(source) || is_trash(target)) return true;
  MorvekVfsPath *folder = morvek_vfs_path_get_parent(target);
  if (folder == nullptr) return false;
  GCharPtr source_text(morvek_vfs_path_dup_string(source));
  GCharPtr folder_text(morvek_vfs_path_dup_string(folder));
  struct stat sb {
  }, fb{};
  return lstat(source_text.get(), &sb) == 0 && stat(folder_text.get(), &fb) == 0 && sb.st_dev != fb.st_dev;
}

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
};

G_DEFINE_TYPE(MorvekVfsTransferJob, morvek_vfs_transfer_job, MORVEK_VFS_TYPE_INTERACTIVE_JOB)

static void morvek_vfs_transfer_job_execute(MorvekVfsJob *job);

static void morvek_vfs_transfer_job_finalize(GObject *object) {
  MorvekVfsTransferJob *transfer_job = MORVEK_VFS_TRANSFER_JOB(object);
  free_nodes(transfer_job->source_node_list);
  morvek_vfs_path_list_free(transfer_job->target_path_list);
  G_OBJECT_CLASS(morvek_vfs_transfer_job_parent_class)->finalize(object);
}

static void morvek_vfs_transfer_job_class_init(MorvekVfsTransferJobClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_transfer_job_finalize;
  MORVEK_VFS_JOB_CLASS(klass)->execute = morvek_vfs_transfer_job_execute;
}

static void morvek_vfs_transfer_job_init(MorvekVfsTransferJob *) {}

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
  if (transfer_job->total_size > 0)
    _morvek_vfs_job_percent(job, transfer_job->completed_size * 100.0 / transfer_job->total_size);
  return !morvek_vfs_job_cancelled(job);
}

// Releases the paths the size collection did not take over, and the list.
static void free_unused_children(GList *children) {
  for (GList *lp = children; lp != nullptr; lp = lp->next)
    if (lp->data != nullptr) morvek_vfs_path_unref(static_cast<MorvekVfsPath *>(lp->data));
  g_list_free(children);
}

static gboolean morvek_vfs_transfer_job_collect_node(Node *node, guint64 *total_size, const volatile gint *cancelled,
                                                     GError **error) {
  guint64 size = 0;
  MorvekVfsFileType type = MORVEK_VFS_FILE_TYPE_UNKNOWN;
  if (!_morvek_vfs_io_ops_get_file_size_and_type(node->path, &size, &type, error)) return FALSE;
  node->type = type;
  *total_size += size;
  if (type != MORVEK_VFS_FILE_TYPE_DIRECTORY) return TRUE;

  // The folder itself, read in full: a copy that missed entries would still report success.
  GError *err = nullptr;
  GList *children = _morvek_vfs_io_scandir(node->path, cancelled, static_cast<MorvekVfsIOScandirFlags>(0), &err);
  if (err != nullptr) {
    g_propagate_error(error, err);
    return FALSE;
  }
  for (GList *lp = children; lp != nullptr; lp = lp->next) {
    if (g_atomic_int_get(cancelled)) {
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      free_unused_children(children);
      return FALSE;
    }
    // The node takes over the list's reference.
    Node *child = new_node(static_cast<MorvekVfsPath *>(lp->data));
    lp->data = nullptr;
    child->next = node->children;
    node->children = child;
    if (!morvek_vfs_transfer_job_collect_node(child, total_size, cancelled, error)) {
      free_unused_children(children);
      return FALSE;
    }
  }
  g_list_free(children);
  return TRUE;
}

namespace {

// Removes the source of a moved entry once its copy is complete.
void remove_moved_source(MorvekVfsJob *job, MorvekVfsPath *source) {
  GError *err = nullptr;
  while (!_morvek_vfs_io_ops_remove(source, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, &err)) {
    // A folder that still holds entries skipped on the way stays without a further question.
    if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_FAILED)) {
      g_error_free(err);
      return;
    }
    const MorvekVfsJobResponse response = _morvek_vfs_job_ask_skip(job, "%s", err->message);
    g_clear_error(&err);
    if (response != MORVEK_VFS_JOB_RESPONSE_RETRY) return;
  }
}

// The same entry under two names (through a linked folder, or a hard link): replacing one by a
// copy of the other would delete the data being copied.
bool same_entry(MorvekVfsPath *a, MorvekVfsPath *b) {
  GCharPtr ta = local_name(a), tb = local_name(b);
  struct stat sa {
  }, sb{};
  return ta && tb && lstat(ta.get(), &sa) == 0 && lstat(tb.get(), &sb) == 0 && same_inode(sa, sb);
}

// The copy engine gives regular files their times; folders, pipes and links get theirs here (as
// the source had them before a move emptied it), a new folder also its exact permissions, which
// its creation widened so that it could be filled. A folder that was merged into keeps its own.
struct SourceState {
  bool known = false;
  struct stat sb {};
};

SourceState source_state(MorvekVfsPath *source, MorvekVfsFileType type) {
  SourceState state;
  if (type == MORVEK_VFS_FILE_TYPE_REGULAR || is_trash(source)) return state;
  GCharPtr text(morvek_vfs_path_dup_string(source));
  state.known = lstat(text.get(), &state.sb) == 0 && !S_ISREG(state.sb.st_mode);
  return state;
}

void keep_times(const SourceState &state, MorvekVfsPath *target, bool created_folder) {
  if (!state.known || is_trash(target)) return;
  GCharPtr target_text(morvek_vfs_path_dup_string(target));
  if (S_ISDIR(state.sb.st_mode)) {
    if (!created_folder) return;
    chmod(target_text.get(), state.sb.st_mode & 07777);
  }
  const struct timespec times[2] = {state.sb.st_atim, state.sb.st_mtim};
  utimensat(AT_FDCWD, target_text.get(), times, AT_SYMLINK_NOFOLLOW);
}

bool exists(MorvekVfsPath *path) {
  GCharPtr text = local_name(path);
  struct stat sb {};
  return !text || lstat(text.get(), &sb) == 0;
}

enum class Outcome { kCopied, kSkipped, kFailed };

// The copy loop of one entry, with the replace question for an existing target.
Outcome copy_entry(MorvekVfsTransferJob *transfer_job, MorvekVfsPath *source, MorvekVfsPath *target,
                   MorvekVfsPath **real_target, GError **error) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  for (;;) {
    if (morvek_vfs_job_cancelled(job)) {
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      return Outcome::kFailed;
    }
    GError *err = nullptr;
    if (_morvek_vfs_io_ops_copy_file(source, target, real_target, morvek_vfs_transfer_job_progress, transfer_job, &err))
      return Outcome::kCopied;
    if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_EXIST)) {
      g_propagate_error(error, err);
      return Outcome::kFailed;
    }
    if (same_entry(source, target)) {
      g_error_free(err);
      GCharPtr shown(morvek_vfs_path_dup_display_name(target));
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("The file \"%s\" cannot be replaced by a copy of itself"),
                  shown.get());
      return Outcome::kFailed;
    }
    g_error_free(err);
    switch (_morvek_vfs_job_ask_replace(job, source, target)) {
      case MORVEK_VFS_JOB_RESPONSE_YES:
        if (!_morvek_vfs_io_ops_remove(target, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, error)) return Outcome::kFailed;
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
                   MorvekVfsPath *target_folder, GList **new_files, GError **error);

// Copies a chain of sibling entries into target_folder. FALSE ends the whole job.
gboolean copy_chain(MorvekVfsTransferJob *transfer_job, Node *chain, MorvekVfsPath *target_folder, GError **error) {
  for (Node *node = chain; node != nullptr; node = node->next) {
    if (morvek_vfs_job_cancelled(MORVEK_VFS_JOB(transfer_job))) break;
    if (!copy_node(transfer_job, node, nullptr, target_folder, nullptr, error)) return FALSE;
  }
  return TRUE;
}

// Copies one entry and, below it, its children, to target_path or, when that is NULL, to the
// child of target_folder with the entry's name; in a move, removes the source once that is done.
// FALSE ends the whole job.
gboolean copy_node(MorvekVfsTransferJob *transfer_job, Node *node, MorvekVfsPath *target_path,
                   MorvekVfsPath *target_folder, GList **new_files, GError **error) {
  MorvekVfsJob *job = MORVEK_VFS_JOB(transfer_job);
  MorvekVfsPath *source = node->path;
  MorvekVfsPath *target = target_path != nullptr
                              ? morvek_vfs_path_ref(target_path)
                              : morvek_vfs_path_relative(target_folder, morvek_vfs_path_get_name(source));
  GCharPtr shown(morvek_vfs_path_dup_display_name(is_trash(target) ? source : target));
  _morvek_vfs_job_info_message(job, shown.get());

  const bool folder = node->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
  const bool created_folder = folder && (morvek_vfs_path_equal(source, target) || !exists(target));
  const SourceState state = source_state(source, static_cast<MorvekVfsFileType>(node->type));
  MorvekVfsPath *real = nullptr;
  Outcome outcome;
  for (;;) {
    GError *err = nullptr;
    outcome = copy_entry(transfer_job, source, target, &real, &err);
    if (outcome != Outcome::kFailed) break;
    // A full disk will not get emptier by asking about each file; a cancel needs no question.
    if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC) ||
        g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_INTR)) {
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
  morvek_vfs_path_unref(target);
  if (outcome == Outcome::kSkipped) return TRUE;

  if (node->children != nullptr) {
    const gboolean ok = copy_chain(transfer_job, node->children, real, error);
    free_nodes(node->children);
    node->children = nullptr;
    if (!ok) {
      morvek_vfs_path_unref(real);
      return FALSE;
    }
  }
  keep_times(state, real, created_folder);
  if (new_files != nullptr)
    *new_files = g_list_prepend(*new_files, real);
  else
    morvek_vfs_path_unref(real);
  // Only now is everything of this entry in its new place; a cancel on the way leaves a folder
  // that still holds entries, which the removal does not touch.
  if (transfer_job->move) remove_moved_source(job, source);
  return TRUE;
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
  GList *tp = transfer_job->target_path_list;
  for (Node *node = transfer_job->source_node_list; node != nullptr; node = node->next, tp = tp->next)
    pairs.push_back(Pair{node, static_cast<MorvekVfsPath *>(tp->data), false});

  // Everything that would destroy or endlessly feed on the data is refused before anything moves.
  for (auto &pair : pairs) {
    switch (relation_of(pair.node->path, pair.target)) {
      case Relation::kInside: {
        GCharPtr shown(morvek_vfs_path_dup_display_name(pair.node->path));
        GError *error = g_error_new(G_FILE_ERROR, G_FILE_ERROR_INVAL,
                                    transfer_job->move ? _("The folder \"%s\" cannot be moved into itself")
                                                       : _("The folder \"%s\" cannot be copied into itself"),
                                    shown.get());
        emit_unless_cancelled(job, error);
        return;
      }
      case Relation::kSame:
        // The target is the source under another name: a move has nothing to do, and a copy
        // becomes a copy onto itself, which takes the next free duplicate name.
        if (transfer_job->move)
          pair.done = true;
        else
          pair.target = pair.node->path;
        break;
      case Relation::kApart:
        break;
    }
  }

  GList *new_files = nullptr;
  GError *error = nullptr;
  for (auto &pair : pairs) {
    if (pair.done) continue;
    if (morvek_vfs_job_cancelled(job)) break;
    if (transfer_job->move) {
      bool copy_instead = false;
      for (;;) {
        MorvekVfsPath *real = nullptr;
        GError *err = nullptr;
        if (_morvek_vfs_io_ops_move_file(pair.node->path, pair.target, &real, &err)) {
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
    if (!morvek_vfs_transfer_job_collect_node(pair.node, &transfer_job->total_size, &job->cancelled, &error)) break;
  }

  if (error == nullptr) {
    for (auto &pair : pairs) {
      if (pair.done) continue;
      if (morvek_vfs_job_cancelled(job)) break;
      if (!copy_node(transfer_job, pair.node, pair.target, nullptr, &new_files, &error)) break;
    }
  }
  if (error != nullptr) emit_unless_cancelled(job, error);

  if (!morvek_vfs_job_cancelled(job)) _morvek_vfs_job_new_files(job, new_files);
  morvek_vfs_path_list_free(new_files);
}
