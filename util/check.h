// Argument checks of public functions. GLib's g_return_val_if_fail names the function through
// G_STRFUNC, which under g++ is the whole C++ signature; these name it by __func__ and otherwise
// log exactly GLib's critical precondition message under the file's G_LOG_DOMAIN.
#pragma once

#include <glib.h>

#define MK_RETURN_IF_FAIL(expr)                                 \
  do {                                                          \
    if (G_LIKELY(expr)) {                                       \
    } else {                                                    \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr);  \
      return;                                                   \
    }                                                           \
  } while (0)

#define MK_RETURN_VAL_IF_FAIL(expr, val)                        \
  do {                                                          \
    if (G_LIKELY(expr)) {                                       \
    } else {                                                    \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr);  \
      return (val);                                             \
    }                                                           \
  } while (0)
