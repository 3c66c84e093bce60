// The server-side-include frame and its keyword index; see ssi_frame.h.
#include "web/templates/ssi_frame.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/string/str_hash.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/cdr/rate_text.h"
#include "pbx/conference/conference_lists.h"
#include "runtime/settings/settings.h"
#include "server/command_line.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/templates/access_list_keywords.h"
#include "web/templates/account_fact_keywords.h"
#include "web/templates/account_list_keywords.h"
#include "web/templates/account_page_keywords.h"
#include "web/templates/address_book_keywords.h"
#include "web/templates/admin_table_keywords.h"
#include "web/templates/button_keywords.h"
#include "web/templates/choice_list_keywords.h"
#include "web/templates/csta_session_keywords.h"
#include "web/templates/dial_plan_keywords.h"
#include "web/templates/location_list_keywords.h"
#include "web/templates/log_view_keywords.h"
#include "web/templates/navigation_headers.h"
#include "web/templates/network_keywords.h"
#include "web/templates/page_conditions.h"
#include "web/templates/page_data_keywords.h"
#include "web/templates/page_element_keywords.h"
#include "web/templates/page_list_keywords.h"
#include "web/templates/page_permission.h"
#include "web/templates/page_texts.h"
#include "web/templates/pnp_parameter_keywords.h"
#include "web/templates/queue_call_keywords.h"
#include "web/templates/recording_link_keywords.h"
#include "web/templates/recording_state_keywords.h"
#include "web/templates/registration_keywords.h"
#include "web/templates/session_assignment_keywords.h"
#include "web/templates/session_variable_keywords.h"
#include "web/templates/setting_select_keywords.h"
#include "web/templates/status_keywords.h"
#include "web/templates/system_select_keywords.h"
#include "web/templates/template_engine.h"
#include "web/templates/job_keywords.h"
#include "web/templates/secrets_keywords.h"
#include "web/templates/trunk_keywords.h"
#include "web/templates/usage_peak_keywords.h"
#include "web/templates/web_file_store.h"

namespace {

constexpr int fell_through = ssi_fell_through;

using ssi_handler = int (*)(http_request& request, const str& include_text, const str& page_name);

const str& word_separators()
{
    static const str set(" \r\n");
    return set;
}

// How deep "file" includes are nested at the moment: rendering runs on one
// thread under ctrl_run_mutex and an include's file is rendered before the
// include returns, so one count serves every request.
int file_include_depth = 0;
// Files included below the current include of the page itself.
int nested_file_includes = 0;

session& request_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id);
}

int32_t session_number(http_request& request, const char* name) REQUIRES(ctrl_run_mutex)
{
    return request_session(request).variables[str(name)].to_int();
}

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

int ssi_li(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex)
{
    write(request, page_dictionary_html(request, page_name, include_word(include_text, 1)));
    return 0;
}

int ssi_file(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    const str name = include_word(include_text, 1);
    if (name.empty()) return 0;
    if (file_include_depth >= max_file_include_depth) {
        log_web(1, request.domain,
                str::sprintf("File %s not included: files include each other more than %d deep", str::make_arg(name),
                             str::make_arg(max_file_include_depth)));
        return 0;
    }
    if (file_include_depth == 0) nested_file_includes = 0;
    else if (++nested_file_includes > max_nested_file_includes) {
        log_web(1, request.domain,
                str::sprintf("File %s not included: more than %d files included below one include",
                             str::make_arg(name), str::make_arg(max_nested_file_includes)));
        return 0;
    }
    str stamp;
    const bool system_pages = sees_system_pages(request);
    const str text = get_web_file(name, stamp, system_pages ? 0 : session_number(request, "domain"),
                                  system_pages ? 0 : session_number(request, "id"));
    if (text.empty()) return 0;
    file_include_depth++;
    render_page(request, text, name);
    file_include_depth--;
    return 0;
}

int ssi_product(http_request& request, const str&, const str&) REQUIRES(ctrl_run_mutex)
{
    write(request, ctrl_read_registry(setting::app_product));
    return 0;
}

