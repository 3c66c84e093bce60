// Header templates of trunks: variables, expansion and the headers of a call.
#include "pbx/routing/trunk_headers.h"

#include <string>

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/trunk_number_format.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

const char* const anonymous_party = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

str lookup(const header_variables& variables, const str& name, bool& found)
{
    const auto at = variables.find(name);
    found = at != variables.end();
    return found ? at->second : str();
}

// The value of a conditional's variable; a missing one reads as empty and
// is logged, since the condition then likely tests a misspelt name.
str condition_value(const header_variables& variables, const str& name, const str& marker) REQUIRES(ctrl_run_mutex)
{
    bool found = false;
    const str value = lookup(variables, name, found);
    if (!found)
        call_log(log_category::TRUNK, 6, 0,
                 str::sprintf("Trunk header replacement variable not found in %s", str::make_arg(marker)));
    return value;
}

// Host and port of a registrar text ("sip:host:port;transport=tcp",
// "host:port", "[v6]:port", "host").
void split_registrar(const str& registrar, str& host, str& port)
{
    str rest = registrar;
    if (rest.leftstr(4).equals_nocase("sip:")) rest = rest.midstr(4);
    else if (rest.leftstr(5).equals_nocase("sips:")) rest = rest.midstr(5);
    const int at = rest.find(str_view("@"));
    if (at >= 0) rest = rest.midstr(at + 1);
    rest = rest.field(0, ';');
    if (rest.leftstr(1) == "[") {
        const int close = rest.find(str_view("]"));
        host = close < 0 ? rest : rest.leftstr(close + 1);
        port = close < 0 ? str() : rest.midstr(close + 1).trim_left(':');
        return;
    }
    const int separator = rest.find(str_view(":"));
    host = separator < 0 ? rest : rest.leftstr(separator);
    port = separator < 0 ? str() : rest.midstr(separator + 1);
}

str with_sip_scheme(const str& text)
{
    sip_uri uri(text);
    if (uri.get_scheme().empty()) uri = sip_uri(str("sip:") + text);
    return uri.serialize();
}

}  // namespace

void set_header_variable(header_variables& variables, const char* name, const str& value)
{
    str clean;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        if (c != '\r' && c != '\n' && c != '\0') clean += c;
    }
    variables[str(name)] = clean;
}

