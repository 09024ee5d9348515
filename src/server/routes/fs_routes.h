#pragma once

#include <cstddef>

#include "core/paths.h"

namespace anvilo {

class ApiRouter;

// The largest content "/fs/upload" takes, in decoded bytes (20 MiB).
inline constexpr size_t kMaxUploadBytes = 20 * 1024 * 1024;

// The file routes for clients that cannot reach the Mac's disk themselves:
//
// POST "/fs/list" {"path"?, "showHidden"?, "extensions"?}: the folder's direct
// entries as AnviloDirectory JSON, folders first, each group by lower-cased
// name; a missing or empty path lists "~". 404 „Ordner <path> gibt es nicht.",
// 403 (code "io") „Ordner nicht lesbar: <reason>".
//
// POST "/fs/upload" {"name", "data"}: stores the strict-Base64 content under
// the last component of the name, in a folder of its own below
// "<support>/uploads" (mode 0700, the file 0600 from its creation on, flushed
// to the disk before the answer), and answers {"path"}. 400 „Dateiname
// fehlt.", „Der Inhalt ist kein Base64.", „Die Datei ist größer als 20 MB.";
// a failing disk is an internal error.
void registerFsRoutes(ApiRouter& router, AppPaths paths);

}  // namespace anvilo