// The year this unit was built, four digits.
str build_year()
{
    return str(vantrel_build_date + 7, 4);  // "Dec 14 2026"
}

int ssi_oem(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    const str what = include_word(include_text, 1);
    if (what == "copyright") {
        const std::map<str, str> year{{str("0"), build_year()}};
        write(request, replace_variables(ctrl_read_registry(setting::app_copyright), year));
    } else if (what == "login") {
        write(request, ctrl_read_registry(setting::app_login_text));
    } else if (what == "web") {
        write(request, ctrl_read_registry(setting::app_link));
    } else if (what == "help") {
        write(request, get_help_base(request_session(request).variables[str("lang")]));
    }
    return 0;
}

int ssi_help(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    const str item = include_word(include_text, 1);
    const str link = get_help_link(item, request_session(request).variables[str("lang")], true);
    if (link.empty()) return 0;
    write(request, str::sprintf("<!-- Help Item %s --><a href=\"%s\" target=\"_blank\"><img src=\"%s\" alt=\"%s\" /></a>",
                                str::make_arg(item), str::make_arg(link), str::make_arg(include_word(include_text, 2)),
                                str::make_arg(page_dictionary_html(request, str(), include_word(include_text, 3)))));
    return 0;
}

// The content of a server file as Base64, for a request that may read
// server files; none may, so nothing is written.
int ssi_loadfile(http_request& request, const str& include_text, const str&)
{
    if (!may_access_files(request)) return 0;
    write(request, base64_encode(read_whole_file(include_word(include_text, 1)), 2147483647));
    return 0;
}

// The navigation headers write what the include names and always go on.
template <void (*header)(http_request&, const str&)>
int ssi_header(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    header(request, include_text);
    return 0;
}

int ssi_permission(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    check_page_permission(request, include_word(include_text, 1));
    return 0;
}

// Kept for the browser's own scripts, which fill them in.
int ssi_written_back(http_request& request, const str& include_text, const str&)
{
    write(request, str::sprintf("{ssi %s}", str::make_arg(include_text)));
    return 0;
}

// The rooms a user may book: the account id from the session variable of
// word 1, the select element's name in word 2, and the dictionary entry
// (word 3, of the file in word 4 or the page's own) shown when there is none.
int ssi_list_confrooms(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex)
{
    const int account = request_session(request).variables[include_word(include_text, 1)].to_int();
    if (account == 0) return 0;
    const str file = include_word(include_text, 4).empty() ? page_name : include_word(include_text, 4);
    const str empty_text = translate_for_session(request.session_id, file, include_word(include_text, 3));
    write(request, conference_select_html(account, include_word(include_text, 2), empty_text));
    return 0;
}

// The bookings of the account in the session variable of word 1, with links
// back to the page served.
int ssi_list_conferences(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    session& current = request_session(request);
    const str& filename = current.variables[str("filename")];
    write(request, conference_list_html(filename.empty() ? current.page : filename,
                                        current.variables[include_word(include_text, 1)], current.variable("token"),
                                        translate(str("button"), str("delete"), current.variable("lang"))));
    return 0;
}

// The rate text of the trunk whose id is in the session variable of word 1,
// into the variable "rates" for the page's form. A domain's page gets only
// its own trunks' rates, as the rate form changes only those: the id comes
// from the address line and may name any trunk.
int ssi_load_rates(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    session& current = request_session(request);
    const int trunk = current.variables[include_word(include_text, 1)].to_int();
    if (trunk <= 0 || !trunks.exists(trunk)) return 0;
    const bool own = session::is_admin(current.type) ||
                     (request.domain != 0 && trunks.get(trunk, trunks_col::domain).to_int() == request.domain);
    current.variables[str("rates")] = own ? export_rates(trunk) : str();
    return 0;
}

struct keyword_entry {
    const char* keyword;
    ssi_handler handler;
};

