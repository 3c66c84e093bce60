// The ring tones of the ring-tone description (ringtones.xml) by name: per
// tone, one entry per make of phone, in file order, with a pattern for the
// phone's User-Agent, the kind of header that phone expects and the header
// text with its variables. The engine reads it for every outgoing INVITE
// that names a ring tone; the description's loader fills it.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"

struct ringtone_entry {
    // The description's type "call-info", "answer-mode", or any other.
    enum kind_type { alert_info = 0, call_info = 1, answer_mode = 2 };
    struct vendor {
        // Extended regular expression over the User-Agent; empty fits any.
        str user_agent_pattern;
        kind_type kind = alert_info;
        // Variables in braces: from-uri, to-uri, domain.
        str header;
    };
    std::vector<vendor> vendors;
};

// Read by the engine under srv_run_mutex; replaced as a whole by the loader
// under the same mutex.
extern std::map<str, ringtone_entry>& ringtones;
