// The extension interface ("morvekx"): everything a plug-in sees of the browser and everything the
// browser knows of plug-ins. Plug-ins see files only as MorvekxFileInfo; they contribute through
// provider interfaces (menu actions, preferences actions, property pages, renamers); the
// property page and renamer base classes give their widgets a common shape; and the provider
// factory, with the provider modules behind it, is the one place where the browser finds the
// providers. It depends on the utility library and the virtual file system only, so a plug-in
// needs nothing of the browser to build.
#pragma once

#include "extensions/file-info.h"
#include "extensions/menu-provider.h"
#include "extensions/preferences-provider.h"
#include "extensions/property-page-provider.h"
#include "extensions/property-page.h"
#include "extensions/provider-factory.h"
#include "extensions/provider-module.h"
#include "extensions/provider-plugin.h"
#include "extensions/renamer-provider.h"
#include "extensions/renamer.h"
