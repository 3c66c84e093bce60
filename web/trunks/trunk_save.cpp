// The trunk form's save and the edit page's variables.
#include "web/trunks/trunk_save.h"

#include <algorithm>

#include "core/text/random.h"
#include "db/column_rules.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_setup.h"
#include "pbx/accounts/server_columns.h"
#include "pbx/accounts/trunk_fields.h"
#include "runtime/log/log.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

struct copied_field {
    const char* field;
    trunks_col column;
    // Written when the form leaves the field out (empty: the column keeps
    // its value). The header templates fall back to the values every
    // provider accepts.
    const char* default_text;
};

const copied_field copied_fields[] = {
    {"type", trunks_col::type, ""},
    {"reg_pass", trunks_col::reg_pass, ""},
    {"dir", trunks_col::dir, ""},
    {"dis", trunks_col::dis, ""},
    {"reg_global", trunks_col::global, ""},
    {"reg_display", trunks_col::reg_display, ""},
    {"reg_account", trunks_col::reg_account, ""},
    {"reg_registrar", trunks_col::reg_registrar, ""},
    {"wrtc_dest_name", trunks_col::wrtc_dest_name, ""},
    {"wrtc_dest_number", trunks_col::wrtc_dest_number, ""},
    {"reg_keep", trunks_col::reg_keep, ""},
    {"reg_user", trunks_col::reg_user, ""},
    {"reg_realm", trunks_col::reg_realm, ""},
    {"icid", trunks_col::icid, ""},
    {"require", trunks_col::require, ""},
    {"outbound_proxy", trunks_col::outbound_proxy, ""},
    {"remote_party", trunks_col::remote_party, ""},
    {"dial_extension", trunks_col::dial_extension, ""},
    {"prefix", trunks_col::prefix, ""},
    {"trusted", trunks_col::trusted, ""},
    {"redirect", trunks_col::redirect, ""},
    {"rfcrtp", trunks_col::rfcrtp, ""},
    {"behind_nat", trunks_col::behind_nat, ""},
    {"rtcpxr", trunks_col::rtcpxr, ""},
    {"analog", trunks_col::analog, ""},
    {"rtp_begin", trunks_col::rtp_begin, ""},
    {"rtp_end", trunks_col::rtp_end, ""},
    {"sip_port", trunks_col::sip_port, ""},
    {"prack", trunks_col::prack, ""},
    {"send_email", trunks_col::send_email, ""},
    {"use_uuid", trunks_col::use_uuid, ""},
    {"use_epid", trunks_col::use_epid, ""},
    {"ring180", trunks_col::ring180, ""},
    {"failover", trunks_col::failover, ""},
    {"hru", trunks_col::hru, "{request-uri}"},
    {"hf", trunks_col::hf, "{trunk}"},
    {"ht", trunks_col::ht, "{request-uri}"},
    {"hpai", trunks_col::hpai, ""},
    {"hppi", trunks_col::hppi, ""},
    {"hrpi", trunks_col::hrpi, ""},
    {"hpr", trunks_col::hpr, ""},
    {"hcv", trunks_col::hcv, ""},
    {"bcp", trunks_col::bcp, ""},
    {"glob", trunks_col::glob, ""},
    {"request_timeout", trunks_col::request_timeout, ""},
    {"codecs", trunks_col::codecs, ""},
    {"codec_lock", trunks_col::codec_lock, ""},
    {"pcap", trunks_col::pcap, ""},
    {"dtmf_mode", trunks_col::dtmf_mode, ""},
    {"expires", trunks_col::expires, ""},
    {"fraction", trunks_col::fraction, ""},
    {"minimum", trunks_col::minimum, ""},
    {"from_user", trunks_col::from_user, ""},
    {"from_source", trunks_col::from_source, ""},
    {"tel", trunks_col::tel, ""},
    {"dtmf", trunks_col::dtmf, ""},
    {"aadr", trunks_col::aadr, ""},
    {"interoffice", trunks_col::interoffice, ""},
    {"dialplan", trunks_col::dialplan, ""},
    {"cid_update", trunks_col::cid_update, ""},
    {"ignore_18x_sdp", trunks_col::ignore_18x_sdp, ""},
    {"user_defined_hdr", trunks_col::user_defined_hdr, ""},
    {"hd", trunks_col::hd, ""},
    {"cobusy", trunks_col::cobusy, ""},
    {"codest", trunks_col::codest, ""},
};

