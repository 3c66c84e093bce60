// The recording state keywords; see recording_state_keywords.h.
#include "web/templates/recording_state_keywords.h"

#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "web/server/connection.h"
#include "web/server/recording_control.h"
#include "web/server/session.h"

void set_recording_vars(std::map<str, str>& variables)
{
    const int leg = find_connected_leg(variables[str("user")].to_int());
    if (leg < 0 || !legs.exists(leg)) {
        variables[str("idle")] = str("true");
        return;
    }
    variables[str("idle")] = str("false");
    bool recorded = false;
    for (int each : legs.select(legs_col::ref, legs.get(leg, legs_col::ref))) {
        if (!legs.get(each, legs_col::rec).empty()) {
            recorded = true;
            break;
        }
    }
    std::set<str> marks;
    const str words = legs.get(leg, legs_col::rm);
    for (int i = 0;; i++) {
        const str word = words.word(i, str(" "));
        if (word.empty()) break;
        marks.insert(word);
    }
    const bool adhoc = marks.count(str("adhoc")) != 0;
    variables[str("rec")] = str(recorded ? "true" : "false");
    variables[str("adhoc")] = str(adhoc ? "true" : "false");
    if (recorded || adhoc) variables[str("mute")] = str(marks.count(str("mute")) ? "true" : "false");
    else variables[str("mute")] = str();
}

int ssi_recording(http_request& request, const str&, const str&)
{
    set_recording_vars(get_session(request.session_id).variables);
    return 0;
}

int ssi_count_domain_recordings(http_request& request, const str&, const str&)
{
    if (request.domain <= 0 || !domains.exists(request.domain)) return 0;
    request.page_parts.push_back(str(recs.count(recs_col::d, str(request.domain, 1)), 1));
    return 0;
}