str escape_quoted_value(const str& value)
{
    str out;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

str expand_trunk_header(const header_variables& variables, const str& text)
{
    str out;
    bool quoted = false;
    int skip = 0;
    for (int at = 0; at < text.length(); at++) {
        const char c = text[at];
        if (c == '"') {
            quoted = !quoted;
            if (skip == 0) out += c;
            continue;
        }
        if (c != '{') {
            if (skip == 0) out += c;
            continue;
        }
        const int close = text.midstr(at + 1).find(str_view("}"));
        if (close < 0) continue;  // a lone '{' is dropped
        str marker = text.midstr(at + 1, close);
        int first = 0, last = marker.length();
        while (first < last && is_blank(marker[first])) first++;
        while (last > first && is_blank(marker[last - 1])) last--;
        marker = marker.midstr(first, last - first);
        at += close + 1;
        const str word = marker.word(0, str(" "));
        if (word == "if" || word == "fi" || word == "ifn" || word == "fin") {
            const str value = condition_value(variables, marker.word(1, str(" ")), marker);
            const bool equal = value == marker.word(2, str(" "));
            if (word == "if" && !equal) skip++;
            if (word == "fi" && !equal) skip--;
            if (word == "ifn" && equal) skip++;
            if (word == "fin" && equal) skip--;
            continue;
        }
        bool found = false;
        const str value = lookup(variables, word, found);
        if (found && skip == 0) out += quoted ? escape_quoted_value(value) : value;
    }
    return out;
}

str generate_trunk_header(int trunk, const header_variables& variables, const str& default_template,
                          trunks_col column)
{
    str pattern = trunks.get(trunk, column);
    if (pattern.empty()) pattern = default_template;
    if (pattern.empty()) return str();
    call_log(log_category::TRUNK, 9, trunks.get(trunk, trunks_col::domain).to_int(),
             str::sprintf("Generating %S header using %s", str::make_arg(trunks.name_of(column)), str::make_arg(pattern)));
    from_to_spec value(expand_trunk_header(variables, pattern));
    if (value.addr_spec().get_scheme().empty())
        value.set_addr_spec(sip_uri(str("sip:") + value.addr_spec().serialize()));
    return value.name_addr();
}

void add_party_variables(const char* prefix, const str& party, header_variables& variables, int trunk, int domain,
                         bool emergency, bool clip)
{
    const from_to_spec given(party);
    const sip_uri& address = given.addr_spec();
    const str format = trunks.get(trunk, trunks_col::glob);
    auto set = [&](const char* suffix, const str& value) {
        set_header_variable(variables, (std::string(prefix) + suffix).c_str(), value);
    };
    const str scheme = address.get_scheme().empty() ? str("sip") : address.get_scheme();
    const str user_raw = address.get_user();
    const str user = to_trunk_format(trunk, format, user_raw);
    const str host = address.get_host();
    const str port = address.get_port();
    str ani_raw;
    const int account = find_account(domain, user_raw);
    if (account != 0) ani_raw = trunk_ani(account, trunk, emergency);
    if (ani_raw.empty()) ani_raw = user;
    const str ani = to_trunk_format(trunk, format, ani_raw);
    set("-display", given.display_name());
    set("-scheme", scheme);
    set("-user-raw", user_raw);
    set("-user", user);
    set("-host", host);
    set("-hostport", port.empty() ? host : host + ":" + port);
    set("-uri-raw", sip_uri(address).serialize());
    set("-ani-raw", ani_raw);
    set("-ani", ani);
    set("-ani-e164", to_trunk_format(trunk, str("noplus"), ani_raw));
    set("-ani-nanpa", to_trunk_format(trunk, str("nanpa"), ani_raw));
    set("-ani-plus", to_trunk_format(trunk, str("plus"), ani_raw));
    set("-ani-row", to_trunk_format(trunk, str("row"), ani_raw));
    set("-port", str());
    sip_uri phone(scheme, ani, host, str());
    phone.set_parameter(str("user"), str("phone"));
    const str uri = phone.serialize();
    const str noclip = str::sprintf("\"%s\" <%s>", str::make_arg(given.display_name()), str::make_arg(uri));
    set("-uri", uri);
    set("-noclip", noclip);
    set("", clip ? str(anonymous_party) : noclip);
}

namespace {

// A From without a user part names no caller: a provider refuses the call
// or shows it as anonymous. Where the trunk's template gives none (its own
// identity, "{trunk}", on a trunk with no user name), the call carries its
// caller's number as the trunk sends it (the caller number set for the
// account, the domain or the trunk, else the account's own number), and
// the caller's name where the template named nobody either. A caller who
// withholds his number is sent as anonymous instead, never his number.
str with_caller_number(const str& from, const header_variables& variables, bool clip)
{
    if (from.empty()) return from;
    from_to_spec value(from);
    if (!value.addr_spec().get_user().empty()) return from;
    bool found = false;
    str number = clip ? str("anonymous") : lookup(variables, str("ext-ani"), found);
    if (number.empty()) number = lookup(variables, str("ext-user"), found);
    if (number.empty()) return from;
    sip_uri address = value.addr_spec();
    // A trunk that reaches its provider through an outbound proxy alone
    // names no host of its own either: the caller is of the domain.
    if (address.get_host().empty()) address.set_host(lookup(variables, str("domain"), found));
    if (address.get_host().empty()) return from;
    address.set_user(number);
    value.set_addr_spec(address);
    if (clip)
        value.set_display_name(str("Anonymous"));
    else if (value.display_name().empty())
        value.set_display_name(lookup(variables, str("ext-display"), found));
    return value.name_addr();
}

}  // namespace

header_variables trunk_header_variables(int trunk, int domain, int account, int call_object, const str& destination,
                                        bool clip)
{
    header_variables v;
    const bool emergency = call_object_at(call_object).priority() == "911";
    const str format = trunks.get(trunk, trunks_col::glob);
    set_header_variable(v, "open", str("{"));
    set_header_variable(v, "close", str("}"));
    set_header_variable(v, "replacement", destination);
    sip_uri request(destination);
    const str global = to_global_format(domain, request.get_user());
    const str local = to_trunk_format(trunk, format, global);
    set_header_variable(v, "global-uri-number", global);
    set_header_variable(v, "local-uri-number", local);
    request.set_user(local);
    set_header_variable(v, "request-uri", request.serialize());
    set_header_variable(v, "domain", domain_name(domain));
    set_header_variable(v, "domain-display", domains.get(domain, domains_col::display));

    const from_to_spec caller(call_object_at(call_object).from());
    const bool has_account = account != 0 && users.exists(account);
    const str ani_raw = has_account ? trunk_ani(account, trunk, emergency)
                                    : normalize_phone_number(domain, trunks.get(trunk, trunks_col::remote_party));
    const str ext_display = has_account ? account_display_name(account) : caller.display_name();
    const str ext_uri = has_account ? account_sip_uri(account, 0) : sip_uri(caller.addr_spec()).serialize();
    set_header_variable(v, "ext-user", has_account ? account_name(account) : caller.addr_spec().get_user());
    set_header_variable(v, "ext-uri", ext_uri);
    set_header_variable(v, "ext-ani-raw", ani_raw);
    set_header_variable(v, "ext-ani", to_trunk_format(trunk, format, ani_raw));
    set_header_variable(v, "ext-ani-e164", to_trunk_format(trunk, str("noplus"), ani_raw));
    set_header_variable(v, "ext-ani-nanpa", to_trunk_format(trunk, str("nanpa"), ani_raw));
    set_header_variable(v, "ext-ani-plus", to_trunk_format(trunk, str("plus"), ani_raw));
    set_header_variable(v, "ext-ani-row", to_trunk_format(trunk, str("row"), ani_raw));
    set_header_variable(v, "ext-display", ext_display);
    set_header_variable(v, "ext", str::sprintf("\"%s\" <%s>", str::make_arg(ext_display), str::make_arg(ext_uri)));

    // The trunk's registration password is no variable: a template could
    // otherwise copy it into a header that every hop and capture sees.
    const str registrar = trunks.get(trunk, trunks_col::reg_registrar);
    const str user = trunks.get(trunk, trunks_col::reg_user);
    const str display = trunks.get(trunk, trunks_col::reg_display);
    str host, port;
    split_registrar(registrar, host, port);
    set_header_variable(v, "trunk-account", trunks.get(trunk, trunks_col::reg_account));
    set_header_variable(v, "trunk-display", display);
    set_header_variable(v, "trunk-user", user);
    set_header_variable(v, "trunk-uuid", trunks.get(trunk, trunks_col::uuid));
    set_header_variable(v, "trunk-registrar", registrar);
    set_header_variable(v, "trunk-host", host);
    set_header_variable(v, "trunk-port", port);
    set_header_variable(v, "trunk-outbound-proxy", trunks.get(trunk, trunks_col::outbound_proxy));
    set_header_variable(v, "trunk-ani", trunks.get(trunk, trunks_col::remote_party));
    const str trunk_uri = user.empty() ? registrar : user + "@" + registrar;
    set_header_variable(v, "trunk-uri", trunk_uri);
    set_header_variable(v, "trunk",
                        trunk_uri.empty() ? str()
                        : display.empty()
                            ? str::sprintf("<%s>", str::make_arg(trunk_uri))
                            : str::sprintf("\"%s\" <%s>", str::make_arg(display), str::make_arg(trunk_uri)));
    set_header_variable(v, "icid-value", trunks.get(trunk, trunks_col::icid));
    set_header_variable(v, "ip-address", str("{x-pre-adr}"));
    set_header_variable(v, "orig-ioi", domain_name(domain));
    const int primary = call_object_at(call_object).leg();
    set_header_variable(v, "from-trunk", str(call_leg_at(primary).trunk().empty() ? "false" : "true"));
    set_header_variable(v, "from-extension", str(call_leg_at(primary).ext().empty() ? "false" : "true"));
    set_header_variable(v, "disa", str(call_object_at(call_object).disa() ? "true" : "false"));
    set_header_variable(v, "clip", str(clip ? "true" : "false"));
    set_header_variable(v, "emergency", str(emergency ? "true" : "false"));
    set_header_variable(v, "in-reply-to", call_leg_at(primary).cid());
    add_party_variables("from", call_object_at(call_object).from(), v, trunk, domain, emergency, clip);
    add_party_variables("to", call_object_at(call_object).to(), v, trunk, domain, emergency, false);
    return v;
}

trunk_request_headers build_trunk_headers(int trunk, int domain, int account, int call_object,
                                          const str& destination, bool clip)
{
    const header_variables v = trunk_header_variables(trunk, domain, account, call_object, destination, clip);
    trunk_request_headers out;
    out.from = with_caller_number(generate_trunk_header(trunk, v, str("\"{from-display}\" <{from-uri}>"), trunks_col::hf),
                                  v, clip);
    out.to = generate_trunk_header(trunk, v, str("\"{to-display}\" <{to-uri}>"), trunks_col::ht);
    out.pai = generate_trunk_header(trunk, v, str(), trunks_col::hpai);
    out.ppi = generate_trunk_header(trunk, v, str(), trunks_col::hppi);
    out.rpi = generate_trunk_header(trunk, v, str(), trunks_col::hrpi);
    out.privacy = expand_trunk_header(v, trunks.get(trunk, trunks_col::hpr));
    out.pcv = expand_trunk_header(v, trunks.get(trunk, trunks_col::hcv));
    const str user_header = trunks.get(trunk, trunks_col::user_defined_hdr);
    if (!user_header.empty()) out.user_header = expand_trunk_header(v, user_header);
    const str diversion = trunks.get(trunk, trunks_col::hd);
    if (diversion == "{rfc}")
        out.diversion = call_object_at(call_object).diversion();
    else if (!diversion.empty())
        out.diversion = generate_trunk_header(trunk, v, str(), trunks_col::hd);
    const str request = trunks.get(trunk, trunks_col::hru);
    out.request_uri = request.empty() ? sip_uri(from_to_spec(call_object_at(call_object).to()).addr_spec()).serialize()
                                      : with_sip_scheme(expand_trunk_header(v, request));
    const str proxy = trunks.get(trunk, trunks_col::outbound_proxy);
    if (!proxy.empty()) out.outbound_proxy = with_sip_scheme(proxy);
    return out;
}
