// The plug-and-play description (pnp.xml): one pnp_entry per provisioning
// file, kept in pnp_entries by file name, the provisioning parameters of each
// vendor (table "pnp_parms"), the patterns phones request at the top of the
// path space and the phones that fetch plain files from "tftp/". The engine's
// answer to a phone's "ua-profile" SUBSCRIBE walks the entries to find the
// address to announce.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class pnp_entry {
public:
    // "xml": values inserted are XML-escaped and the file goes out as
    // "text/xml"; "tar": a stored image packed as a tar archive; anything
    // else is plain text.
    str encoding;
    // Column category and resolution of the image a "tar" file packs.
    str category;
    str resolution;
    // File-name patterns ('#' a hex digit, '?' any byte) with the position
    // of the MAC address in the requested name; -1: the name has none.
    std::map<str, int> patterns;
    // Parameters this entry introduces are recorded under this vendor.
    str vendor;
    // Extended regular expression (case ignored) the User-Agent must hold;
    // empty: any user agent.
    str user_agent;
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
    // The protocols the file may be fetched over.
    bool tftp = true;
    bool http = true;
    bool https = true;
    // Served without device authentication.
    bool anonymous = false;
    // The phone uploads this file: its content is the request body.
    bool log = false;
    // Where the MAC stands in the User-Agent: n > 0 from character n to the
    // end, n < 0 the last -n characters, 0 not there.
    int uamac = 0;
};

// File name to entry, in byte order of the names. Replaced as a whole by
// load_pnp_description with srv_run_mutex held, so the engine, which reads
// it under that mutex, never sees a half-built map.
extern std::map<str, pnp_entry>& pnp_entries;
// The number of entries, for the memory report. Takes srv_run_mutex.
int pnp_entries_size() EXCLUDES(srv_run_mutex);

// Reads a description text. A text whose first element is not exactly
// "plug-and-play" changes nothing; otherwise every file element adds or
// replaces the entry of its name (entries the text no longer names stay),
// the prefix patterns and user-agent names are rebuilt, and every
// "pnp_parms" row ends active exactly when the text names it (new names are
// added under their file's vendor; stored values are kept). Takes
// srv_run_mutex for the swap of the entries (the lock order).
void load_pnp_description(const str& text) REQUIRES(ctrl_run_mutex) EXCLUDES(srv_run_mutex);