// The columns the edit page shows under their own names.
const trunks_col page_columns[] = {
    trunks_col::type,
    trunks_col::dir,
    trunks_col::dis,
    trunks_col::reg_display,
    trunks_col::reg_account,
    trunks_col::wrtc_dest_name,
    trunks_col::wrtc_dest_number,
    trunks_col::icid,
    trunks_col::reg_registrar,
    trunks_col::reg_keep,
    trunks_col::reg_user,
    trunks_col::reg_realm,
    trunks_col::require,
    trunks_col::outbound_proxy,
    trunks_col::remote_party,
    trunks_col::prefix,
    trunks_col::dial_extension,
    trunks_col::trusted,
    trunks_col::redirect,
    trunks_col::rfcrtp,
    trunks_col::behind_nat,
    trunks_col::rtcpxr,
    trunks_col::analog,
    trunks_col::rtp_begin,
    trunks_col::rtp_end,
    trunks_col::sip_port,
    trunks_col::prack,
    trunks_col::send_email,
    trunks_col::use_uuid,
    trunks_col::use_epid,
    trunks_col::ring180,
    trunks_col::failover,
    trunks_col::hru,
    trunks_col::hf,
    trunks_col::ht,
    trunks_col::hpai,
    trunks_col::hppi,
    trunks_col::hrpi,
    trunks_col::hpr,
    trunks_col::hcv,
    trunks_col::bcp,
    trunks_col::glob,
    trunks_col::request_timeout,
    trunks_col::codecs,
    trunks_col::codec_lock,
    trunks_col::pcap,
    trunks_col::dtmf_mode,
    trunks_col::expires,
    trunks_col::fraction,
    trunks_col::minimum,
    trunks_col::from_user,
    trunks_col::from_source,
    trunks_col::tel,
    trunks_col::dtmf,
    trunks_col::aadr,
    trunks_col::interoffice,
    trunks_col::dialplan,
    trunks_col::cid_update,
    trunks_col::ignore_18x_sdp,
    trunks_col::user_defined_hdr,
    trunks_col::hd,
    trunks_col::cobusy,
    trunks_col::codest,
};

void log_trunk(int domain, const str& text)
{
    if (log_wanted_with_domain(log_category::TRUNK, 7, domain)) log_add_with_domain(log_category::TRUNK, 7, domain, text);
}

str form_value(const std::map<str, str>& form, const char* name)
{
    const auto found = form.find(str(name));
    return found == form.end() ? str() : found->second;
}

}  // namespace

bool is_trunk_name(const str& name)
{
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++)
        if (!is_name_char(char(name[i]))) return false;
    return true;
}

bool trunk_column_writable(const session& web_session, trunks_col column)
{
    // Only administrators reach a trunk's saving (the form's gate, the REST
    // domain check); a REST caller by credentials brings a session without
    // a type, whose rights that check proved to be at least a domain
    // administrator's.
    const writer_role role = std::max(web_session.role(), writer_role::domain_admin);
    const column_rule* rule = find_column_rule(str("trunks"), str(trunks.name_of(column)));
    return rule != nullptr && writer_refusal(role, rule->writer) == nullptr;
}

bool trunk_address_refused(session& web_session, int trunk, trunks_col column, const str& value)
{
    if (trunk > 0 && trunks.exists(trunk) && trunks.get(trunk, column) == value) return false;
    const str name(trunks.name_of(column));
    const char* refusal = server_column_refusal(str("trunks"), name, value);
    if (refusal == nullptr) return false;
    add_write_refusal(web_session.variables, name, str(refusal));
    return true;
}

int trunk_named(const str& domain_text, const str& name)
{
    return trunks.find(trunks_col::domain, domain_text, trunks_col::name, name);
}

bool trunk_in_domain(int trunk, int domain)
{
    return trunk > 0 && trunks.exists(trunk) && trunks.get(trunk, trunks_col::domain).to_int() == domain;
}

str new_trunk_uuid()
{
    str uuid("urn:uuid:");
    uuid += random_hex_word(0xffff, 0);
    uuid += random_hex_word(0xffff, 0);
    uuid += '-';
    uuid += random_hex_word(0xffff, 0);
    uuid += '-';
    uuid += random_hex_word(0x0fff, 0x4000);
    uuid += '-';
    uuid += random_hex_word(0x3fff, 0x8000);
    uuid += '-';
    for (int i = 0; i < 3; i++) uuid += random_hex_word(0xffff, 0);
    return uuid;
}

void create_default_dial_plan(int domain, int trunk)
{
    const str domain_text(domain, 1);
    if (dial_plan.find(dial_plan_col::domain, domain_text) > 0) return;
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, domain_text, false);
    dial_plan.set(plan, dial_plan_col::name, str("Default"), true);
    const str plan_text(plan, 1);
    if (domains.exists(domain)) domains.set(domain, domains_col::default_dialplan, plan_text, true);
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::id, plan_text, false);
    dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("100"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(trunk, 1), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str("*"), true);
}

