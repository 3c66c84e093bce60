// The whole configuration as one archive ("pbx.tar"): the settings file and
// the 42 table folders of the working directory, copied as they lie; and
// the restore of such an archive, which puts the files back and restarts
// the configuration. Control half, ctrl_run_mutex held (the tables).
#pragma once
#include <list>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The table folders an archive holds, in archive order.
const std::list<str>& configuration_folders();

// Fills output with the archive's blocks. False, with output empty and the
// name of a file left out in failure, when any file could not be read or
// would take the archive past setting max_tar: an archive that silently
// lacks a table row is no backup.
bool backup_configuration(std::list<str>& output, str& failure) REQUIRES(ctrl_run_mutex);

// Replaces the configuration by the archive's and restarts. Every header is
// checked before anything is removed, so an archive that is not usable as a
// whole changes nothing; only the settings file and files below the table
// folders are taken, other members are left out with a log line. Without a
// settings member the current settings file stays. True when every member
// was written and the configuration restarted.
bool restore_configuration(const str& archive) REQUIRES(ctrl_run_mutex) EXCLUDES(srv_run_mutex);

// Removes the stored configuration files (".xml", ".wav", "index.txt") below
// the folder at any depth, except in folders whose names begin with
// "audio_" (the prompts); folders and other files stay.
void remove_configuration_files(const str& folder);
// Removes every file below the folder at any depth; the folders stay.
void empty_directory_tree(const str& folder);
