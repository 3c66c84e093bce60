// The plug-and-play description (pnp.xml): one pnp_entry per provisioning
// file, kept in pnp_entries by file name. The engine's answer to a phone's
// "ua-profile" SUBSCRIBE walks these entries to find the address to announce.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class pnp_entry {
public:
    // Extended regular expressions (case ignored) for the vendor, model and
    // version that a phone names in its plug-and-play SUBSCRIBE. An entry
    // without a vendor pattern is never chosen that way; an empty model or
    // version pattern accepts any.
    str pnp_vendor;
    str pnp_model;
    str pnp_version;
    // Template of the provisioning address sent in the NOTIFY (names in
    // braces), and the content type of that body.
    str pnp_url;
    str pnp_content_type;
};

// File name to entry, in byte order of the names. Written by
// load_pnp_description with srv_run_mutex held, so the engine, which reads
// it under that mutex, never sees a half-replaced map.
extern std::map<str, pnp_entry>& pnp_entries;
// The number of entries, for the memory report. Takes srv_run_mutex.
int pnp_entries_size() EXCLUDES(srv_run_mutex);

// Reads a description text. A text whose first element is not exactly
// "plug-and-play" changes nothing; otherwise every file element adds or
// replaces the entry of its name (entries the text no longer names stay).
// Takes srv_run_mutex; callers may hold ctrl_run_mutex (the lock order).
void load_pnp_description(const str& text) EXCLUDES(srv_run_mutex);