trunk_save_result save_trunk(session& web_session, std::map<str, str>& form)
{
    auto& variables = web_session.variables;
    variables.erase(str("dom_exists"));
    variables.erase(str("dom_name"));
    const str name = form_value(form, "name").trim(whitespace_str);
    if (!is_trunk_name(name)) {
        variables[str("dom_name")] = str("true");
        variables[str("tname")] = name;
        return trunk_save_result::bad_name;
    }
    const str trunk_text = form_value(form, "trunk");
    const str domain_text = web_session.variable("domain");
    const int domain = domain_text.to_int();
    // A form of one domain's page never reaches another domain's trunk, nor
    // makes a row under an id it chose.
    const int existing = trunk_text.empty() ? 0 : trunk_text.to_int();
    if (!trunk_text.empty() && !trunk_in_domain(existing, domain)) return trunk_save_result::not_in_domain;
    // A trunk outside every domain would be on no page and in no dial plan.
    if (trunk_text.empty() && (domain <= 0 || !domains.exists(domain))) return trunk_save_result::not_in_domain;

    const int same_name = trunk_named(domain_text, name);
    if (same_name > 0 && (trunk_text.empty() || same_name != existing)) {
        variables[str("dom_exists")] = str("true");
        variables[str("name")] = name;
        log_trunk(domain, str::sprintf("Trunk %s in domain %s already exists", str::make_arg(name),
                                         str::make_arg(domain_name(domain))));
        return trunk_save_result::name_in_use;
    }

    for (const trunks_col column : {trunks_col::reg_registrar, trunks_col::outbound_proxy}) {
        const auto posted = form.find(str(trunks.name_of(column)));
        if (posted != form.end() && trunk_address_refused(web_session, existing, column, posted->second))
            return trunk_save_result::bad_address;
    }

    int id = existing;
    if (trunk_text.empty()) {
        id = trunks.add(false);
        create_default_dial_plan(domain, id);
        log_trunk(domain, str::sprintf("Adding new trunk %s (id=%d, type=%s) in domain %s", str::make_arg(name),
                                         str::make_arg(id), str::make_arg(form_value(form, "type")),
                                         str::make_arg(domain_name(domain))));
        form[str("trunk")] = str(id, 1);
        trunks.set(id, trunks_col::uuid, new_trunk_uuid(), false);
        trunks.set(id, trunks_col::domain, domain_text, false);
    }

    trunks.set(id, trunks_col::name, name, false);
    for (const copied_field& field : copied_fields) {
        // A column the session may not write (sharing the trunk with every
        // domain is the system administrators'): the form keeps the stored
        // value, as the page shows it without a choice.
        if (!trunk_column_writable(web_session, field.column)) continue;
        set_trunk_value(id, field.column, form, str(field.field), str(field.default_text));
    }
    if (!trunks.write_row(id, true)) return trunk_save_result::write_failed;
    variables.erase(str("name"));
    return trunk_save_result::saved;
}

void load_trunk_variables(session& web_session, const str& id_text)
{
    const int id = id_text.to_int();
    const bool found = id > 0 && trunks.exists(id);
    const auto column = [&](trunks_col c) REQUIRES(ctrl_run_mutex) { return found ? trunks.get(id, c) : str(); };
    auto& variables = web_session.variables;
    variables[str("trunk")] = id_text;
    variables[str("tname")] = column(trunks_col::name);
    variables[str("reg_global")] = column(trunks_col::global);
    for (trunks_col c : page_columns) variables[str(trunks.name_of(c))] = column(c);
    // The From the trunk sends names the caller by a number only where a
    // number is set for it: with the trunk's own identity (no user name)
    // or the usual From, and no caller number of the trunk, its prefix or
    // the domain, a call goes out with the extension's bare number.
    const str from = column(trunks_col::hf);
    const bool own_identity = from.empty() || from.find(str_view("{trunk}")) >= 0 ||
                              from.find(str_view("{trunk-uri}")) >= 0 || from.find(str_view("{trunk-user}")) >= 0;
    const bool no_number = column(trunks_col::reg_user).empty() && column(trunks_col::remote_party).empty() &&
                           column(trunks_col::prefix).empty() &&
                           (!found || domains.get(trunks.get(id, trunks_col::domain).to_int(), domains_col::ani).empty());
    variables[str("from_names_nobody")] = str(found && own_identity && no_number ? "true" : "false");
}