// The keyword index in the order keywords are compared. Families built later
// add their keywords at their place in this order; until then such a
// keyword is unknown.
const std::vector<keyword_entry>& keyword_index()
{
    static const std::vector<keyword_entry> index{
        {"li", ssi_li},
        {"file", ssi_file},
        {"product", ssi_product},
        {"oem", ssi_oem},
        {"help", ssi_help},
        {"header1", ssi_header<header1>},
        {"header1_v4", ssi_header<header1_v4>},
        {"header2", ssi_header<header2>},
        {"header2_v4", ssi_header<header2_v4>},
        {"loadfile", ssi_loadfile},
        {"permission", ssi_permission},
        {"pbx_addr", ssi_pbx_addr},
        {"account_title", ssi_account_title},
        {"account_name", ssi_account_name},
        {"account_names", ssi_account_names},
        {"srvflag_now", ssi_srvflag_now},
        {"trunk_domain", ssi_trunk_domain},
        {"trunk_name", ssi_trunk_name},
        {"trunk_line", ssi_trunk_line},
        {"delete_user_alias", ssi_delete_user_alias},
        {"variable", ssi_written_back},
        {"htmvar", ssi_written_back},
        {"list_confrooms", ssi_list_confrooms},
        {"list_conferences", ssi_list_conferences},
        {"trunk_list", ssi_trunk_list},
        {"job_status", ssi_job_status},
        {"secrets_to_set", ssi_secrets_to_set},
        {"account_secrets_to_set", ssi_account_secrets_to_set},
        {"all_trunks", ssi_all_trunks},
        {"load_trunk", ssi_load_trunk},
        {"load_rates", ssi_load_rates},
        {"json_domains", ssi_json_domains},
        {"domain_list", ssi_domain_list},
        {"domain_other_name_list", ssi_domain_other_name_list},
        {"num_regs", ssi_num_regs},
        {"registrations", ssi_registrations},
        {"dom_user_count", ssi_dom_user_count},
        {"dom_reg_count", ssi_dom_reg_count},
        {"call_list", ssi_call_list},
        {"call_history", ssi_call_history},
        {"call_records", ssi_call_records},
        {"billing_records", ssi_billing_records},
        {"call_objects", ssi_call_objects},
        {"queue_list", ssi_queue_list},
        {"queue_history", ssi_queue_history},
        {"queue_agents", ssi_queue_agents},
        {"json_user_list", ssi_json_user_list},
        {"list_registrations", ssi_list_registrations},
        {"list_trunks", ssi_list_trunks},
        {"moh_list", ssi_moh_list},
        {"audio_rows", ssi_audio_rows},
        {"custom_templates_list", ssi_custom_templates_list},
        {"get_column", ssi_get_column},
        {"buckets", ssi_buckets},
        {"did_list", ssi_did_list},
        {"list_outbounds", ssi_list_outbounds},
        {"conf_status", ssi_conf_status},
        {"json_messages", ssi_json_messages},
        {"json_dialplans", ssi_json_dialplans},
        {"dialplan_select", ssi_dialplan_select},
        {"location_select", ssi_location_select},
        {"list_recordings", ssi_list_recordings},
        {"recorded_hoots", ssi_recorded_hoots},
        {"wavlink", ssi_wavlink},
        {"wavfile", ssi_wavfile},
        {"piclink", ssi_piclink},
        {"picfile", ssi_picfile},
        {"adrbook_list", ssi_adrbook_list},
        {"padrbook_list", ssi_padrbook_list},
        {"dadrbook_list", ssi_dadrbook_list},
        {"syncedcontacts_list", ssi_syncedcontacts_list},
        {"json_adrbook", ssi_json_adrbook},
        {"load_adrbook", ssi_load_adrbook},
        {"load_dialplan", ssi_load_dialplan},
        {"voicemail_list", ssi_voicemail_list},
        {"domain_messages", ssi_domain_messages},
        {"domain_recordings", ssi_domain_recordings},
        {"missed", ssi_missed},
        {"allcalls", ssi_allcalls},
        {"button_list", ssi_button_list},
        {"dial_plan_list", ssi_dial_plan_list},
        {"dial_plan_link_list", ssi_dial_plan_link_list},
        {"dial_plan_show", ssi_dial_plan_show},
        {"dial_plan_txt", ssi_dial_plan_txt},
        {"trunk_txt", ssi_trunk_txt},
        {"button_profile_txt", ssi_button_profile_txt},
        {"button_show", ssi_button_keys<key_type_form::show>},
        {"button_show2", ssi_button_keys<key_type_form::show_decoded>},
        {"button_user", ssi_button_keys<key_type_form::user>},
        {"button_user2", ssi_button_keys<key_type_form::user_decoded>},
        {"button_user3", ssi_button_keys<key_type_form::user_marked>},
        {"button_profile_name", ssi_button_profile_name},
        {"trunk_link_list", ssi_trunk_link_list},
        {"mac_list", ssi_mac_list},
        {"phone_list", ssi_phone_list},
        {"reg_list", ssi_reg_list},
        {"dns_servers", ssi_dns_servers},
        {"pbx_server_ip", ssi_pbx_server_ip},
        {"packet_stat", ssi_packet_stat},
        {"reset_ip_cache", ssi_reset_ip_cache},
        {"dns_cache", ssi_dns_cache},
        {"csta_session_list", ssi_csta_session_list},
        {"dnd", ssi_dnd},
        {"domain", ssi_domain},
        {"max_calls", ssi_max_calls},
        {"max_registrations", ssi_max_registrations},
        {"max_traffic", ssi_max_traffic},
        {"list_access", ssi_list_access},
        {"json_access", ssi_json_access},
        {"list_login_holds", ssi_list_login_holds},
        {"list_timezones", ssi_list_timezones},
        {"list_profiles", ssi_list_profiles},
        {"list_avail_prompts", ssi_list_avail_prompts},
        {"list_domains", ssi_list_domains},
        {"locations_list", ssi_locations_list},
        {"list_users", ssi_list_users},
        {"accounts_csv", ssi_accounts_csv},
        {"bulk_columns", ssi_bulk_columns},
        {"dom_data", ssi_dom_data},
        {"admin_rows", ssi_admin_rows},
        {"list_certs", ssi_list_certs},
        {"list_languages", ssi_list_languages},
        {"list_moh", ssi_list_moh},
        {"list_ringback", ssi_list_ringback},
        {"list_greetings", ssi_list_greetings},
        {"list_flags", ssi_list_flags},
        {"pnp_parms", ssi_pnp_parms},
        {"pnp_parms2", ssi_pnp_parms2},
        {"list_melodies", ssi_list_melodies},
        {"list_dialplans", ssi_list_dialplans},
        {"var", ssi_var},
        {"varh", ssi_varh},
        {"varv", ssi_varv},
        {"varx", ssi_varx},
        {"varj", ssi_varj},
        {"edit", ssi_edit},
        {"arg", ssi_arg},
        {"rvar", ssi_rvar},
        {"rlock", ssi_rlock},
        {"rwhy", ssi_rwhy},
        {"pname", ssi_pname},
        {"templc", ssi_templc},
        {"lang", ssi_lang},
        {"check", ssi_check},
        {"checkn", ssi_checkn},
        {"sel", ssi_sel},
        {"ssel", ssi_ssel},
        {"dbsel", ssi_dbsel},
        {"rsel", ssi_rsel},
        {"set", ssi_set},
        {"allow", ssi_allow},
        {"copytosess", ssi_copytosess},
        {"load", ssi_load},
        {"rlog", ssi_rlog},
        {"dlog", ssi_dlog},
        {"version", ssi_version},
        {"build_date", ssi_build_date},
        {"copyright", ssi_copyright},
        {"copyright2", ssi_copyright2},
        {"cwd", ssi_cwd},
        {"http_sessions", ssi_http_sessions},
        {"dom_statistics", ssi_dom_statistics},
        {"callstat", ssi_callstat},
        {"cdrstat", ssi_cdrstat},
        {"emailstat", ssi_emailstat},
        {"fsstat", ssi_fsstat},
        {"uptime", ssi_uptime},
        {"audio_cache_files", ssi_audio_cache_files},
        {"date", ssi_date},
        {"server_time", ssi_server_time},
        {"uptime_span", ssi_uptime_span},
        {"status_figure", ssi_status_figure},
        {"extended_status", ssi_extended_status},
        {"update_progress", ssi_update_progress},
        {"mac", ssi_mac},
        {"call_ports", ssi_call_ports},
        {"list_tables", ssi_list_tables},
        {"list_columns", ssi_list_columns},
        {"button", ssi_button},
        {"userphoto", ssi_userphoto},
        {"link", ssi_link},
        {"xml-link", ssi_xml_link},
        {"web_width", ssi_web_width},
        {"recording", ssi_recording},
        {"count_domain_recordings", ssi_count_domain_recordings},
    };
    return index;
}

