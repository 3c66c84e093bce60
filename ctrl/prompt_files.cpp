// Resolution of prompt lists for the commands that carry them; no state
// outlives one resolution, and nothing here asks whether a file exists.
#include "ctrl/prompt_files.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/settings/settings.h"

namespace {

str setting_or_english(setting which)
{
    const str value = registry_value(which);
    return value.empty() ? str("en") : value;
}

// The call object of the leg whose key this is; 0 for none.
int call_object_of(const str& call_key) REQUIRES(ctrl_run_mutex)
{
    if (call_key.empty()) return 0;
    const int leg = legs_find(leg_column::id, call_key);
    return leg == 0 ? 0 : call_leg_at(leg).ref();
}

int domain_of(int call_object) REQUIRES(ctrl_run_mutex)
{
    return call_object == 0 ? 0 : call_object_at(call_object).domain();
}

// The tone language never looks at the prompt language's columns.
str tone_language(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int domain = domain_of(call_object);
    if (domain != 0) {
        const str tones = domains.get(domain, domains_col::lang_tones);
        if (!tones.empty()) return tones;
    }
    return setting_or_english(setting::language_tones);
}

bool is_blank(char c)
{
    return c == ' ';
}

bool ends_item(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

}  // namespace

str call_prompt_language(int call_object)
{
    if (call_object != 0) {
        const str own = call_object_at(call_object).lang();
        if (!own.empty()) return own;
        const int domain = domain_of(call_object);
        if (domain != 0) {
            const str audio = domains.get(domain, domains_col::lang_audio);
            if (!audio.empty()) return audio;
        }
    }
    return setting_or_english(setting::language_audio);
}

str resolve_audio_files(const str& call_key, const str& list)
{
    str result;
    str prompt_language;
    bool prompt_language_known = false;
    const int length = list.length();
    int at = 0;
    while (true) {
        while (at < length && is_blank(list[at])) at++;
        const int start = at;
        while (at < length && !ends_item(list[at])) at++;
        str item = list.midstr(start, at - start);
        // A line end cuts the item; the rest of that word belongs to none.
        while (at < length && !is_blank(list[at])) at++;
        if (item.empty()) break;
        if (item.length() >= 2 && item[0] == '$') {
            const str rest = item.midstr(2);
            switch (item[1]) {
            case 'a':
                if (!prompt_language_known) {
                    prompt_language = call_prompt_language(call_object_of(call_key));
                    prompt_language_known = true;
                }
                item = str("audio_") + prompt_language + rest;
                break;
            case 't':
                item = str("audio_") + tone_language(call_object_of(call_key)) + rest;
                break;
            case 'm':
                item = str("audio_moh") + rest;
                break;
            default:
                break;
            }
        }
        if (!result.empty()) result += " ";
        result += item;
    }
    return result;
}
