// Files that hold secrets (the settings file with its passwords, the first
// administrator password): always mode 0600, and replaced whole through a
// temporary file in the same folder, so a failed write keeps the old file.
#pragma once
#include "core/string/str.h"

// Writes content to a fresh 0600 temporary file beside the path, syncs it and
// renames it over the path (an existing file is replaced, whatever its mode).
// Missing parent folders are created. On failure the old file is untouched,
// no temporary is left, "Could not write %s" is logged (GENERAL, level 1) and
// the result is false.
[[nodiscard]] bool write_private_file(const str& content, const str& path);
