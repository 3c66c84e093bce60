// The kinds of account and their settings in the pages' words.
#include "web/pages/setting_words.h"

#include <string>

#include "web/server/dictionary.h"

namespace {

const char* const account_types[] = {"extensions", "hunts",       "acds",  "attendants",   "ivrnodes", "conferences",
                                     "hoots",      "srvflags",    "orbits", "callingcards", "colines"};

// Where the account's pages label a setting: the page file and its entry.
struct setting_place {
    const char* type;
    const char* column;
    const char* file;
    const char* entry;
};

const setting_place places[] = {
    {"extensions", "first_name", "dom_account_extension.htm", "first_name"},
    {"extensions", "display_name", "dom_account_extension.htm", "last_name"},
    {"extensions", "email_address", "dom_account_extension.htm", "email_address"},
    {"extensions", "password", "dom_account_extension.htm", "sip_password"},
    {"extensions", "web_pass", "dom_account_extension.htm", "web_password"},
    {"extensions", "cfa", "dom_account_extension.htm", "cfa"},
    {"extensions", "cfb", "dom_account_extension.htm", "cfb"},
    {"extensions", "cfn", "dom_account_extension.htm", "cfn"},
    {"extensions", "cfn_timeout", "dom_account_extension.htm", "cfn_timeout"},
    {"extensions", "cell_dis", "dom_account_extension.htm", "cell"},
    {"extensions", "dnd", "dom_account_extension.htm", "dnd"},
    {"extensions", "barge", "dom_account_extension.htm", "barge"},
    {"extensions", "listen", "dom_account_extension.htm", "listen"},
    {"extensions", "teach", "dom_account_extension.htm", "teach"},
    {"extensions", "picom", "dom_account_extension.htm", "picom"},
    {"extensions", "pcall", "dom_account_extension.htm", "pcall"},
    {"extensions", "playrec", "dom_account_extension.htm", "playrec"},
    {"extensions", "rec_external", "dom_account_extension.htm", "rec_external"},
    {"extensions", "rec_internal", "dom_account_extension.htm", "rec_internal"},
    {"extensions", "lines", "dom_account_extension.htm", "lines"},
    {"extensions", "max_regs", "dom_account_extension.htm", "max_regs"},
    {"extensions", "melody", "dom_account_extension.htm", "melody"},
    {"extensions", "mac", "dom_phones.htm", "mac"},
    {"extensions", "mb_enable", "dom_account_mailbox.htm", "enable"},
    {"extensions", "mb_timeout", "dom_account_mailbox.htm", "timeout"},
    {"extensions", "mb_pin", "dom_account_mailbox.htm", "pin"},
    {"extensions", "email_vmail", "dom_account_mailbox.htm", "vmail_mail"},
    {"", "max_call_duration", "dom_account_extension.htm", "max_call_duration"},
    {"", "ani", "dom_account_extension.htm", "ani"},
    {"", "dial_plan", "dom_account.htm", "dial_plan"},
    {"", "location", "dom_account.htm", "location"},
    {"hunts", "display", "dom_account.htm", "hunt_display"},
    {"hunts", "st1_ext", "dom_account.htm", "hunt_st1_ext"},
    {"hunts", "st2_ext", "dom_account.htm", "hunt_st2_ext"},
    {"hunts", "st3_ext", "dom_account.htm", "hunt_st3_ext"},
    {"hunts", "st4_ext", "dom_account.htm", "hunt_st4_ext"},
    {"acds", "display", "dom_account_acd.htm", "display"},
    {"acds", "agents", "dom_account_acd.htm", "agents"},
    {"acds", "escagents", "dom_account_acd.htm", "escagents"},
    {"acds", "esctime", "dom_account_acd.htm", "esctime"},
    {"acds", "algorithm", "dom_account_acd.htm", "algorithm"},
    {"acds", "recover_time", "dom_account_acd.htm", "recover_time"},
    {"acds", "timeout", "dom_account_acd.htm", "timeout"},
    {"acds", "redirect", "dom_account_acd.htm", "redirect"},
    {"acds", "wait_time", "dom_account_acd.htm", "wait_time"},
    {"acds", "wait_dest", "dom_account_acd.htm", "wait_dest"},
    {"acds", "maxcall", "dom_account_acd.htm", "maxcall"},
    {"acds", "gap_time", "dom_account_acd.htm", "gap_time"},
    {"acds", "readpos", "dom_account_acd.htm", "readpos"},
    {"acds", "ringback", "dom_account_acd.htm", "ringback"},
    {"acds", "email_cdr", "dom_account_acd.htm", "email_cdr"},
    {"attendants", "display", "dom_account_attendant.htm", "display"},
    {"attendants", "first_lang", "dom_account_attendant.htm", "first_lang"},
    {"attendants", "second_lang", "dom_account_attendant.htm", "second_lang"},
    {"attendants", "completion", "dom_account_attendant.htm", "completion"},
    {"attendants", "operator", "dom_account_attendant.htm", "operator"},
    {"attendants", "timeout", "dom_account_attendant.htm", "timeout"},
    {"attendants", "welcome_loop", "dom_account_attendant.htm", "welcome_loop"},
    {"attendants", "hangup", "dom_account_attendant.htm", "hangup"},
    {"attendants", "night", "dom_account_attendant.htm", "night"},
    {"attendants", "min_digits", "dom_account_attendant.htm", "min_digits"},
    {"attendants", "se", "dom_account_attendant.htm", "se"},
    {"attendants", "sl", "dom_account_attendant.htm", "sl"},
    {"attendants", "flag", "dom_account_attendant.htm", "flag"},
    {"attendants", "name_trigger", "dom_account_attendant.htm", "name_trigger"},
    {"attendants", "name_confirm", "dom_account_attendant.htm", "name_confirm"},
    {"attendants", "sd", "dom_account_attendant.htm", "sd"},
    {"attendants", "play_def", "dom_account_attendant.htm", "play_def"},
    {"ivrnodes", "display", "dom_account_ivrnode.htm", "display"},
    {"ivrnodes", "timeout", "dom_account_ivrnode.htm", "timeout"},
    {"ivrnodes", "language", "dom_account_ivrnode.htm", "language"},
    {"ivrnodes", "mute", "dom_account_ivrnode.htm", "mute"},
    {"ivrnodes", "match_from", "dom_account_ivrnode.htm", "match_from"},
    {"ivrnodes", "match_to", "dom_account_ivrnode.htm", "match_to"},
    {"ivrnodes", "soap_uri", "dom_account_ivrnode.htm", "soap_uri"},
    {"conferences", "name", "dom_account_conference.htm", "name"},
    {"conferences", "type", "dom_account_conference.htm", "type"},
    {"conferences", "pin", "dom_account_conference.htm", "pin"},
    {"conferences", "upin", "dom_account_conference.htm", "upin"},
    {"conferences", "length", "dom_account_conference.htm", "length"},
    {"conferences", "limit", "dom_account_conference.htm", "limit"},
    {"conferences", "intro", "dom_account_conference.htm", "intro"},
    {"hoots", "display", "dom_account_hoot.htm", "display"},
    {"hoots", "ext", "dom_account_hoot.htm", "members"},
    {"hoots", "mode", "dom_account_hoot.htm", "mode"},
    {"hoots", "codec", "dom_account_hoot.htm", "codec"},
    {"hoots", "perm", "dom_account_hoot.htm", "perm"},
    {"hoots", "record", "dom_account_hoot.htm", "record"},
    {"srvflags", "display", "dom_account_srvflag.htm", "display"},
    {"srvflags", "mode", "dom_account_srvflag.htm", "mode"},
    {"srvflags", "state", "dom_account_srvflag.htm", "state"},
    {"srvflags", "sound", "dom_account_srvflag.htm", "sound"},
    {"srvflags", "allow_ext", "dom_account_srvflag.htm", "allow"},
    {"srvflags", "pin", "dom_account_srvflag.htm", "new_pin"},
    {"orbits", "name", "dom_account_orbit.htm", "display"},
    {"orbits", "destination", "dom_account_orbit.htm", "destination"},
    {"orbits", "reminder", "dom_account_orbit.htm", "reminder"},
    {"callingcards", "balthres", "dom_account_callingcard.htm", "balthres"},
    {"callingcards", "autodial", "dom_account_callingcard.htm", "autodial"},
};

str typed_form(const str& text)
{
    str trimmed = text.trim(str(" \t"));
    if (trimmed.length() > 0 && trimmed[trimmed.length() - 1] == ':') trimmed = trimmed.leftstr(trimmed.length() - 1);
    return trimmed.trim(str(" \t")).to_lower();
}

bool same_words(const str& typed, const str& label)
{
    return !label.empty() && typed == typed_form(label);
}

// The label in the language, else in English.
str label_text(const char* file, const char* entry, const str& language)
{
    str text = translate_or_empty(str(file), str(entry), language);
    if (text.empty()) text = translate_or_empty(str(file), str(entry), str("en"));
    return text;
}

// An empty type takes the places of every kind, those of extensions first.
// Whether the typed words are the entry's text in the language or, as a
// list written from an English page stays readable, in English.
bool names_entry(const str& typed, const char* file, const char* entry, const str& language)
{
    return same_words(typed, translate_or_empty(str(file), str(entry), language)) ||
           same_words(typed, translate_or_empty(str(file), str(entry), str("en")));
}

bool place_of(const setting_place& place, const str& type)
{
    return type.empty() || place.type[0] == '\0' || type == place.type;
}

}  // namespace

str account_type_named(const str& word, const str& language)
{
    const str typed = typed_form(word);
    if (typed.empty()) return str();
    for (const char* type : account_types) {
        const str table(type);
        if (typed == table || typed == table.leftstr(table.length() - 1)) return table;
        if (names_entry(typed, "dom_accounts.htm", (std::string("type_") + type).c_str(), language))
            return table;
    }
    return str();
}

str setting_named(const str& type, const str& name, const str& language)
{
    const str typed = typed_form(name);
    for (const setting_place& place : places)
        if (place_of(place, type) && typed == place.column) return str(place.column);
    for (const setting_place& place : places)
        if (place_of(place, type) && names_entry(typed, place.file, place.entry, language))
            return str(place.column);
    return name;
}

str setting_label(const str& type, const str& column, const str& language)
{
    for (const setting_place& place : places)
        if (place_of(place, type) && column == place.column) {
            const str label = label_text(place.file, place.entry, language);
            if (!label.empty()) return label;
        }
    return column;
}

str setting_page(const str& type, const str& column)
{
    for (const setting_place& place : places)
        if (place_of(place, type) && column == place.column) return str(place.file);
    return str();
}

str typed_words(const str& text)
{
    return typed_form(text);
}
