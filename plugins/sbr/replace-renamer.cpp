/*
 * Rewrites a file name by substituting text, either at each plain occurrence of a pattern or at
 * the first match of a regular expression. The setters store a setting, rebuild the compiled
 * expression where it depends on that setting, and only then announce the change; process reads
 * the stored state and hands back a new string. An expression is first measured for cost, and one
 * that is refused or does not compile leaves compiled unset, so names pass through unchanged while
 * the search entry shows the reason. The type has to be registered before an instance can be made.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/replace-renamer.h"

#include <glib/gi18n-lib.h>
#include <regex.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "plugins/sbr/private.h"
#include "widgets/binding.h"
#include "util/check.h"

using namespace morvek_sbr;

namespace {

// How many match slots the matcher fills: the whole match and the first 29 groups.
constexpr size_t kMatchSlots = 30;

}  // namespace

// GObject hands this over zero-filled, so both strings start as NULL, both options as off and
// compiled as FALSE. The strings are owned here and freed in finalize.
struct _MorvekSbrReplaceRenamer {
  MorvekxRenamer __parent__;
  // Borrowed: the table that init packs into this widget holds the entry. NULL until init has
  // built the first row, which is why the code that paints it checks first.
  GtkWidget *pattern_entry;
  gboolean case_sensitive;
  gboolean regexp;
  gboolean regexp_supported;
  gchar *pattern;
  gchar *replacement;
  // Valid only while compiled is set.
  regex_t regex;
  gboolean compiled;
};

namespace {

enum { PROP_0, PROP_CASE_SENSITIVE, PROP_PATTERN, PROP_REPLACEMENT, PROP_REGEXP };

GType replace_renamer_type;
gpointer parent_class;

const gchar *search_tooltip() { return _("Enter the text to search for in the file names."); }

// Releases the compiled expression once; the flag makes a second call, or a call before the first
// compile, do nothing, since regfree needs a regex that regcomp has filled.
void forget_regex(MorvekSbrReplaceRenamer *self) {
  if (!self->compiled) return;
  regfree(&self->regex);
  self->compiled = FALSE;
}

// How many copies of its atoms the compiled form of an expression may hold: the matcher unrolls
// counted repetitions, so nested ones multiply ("((a{1,200}){1,200}){1,50}" did not compile within
// a minute), and matching grows with the copies.
constexpr guint64 kMaxUnrolledAtoms = 1024;

// Why an expression would keep the window waiting on the matcher, or NULL. Back-references (an
// extension; extended expressions have none) make it try every way of splitting the name: three
// groups referred to again took more than a minute on one long name. Counted repetitions are
// measured by the copies they unroll to.
const gchar *costly_expression(const gchar *pattern) {
  // Walking "(ab){3}": the group opens a second sum, which reaches 2; closing it adds 2 to the
  // outer sum and makes last 2; the count then adds 2 * 2 more, giving 6.
  std::vector<guint64> sums{0};  // atoms of each open group, outermost first
  guint64 last = 0;              // atoms of the piece a repetition count would apply to
  const auto add = [&](guint64 atoms) {
    last = atoms;
    // Capping at one past the limit keeps the products and sums below far from overflow while
    // still leaving an excess visible to the check at the end of the loop.
    sums.back() = std::min(sums.back() + atoms, kMaxUnrolledAtoms + 1);
  };
  for (const gchar *p = pattern; *p != '\0'; ++p) {
    switch (*p) {
      case '\\':
        if (p[1] >= '1' && p[1] <= '9') return _("Back-references are not supported");
        // Steps over the escaped character, so that "\(" opens no group; at a lone final backslash
        // it stays put, or the loop would run past the terminator.
        if (p[1] != '\0') ++p;
        add(1);
        break;
      case '[': {
        const gchar *q = p + 1;
        if (*q == '^') ++q;
        if (*q == ']') ++q;
        while (*q != '\0' && *q != ']') {
          // "[:alpha:]", "[=a=]" and "[.-.]" may hold a "]" of their own.
          if (*q == '[' && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
            const gchar close[] = {q[1], ']', '\0'};
            const gchar *end = strstr(q + 2, close);
            q = end != nullptr ? end + 2 : q + 1;
          } else {
            ++q;
          }
        }
        // With no closing bracket, q is at the terminator; stepping back one lets the loop's own
        // ++p land on it and stop.
        p = *q != '\0' ? q : q - 1;
        add(1);
        break;
      }
      case '(':
        sums.push_back(0);
        last = 0;
        break;
      case ')':
        // The outermost sum is never popped, since add needs sums.back(); a ")" with no open group
        // counts as one atom.
        if (sums.size() > 1) {
          const guint64 group = sums.back();
          sums.pop_back();
          add(group);
        } else {
          add(1);
        }
        break;
      case '{': {
        gchar *end = nullptr;
        const guint64 low = g_ascii_strtoull(p + 1, &end, 10);
        guint64 high = low;
        if (end != p + 1 && *end == ',') {
          const gchar *start = end + 1;
          high = g_ascii_strtoull(start, &end, 10);
          // An open-ended "{3,}" is measured as 4 copies, the three required and one to repeat.
          if (end == start) high = low + 1;
        }
        if (end == p + 1 || *end != '}') {
          add(1);
          break;
        }
        // Taking the larger bound and clamping it covers reversed bounds, a low + 1 that wrapped
        // to 0, and "{0}", which is measured as one copy.
        const guint64 copies = std::clamp<guint64>(std::max(low, high), 1, kMaxUnrolledAtoms + 1);
        // One copy is already in the sum, so only the others are added. In "(a{1,200}){1,200}" the
        // inner count leaves 200 atoms; the outer one adds 200 * 199, capped to 1025, and the
        // expression is refused.
        const guint64 more = std::min(last * (copies - 1), kMaxUnrolledAtoms + 1);
        sums.back() = std::min(sums.back() + more, kMaxUnrolledAtoms + 1);
        last = std::min(last * copies, kMaxUnrolledAtoms + 1);
        p = end;
        break;
      }
      case '*':
      case '+':
      case '?':
      case '|':
        break;
      default:
        add(1);
        break;
    }
    // Checked after each step and for each open group, so a costly expression is refused before
    // the rest is read; exactly 1024 atoms still pass.
    for (const guint64 sum : sums)
      if (sum > kMaxUnrolledAtoms) return _("The expression repeats too much");
  }
  return nullptr;
}

void show_invalid(MorvekSbrReplaceRenamer *self, const gchar *message) {
  if (self->pattern_entry == nullptr) return;
  gtk_widget_set_tooltip_text(self->pattern_entry, message);
  paint_invalid(self->pattern_entry, true);
}

// Plain mode keeps whatever was compiled last; it is not consulted there.
void recompile(MorvekSbrReplaceRenamer *self) {
  if (self->regexp) {
    // Freed before anything can fail, so a refused pattern leaves compiled at FALSE and
    // replace_regex returns names unchanged rather than applying the previous expression.
    forget_regex(self);
    const gchar *pattern = self->pattern != nullptr ? self->pattern : "";
    // Measured before regcomp, because the unrolling it guards against happens inside that call.
    if (const gchar *costly = costly_expression(pattern)) {
      show_invalid(self, costly);
      return;
    }
    // Case handling is fixed at compile time, which is why the case setter has to come back here.
    const int flags = REG_EXTENDED | (self->case_sensitive ? 0 : REG_ICASE);
    const int error = regcomp(&self->regex, pattern, flags);
    if (error != 0) {
      gchar buffer[1024];
      // The text comes in the locale's encoding while GTK wants UTF-8; a conversion that fails
      // gives NULL, and then a general message stands in.
      regerror(error, &self->regex, buffer, sizeof(buffer));
      // regcomp leaves nothing to free on failure.
      gchar *message = g_locale_to_utf8(buffer, -1, nullptr, nullptr, nullptr);
      if (message == nullptr || *message == '\0') {
        g_free(message);
        message = g_strdup(_("Invalid regular expression"));
      }
      show_invalid(self, message);
      g_free(message);
      return;
    }
    self->compiled = TRUE;
  }
  // Reached by a good expression and by plain mode alike, so switching expressions off clears an
  // error left from before.
  if (self->pattern_entry != nullptr) {
    paint_invalid(self->pattern_entry, false);
    gtk_widget_set_tooltip_text(self->pattern_entry, search_tooltip());
  }
}

void replace_renamer_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(parent_class)->realize(widget);
  recompile(MORVEK_SBR_REPLACE_RENAMER(widget));
}

// Every non-overlapping occurrence, leftmost first; without case sensitivity two characters are
// equal when their upper-case forms are.
gchar *replace_plain(MorvekSbrReplaceRenamer *self, const gchar *text) {
  // The pattern must not be empty: it would match without moving p, and the loop would never end.
  // process keeps that case out.
  GString *result = g_string_sized_new(strlen(text));
  const gchar *p = text;
  while (*p != '\0') {
    const gchar *q = p;
    const gchar *r = self->pattern;
    // Both sides advance by whole characters, so both must be valid UTF-8. If the text runs out
    // first, *r is not the terminator and this is no match.
    while (*r != '\0' && *q != '\0') {
      const gunichar a = g_utf8_get_char(q), b = g_utf8_get_char(r);
      if (a != b && (self->case_sensitive || g_unichar_toupper(a) != g_unichar_toupper(b))) break;
      q = g_utf8_next_char(q);
      r = g_utf8_next_char(r);
    }
    if (*r == '\0') {
      if (self->replacement != nullptr) g_string_append(result, self->replacement);
      // Takes q, not p plus the pattern's length: two characters with the same upper-case form can
      // take different numbers of bytes. Going on behind the match also keeps it from being used
      // twice; "aa" in "aaa" with "b" gives "ba".
      p = q;
    } else {
      const gchar *next = g_utf8_next_char(p);
      g_string_append_len(result, p, next - p);
      p = next;
    }
  }
  return g_string_free(result, FALSE);
}

// The replacement with its references ($n or \n, &, `, ', +, and the doubled introducer) filled
// in from the match; m is the number of leading slots that took part.
void expand(GString *result, const gchar *replacement, const gchar *text, const regmatch_t *slots, size_t m) {
  // With "([a-z]+)([0-9]+)" on "ab12", the slots are 0-4, 0-2 and 2-4 and m is 3, so "$2$1" gives
  // "12ab" and "$+" gives "12".
  const auto append_slot = [&](size_t i) {
    g_string_append_len(result, text + slots[i].rm_so, slots[i].rm_eo - slots[i].rm_so);
  };
  for (const gchar *p = replacement; *p != '\0';) {
    const gchar c = *p;
    if ((c != '$' && c != '\\') || p[1] == '\0') {
      const gchar *next = g_utf8_next_char(p);
      g_string_append_len(result, p, next - p);
      p = next;
      continue;
    }
    const gchar d = p[1];
    if (g_ascii_isdigit(d)) {
      // One digit is read, so "$10" is group 1 followed by "0". A number from m upwards adds
      // nothing, which keeps offsets of -1 away from append_slot.
      if (size_t(d - '0') < m) append_slot(d - '0');
    } else if (d == '&') {
      append_slot(0);
    } else if (d == '`') {
      g_string_append_len(result, text, slots[0].rm_so);
    } else if (d == '\'') {
      g_string_append(result, text + slots[0].rm_eo);
    } else if (d == '+') {
      if (m > 1) append_slot(m - 1);
    } else if (d == c) {
      g_string_append_c(result, c);
    }
    // Any other reference is dropped together with its introducer.
    p = g_utf8_next_char(p + 1);
  }
}

gchar *replace_regex(MorvekSbrReplaceRenamer *self, const gchar *text) {
  if (!self->compiled) return g_strdup(text);
  regmatch_t slots[kMatchSlots];
  if (regexec(&self->regex, text, kMatchSlots, slots, 0) != 0) return g_strdup(text);
  size_t m = 0;
  while (m < kMatchSlots && slots[m].rm_so != -1) m++;

  GString *result = g_string_sized_new(strlen(text));
  // An expression that can match nothing, such as "x*" on "abc", matches at 0-0 and so inserts the
  // replacement at the front.
  g_string_append_len(result, text, slots[0].rm_so);
  expand(result, self->replacement != nullptr ? self->replacement : "", text, slots, m);
  g_string_append(result, text + slots[0].rm_eo);
  // Where the locale's matcher works on bytes, a match can end inside a character; a name cut
  // like that is no name, so it is left as it was.
  if (!g_utf8_validate(result->str, result->len, nullptr)) {
    g_string_free(result, TRUE);
    return g_strdup(text);
  }
  return g_string_free(result, FALSE);
}

gchar *replace_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *text, guint) {
  MorvekSbrReplaceRenamer *self = MORVEK_SBR_REPLACE_RENAMER(renamer);
  // Names stay as they are with no pattern, in both modes. Each path returns a newly allocated
  // string, never text itself.
  if (self->pattern == nullptr || *self->pattern == '\0') return g_strdup(text);
  return self->regexp ? replace_regex(self, text) : replace_plain(self, text);
}

void replace_renamer_finalize(GObject *object) {
  MorvekSbrReplaceRenamer *self = MORVEK_SBR_REPLACE_RENAMER(object);
  forget_regex(self);
  g_free(self->pattern);
  g_free(self->replacement);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void replace_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekSbrReplaceRenamer *self = MORVEK_SBR_REPLACE_RENAMER(object);
  switch (prop_id) {
    case PROP_CASE_SENSITIVE:
      g_value_set_boolean(value, self->case_sensitive);
      break;
    case PROP_PATTERN:
      g_value_set_string(value, self->pattern);
      break;
    case PROP_REPLACEMENT:
      g_value_set_string(value, self->replacement);
      break;
    case PROP_REGEXP:
      g_value_set_boolean(value, self->regexp);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Goes through the public setters, so that a change made by property name is validated, recompiled
// and announced in the same way.
void replace_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekSbrReplaceRenamer *self = MORVEK_SBR_REPLACE_RENAMER(object);
  switch (prop_id) {
    case PROP_CASE_SENSITIVE:
      morvek_sbr_replace_renamer_set_case_sensitive(self, g_value_get_boolean(value));
      break;
    case PROP_PATTERN:
      morvek_sbr_replace_renamer_set_pattern(self, g_value_get_string(value));
      break;
    case PROP_REPLACEMENT:
      morvek_sbr_replace_renamer_set_replacement(self, g_value_get_string(value));
      break;
    case PROP_REGEXP:
      morvek_sbr_replace_renamer_set_regexp(self, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void replace_renamer_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = replace_renamer_finalize;
  object_class->get_property = replace_renamer_get_property;
  object_class->set_property = replace_renamer_set_property;
  GTK_WIDGET_CLASS(klass)->realize = replace_renamer_realize;
  MORVEKX_RENAMER_CLASS(klass)->process = replace_renamer_process;

  g_object_class_install_property(object_class, PROP_CASE_SENSITIVE, boolean_spec("case-sensitive", FALSE));
  g_object_class_install_property(object_class, PROP_PATTERN, string_spec("pattern", nullptr));
  g_object_class_install_property(object_class, PROP_REPLACEMENT, string_spec("replacement", nullptr));
  g_object_class_install_property(object_class, PROP_REGEXP, boolean_spec("regexp", FALSE));
}

void replace_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrReplaceRenamer *self = MORVEK_SBR_REPLACE_RENAMER(instance);
  self->regexp_supported = TRUE;

  GtkWidget *table = gtk_table_new(2, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_box_pack_start(GTK_BOX(self), table, FALSE, FALSE, 0);

  const auto add_row = [&](guint row, const gchar *label_text, const gchar *property, const gchar *tooltip,
                           const gchar *check_text, const gchar *check_property, const gchar *check_tooltip) {
    GtkWidget *entry = text_entry_new(self, property);
    gtk_widget_set_tooltip_text(entry, tooltip);
    gtk_table_attach(GTK_TABLE(table), field_label_new(label_text, entry), 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0,
                     0);
    gtk_table_attach(GTK_TABLE(table), entry, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                     0);
    GtkWidget *check = gtk_check_button_new_with_mnemonic(check_text);
    gtk_widget_set_tooltip_text(check, check_tooltip);
    zub_mutual_binding_new(G_OBJECT(self), check_property, G_OBJECT(check), "active");
    gtk_table_attach(GTK_TABLE(table), check, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    return std::pair(entry, check);
  };
  auto [pattern_entry, regexp_check] =
      add_row(0, _("_Search For:"), "pattern", search_tooltip(), _("POSIX extended regular _expression"), "regexp",
              _("If you enable this option, the pattern will be treated as a regular expression and matched using "
                "POSIX extended regular expressions. Check documentation for details about the regular expression "
                "syntax."));
  gtk_widget_set_sensitive(regexp_check, self->regexp_supported);
  self->pattern_entry = pattern_entry;
  add_row(1, _("Replace _With:"), "replacement",
          _("Enter the text that should be used as replacement for the pattern above."), _("C_ase Sensitive Search"),
          "case-sensitive",
          _("If you enable this option, the pattern will be searched in a case-sensitive manner. The default is to "
            "use a case-insensitive search."));
  gtk_widget_show_all(table);
}

// Comes last in each setter, when the field and the compiled expression are already new, so that a
// listener that asks for names gets the new result.
void settings_changed(MorvekSbrReplaceRenamer *self, const gchar *property) {
  morvekx_renamer_changed(MORVEKX_RENAMER(self));
  g_object_notify(G_OBJECT(self), property);
}

}  // namespace

GType morvek_sbr_replace_renamer_get_type(void) { return replace_renamer_type; }

void morvek_sbr_replace_renamer_register_type(MorvekxProviderPlugin *plugin) {
  replace_renamer_type = morvekx::register_plugin_class(
      plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrReplaceRenamer", sizeof(MorvekSbrReplaceRenamerClass),
      replace_renamer_class_init, sizeof(MorvekSbrReplaceRenamer), replace_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
gboolean morvek_sbr_replace_renamer_get_case_sensitive(MorvekSbrReplaceRenamer *replace_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer), FALSE);
  return replace_renamer->case_sensitive;
}

void morvek_sbr_replace_renamer_set_case_sensitive(MorvekSbrReplaceRenamer *replace_renamer,
                                                   gboolean case_sensitive) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer));
  // Any non-zero value becomes 1, so that 2 over a stored TRUE is seen as no change.
  case_sensitive = !!case_sensitive;
  if (replace_renamer->case_sensitive == case_sensitive) return;
  replace_renamer->case_sensitive = case_sensitive;
  recompile(replace_renamer);
  settings_changed(replace_renamer, "case-sensitive");
}

const gchar *morvek_sbr_replace_renamer_get_pattern(MorvekSbrReplaceRenamer *replace_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer), NULL);
  return replace_renamer->pattern;
}

void morvek_sbr_replace_renamer_set_pattern(MorvekSbrReplaceRenamer *replace_renamer, const gchar *pattern) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer));
  // Checked before anything is freed, so refused text leaves the old pattern in force. NULL is
  // allowed and unsets it.
  if (pattern != NULL) MK_RETURN_IF_FAIL(g_utf8_validate (pattern, -1, NULL));
  if (same_string(replace_renamer->pattern, pattern)) return;
  g_free(replace_renamer->pattern);
  replace_renamer->pattern = g_strdup(pattern);
  recompile(replace_renamer);
  settings_changed(replace_renamer, "pattern");
}

const gchar *morvek_sbr_replace_renamer_get_replacement(MorvekSbrReplaceRenamer *replace_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer), NULL);
  return replace_renamer->replacement;
}

void morvek_sbr_replace_renamer_set_replacement(MorvekSbrReplaceRenamer *replace_renamer,
                                                const gchar *replacement) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer));
  if (replacement != NULL) MK_RETURN_IF_FAIL(g_utf8_validate (replacement, -1, NULL));
  if (same_string(replace_renamer->replacement, replacement)) return;
  g_free(replace_renamer->replacement);
  replace_renamer->replacement = g_strdup(replacement);
  // No recompile: the replacement is read afresh for each name and is not part of the compiled
  // expression.
  settings_changed(replace_renamer, "replacement");
}

gboolean morvek_sbr_replace_renamer_get_regexp(MorvekSbrReplaceRenamer *replace_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer), FALSE);
  return replace_renamer->regexp;
}

void morvek_sbr_replace_renamer_set_regexp(MorvekSbrReplaceRenamer *replace_renamer, gboolean regexp) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REPLACE_RENAMER (replace_renamer));
  regexp = regexp && replace_renamer->regexp_supported;
  if (replace_renamer->regexp == regexp) return;
  replace_renamer->regexp = regexp;
  // Turning expressions on compiles the present pattern, which may have changed while plain mode
  // left the old one compiled; turning them off clears the error mark.
  recompile(replace_renamer);
  settings_changed(replace_renamer, "regexp");
}
// clang-format on