// Keyword to its first position in the index, so that the position decides
// when a keyword's own test falls through to the later ones.
const std::unordered_map<str, std::size_t, str_hash>& keyword_positions()
{
    static const auto* positions = [] {
        auto* map = new std::unordered_map<str, std::size_t, str_hash>;
        const auto& index = keyword_index();
        for (std::size_t i = 0; i < index.size(); i++) map->emplace(str(index[i].keyword), i);
        return map;
    }();
    return *positions;
}

// The conditions that need no session. True when the keyword was one.
bool session_free_condition(http_request& request, const str& keyword, const str& include_text)
    REQUIRES(ctrl_run_mutex)
{
    int change = 0;
    if (keyword == "start_enabled" || keyword == "end_enabled") {
        if (!page_condition(request, include_word(include_text, 1), include_word(include_text, 2)))
            change = keyword == "start_enabled" ? 1 : -1;
    } else if (keyword == "lang_on" || keyword == "lang_off") {
        if (!session_lang_is(request.session_id, include_word(include_text, 1))) change = keyword == "lang_on" ? 1 : -1;
    } else {
        return false;
    }
    request.skip_depth += change;
    return true;
}

// The conditions on a session variable. True when the keyword was one.
bool variable_condition(http_request& request, const str& keyword, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    const bool opens_on_difference = keyword == "if";
    const bool closes_on_difference = keyword == "fi";
    const bool opens_on_equality = keyword == "ifn";
    const bool closes_on_equality = keyword == "fin";
    if (!opens_on_difference && !closes_on_difference && !opens_on_equality && !closes_on_equality) return false;
    const str& value = request_session(request).variables[include_word(include_text, 1)];
    const bool equal = value == include_word(include_text, 2);
    if (opens_on_difference && !equal) request.skip_depth++;
    if (closes_on_difference && !equal) request.skip_depth--;
    if (opens_on_equality && equal) request.skip_depth++;
    if (closes_on_equality && equal) request.skip_depth--;
    return true;
}

}  // namespace

str include_word(const str& include_text, int n)
{
    return include_text.word(n, word_separators());
}

str include_rest(const str& include_text, int n)
{
    return include_text.words_from(n, word_separators());
}

int handle_ssi(http_request& request, const str& include_text, const str& page_name)
{
    const str keyword = include_word(include_text, 0);
    if (session_free_condition(request, keyword, include_text)) return 0;
    const bool live = session_exists(request.session_id);
    if (live && variable_condition(request, keyword, include_text)) return 0;
    if (request.skip_depth != 0) return 0;
    if (!live) {
        log_web(3, request.domain, str("Need a session"));
        return 0;
    }
    const auto& positions = keyword_positions();
    const auto found = positions.find(keyword);
    if (found != positions.end()) {
        const int result = keyword_index()[found->second].handler(request, include_text, page_name);
        if (result != fell_through) return result;
    }
    log_web(1, request.domain, str::sprintf("Unknown SSI command %s", str::make_arg(keyword)));
    return 0;
}
