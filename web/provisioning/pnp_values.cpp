// The value catalogue of provisioning templates; see pnp_values.h.
#include "web/provisioning/pnp_values.h"

#include <optional>

#include "core/pattern/regex.h"
#include "core/text/encoding.h"
#include "crypto/md5.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "web/provisioning/pnp_requests.h"
#include "web/provisioning/prov_helpers.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_parameters.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "sip/message/address_placeholders.h"
#include "server/listening_ports.h"
#include "web/server/dictionary.h"
#include "web/templates/account_page_keywords.h"
#include "web/templates/session_variable_keywords.h"
#include "web/templates/web_file_store.h"

namespace {

const str& lookup(const pnp_vars& variables, const char* name)
{
    static const str none;
    const auto found = variables.find(str(name));
    return found == variables.end() ? none : found->second;
}

str port_text(const ip_port& end_point)
{
    return end_point.port > 0 ? str(end_point.port, 1) : str();
}

str listen_port(const str& transport, const str& address)
{
    const str lower = transport.to_lower();
    return port_text(get_sip_listen_address(lower == "tls" ? str("tls") : lower == "tcp" ? str("tcp") : str("udp"),
                                            address));
}

str parameter_value(const str& name) REQUIRES(ctrl_run_mutex)
{
    const int row = pnp_parameter_row(name);
    return row <= 0 ? str() : pnp_parms.get(row, pnp_parms_col::value);
}

// Values that need an account: dropped like unknown tokens without one.
bool needs_account(const str& name)
{
    static const char* const names[] = {
        "account",      "id",           "domain",        "display-name",       "password",           "sip-pass",
        "web-pass",     "pin",          "webhash",       "lines",              "parameter1",         "parameter2",
        "parameter3",   "presence",     "mwicallback",   "language",           "lng",                "enum",
        "starcode",     "admin-user",   "admin-pass",    "admin-pin",          "dialplan",           "outbound-proxy",
        "outbound-ip",  "outbound-port", "outbound-transport", "multicast-adr", "multicast-port",   "multicast-adrport",
        "multicast-size", "multicast-name",
        // The MAC's own password is a credential like the account's.
        "mac-hash",
    };
    for (const char* each : names)
        if (name == each) return true;
    return false;
}

str outbound_proxy(int account, int domain, const str& address, const str& parameter) REQUIRES(ctrl_run_mutex)
{
    str host;
    str port;
    str transport;
    if (get_prov_proxy(domain, address, host, port, transport)) {
        str uri = str("sip:") + host;
        if (!port.empty()) uri += str(":") + port;
        if (!transport.empty()) uri += str(";transport=") + transport;
        return uri;
    }
    (void)account;
    str type = parameter_value(parameter).to_lower();
    if (type == "dns") return str("sip:") + domain_name(domain);
    if (type != "tls" && type != "tcp" && type != "udp") {
        type = !ctrl_read_registry(setting::ip_sip_tls_port).empty()   ? str("tls")
               : !ctrl_read_registry(setting::ip_sip_tcp_port).empty() ? str("tcp")
                                                                        : str("udp");
    }
    str listen = ip_port_to_text(get_sip_listen_address(type, address));
    const std::map<str, str> representations =
        parse_ip_representations(ctrl_read_registry(setting::ip_replacement_list));
    const auto represented = representations.find(listen);
    if (represented != representations.end()) listen = represented->second;
    if (ctrl_read_registry(setting::provision_domain_name) == "true") {
        const int colon = listen.rfind(":");
        listen = domain_name(domain) + ":" + (colon < 0 ? listen : listen.midstr(colon + 1));
    }
    return str::sprintf("sip:%s;transport=%s", str::make_arg(listen), str::make_arg(type));
}

str enumerated(int account, int domain, const str& token) REQUIRES(ctrl_run_mutex)
{
    const str scope = token.field(1, ' ').to_lower();
    const str field = token.field(2, ' ').to_lower();
    std::optional<str> stored;
    if (scope == "extension") {
        if (field == "lang_web") stored = get_user_web_language(account);
        else if (field == "lang_audio") stored = account_audio_language(account, domain);
        else if (const auto column = extensions.column_named(field))
            stored = secret_name(field) ? str() : get_extension_value(account, *column);
        else stored = str();
    } else if (scope == "domain") {
        if (field == "lang_web") stored = get_domain_web_language(domain);
        else if (field == "lang_audio") stored = domain_audio_language(domain);
        else if (field == "lang_tones") stored = tones_language(domain);
        else {
            const auto column = domains.column_named(field);
            stored = secret_name(field) || !column || !domains.exists(domain) ? str() : domains.get(domain, *column);
        }
    }
    if (!stored) return str();
    for (int n = 4;; n++) {
        const str pair = token.field(n, ' ');
        if (pair.empty()) break;
        const int equals = pair.find("=");
        const str key = form_to_lines(equals < 0 ? pair : pair.leftstr(equals));
        const str value = equals < 0 ? str() : form_to_lines(pair.midstr(equals + 1));
        if (key == *stored) return value;
    }
    return token.field(3, ' ');
}

// The Base64 of the certificate that signed the domain's own: phones that
// check the server during provisioning are handed the root to trust. The
// maker's built-in root is not carried, so only a root this server holds
// as a "server" certificate is given.
str provisioning_root_certificate(int domain) REQUIRES(ctrl_run_mutex)
{
    const str name = domain > 0 ? domain_name(domain) : str();
    const certificate own = certificate_store::has_certificate(str(certificate_type::domain), name)
                                ? certificate_store::get_certificate(str(certificate_type::domain), name)
                                : certificate_store::get_certificate(str(certificate_type::domain), str());
    if (own.empty()) {
        log_add_with_domain(log_category::PROV, 5, domain, str("No certificate found for provisioning"));
        return str();
    }
    const std::list<str> issuers = get_certificate_names(own.get_chain_issuer(), str());
    if (issuers.empty()) {
        log_add_with_domain(log_category::PROV, 5, domain, str("Certificate for provisioning has no issuer"));
        return str();
    }
    const str& issuer = issuers.front();
    if (!certificate_store::has_certificate(str(certificate_type::server), issuer)) {
        log_add_with_domain(log_category::PROV, 5, domain,
                            str::sprintf("Certificate for %s not found on this server", str::make_arg(issuer)));
        return str();
    }
    return base64_encode(certificate_store::get_certificate(str(certificate_type::server), issuer).get_body(),
                         2147483647);
}

str file_hash(pnp_render_state& state, int domain, const str& file) REQUIRES(ctrl_run_mutex)
{
    const auto entry = pnp_entries.find(file);
    if (entry == pnp_entries.end()) return str();
    if (entry->second.encoding == "tar") {
        // Packing names its content type; the file being rendered keeps
        // its own.
        pnp_vars unused;
        return md5_hex(pnp_tar_body(domain, state.current, file, entry->second, unused));
    }
    str stamp;
    const str text = get_web_file(file, stamp, domain, state.current);
    return md5_hex(render_pnp_template(text, file, entry->second.encoding, state.ids, state.variables, 0));
}

}  // namespace

bool secret_name(const str& name)
{
    const str lower = name.to_lower();
    static const char* const parts[] = {"pass", "pin", "key", "secret", "token"};
    for (const char* part : parts)
        if (lower.find(part) >= 0) return true;
    return false;
}

void append_pnp_value(pnp_render_state& state, const str& written, const str& name, const str& token)
{
    const int account = state.current;
    if (account == 0 && needs_account(name)) return;
    const str& enc = state.encoding;
    const str& address = lookup(state.variables, "ip");
    const int domain = account > 0 ? account_domain(account) : 0;
    const str arg1 = token.field(1, ' ');
    const str arg2 = token.field(2, ' ');
    str& out = state.output;

    // Device, server and network values.
    if (name == "mac") {
        const str& mac = lookup(state.variables, "mac");
        out += mac.empty() ? str("000000000000") : mac;
    } else if (name == "mac-hash") {
        const int row = macs.find(macs_col::adr, lookup(state.variables, "mac").to_upper());
        if (row <= 0) return;
        out += macs.get(row, macs_col::pass);
        if (arg1.to_lower() == "true" && account > 0) set_extension_value(account, extensions_col::pnp_open, str());
    } else if (name == "ip-adr") {
        out += prov_encode(get_prov_address(domain, address), enc);
    } else if (name == "sip-udp-port" || name == "sip-tcp-port" || name == "sip-tls-port") {
        out += prov_encode(listen_port(name.midstr(4, 3), address), enc);
    } else if (name == "sip-port") {
        out += prov_encode(listen_port(arg1, address), enc);
    } else if (name == "http-url" || name == "https-url") {
        const bool tls = name == "https-url";
        const str path = arg1.empty() ? str("prov") : arg1 == "/" ? str() : arg1;
        out += prov_encode(str::sprintf("%s://%s:%s/%s", str::make_arg(str(tls ? "https" : "http")),
                                        str::make_arg(get_prov_address(domain, address)),
                                        str::make_arg(get_http_port(tls, address)), str::make_arg(path)),
                           enc);
    } else if (name == "http-resource") {
        const str value = parameter_value(arg1);
        if (value.empty()) return;
        if (value.leftstr(7) == "http://" || value.leftstr(8) == "https://") {
            out += prov_encode(value, enc);
            return;
        }
        const str host = get_prov_address(domain, address);
        const str port = get_http_port(false, address);
        const str path = arg2.empty() ? str("prov") : arg2;
        out += prov_encode(port == "80" ? str::sprintf("http://%s/%s/%s", str::make_arg(host), str::make_arg(path),
                                                       str::make_arg(value))
                                        : str::sprintf("http://%s:%s/%s/%s", str::make_arg(host), str::make_arg(port),
                                                       str::make_arg(path), str::make_arg(value)),
                           enc);
    } else if (name == "http-port" || name == "https-port") {
        out += prov_encode(get_http_port(name == "https-port", address), enc);
    } else if (name == "ldap-port" || name == "ldaps-port") {
        out += prov_encode(get_ldap_port(name == "ldaps-port", address), enc);
    } else if (name == "global") {
        // Secret settings stay on the server: a template an administrator
        // of a domain can edit must not read them out.
        const int number = registry_index(arg1.to_lower());
        if (number < 0 || number >= registry_count || secret_setting(number)) return;
        out += prov_encode(ctrl_read_registry(static_cast<setting>(number)), enc);
    } else if (name == "tz") {
        const str zone = state.ids.empty() ? str() : get_user_timezone(account);
        out += get_parameter(zone, token.midstr(written.length()).trim(str(" \t\r\n")), address);
    } else if (name == "ddmmyyhhmm") {
        const time_date_struct t =
            get_localtime3(int64_t(atimestamp::now().get_time()), ctrl_read_registry(setting::timezone));
        out += str::sprintf("%02d%02d%02d%02d%02d", str::make_arg(t.day), str::make_arg(t.month),
                            str::make_arg(t.year % 100), str::make_arg(t.hour), str::make_arg(0));
    } else if (name == "image") {
        if (arg2 != "base64") return;
        str stamp;
        out += base64_encode(get_web_file(str("img/") + arg1, stamp, domain, account), 18);
    } else if (name == "filehash") {
        out += file_hash(state, domain, arg1);
    } else if (name == "certificate") {
        out += provisioning_root_certificate(domain);
    }
    // Request variables.
    else if (name == "attribute" || name == "attribute-partial" || name == "attribute-match") {
        const auto found = state.variables.find(arg1);
        if (found == state.variables.end()) return;
        const str& value = found->second;
        if (name == "attribute") out += value;
        else if (name == "attribute-partial") {
            const int n = arg2.to_int();
            out += value.length() <= n ? str() : value.leftstr(value.length() - n);
        } else out += regex_search(value, arg2, true);
    }
    // Account values.
    else if (name == "account") out += prov_encode(account_name(account), enc);
    else if (name == "id") out += prov_encode(str(account, 1), enc);
    else if (name == "domain") out += prov_encode(domain_name(domain), enc);
    else if (name == "display-name") out += prov_encode(account_display_name(account), enc);
    else if (name == "password" || name == "sip-pass") out += prov_encode(get_extension_value(account, extensions_col::password), enc);
    else if (name == "web-pass") out += prov_encode(get_extension_value(account, extensions_col::web_pass), enc);
    else if (name == "pin") out += prov_encode(get_extension_value(account, extensions_col::mb_pin), enc);
    else if (name == "webhash")
        out += prov_encode(md5_hex(account_name(account) + str(":") + get_extension_value(account, extensions_col::web_pass)), enc);
    else if (name == "lines") out += prov_encode(get_extension_value(account, extensions_col::lines), enc);
    else if (name == "parameter1" || name == "parameter2" || name == "parameter3")
        out +=
            prov_encode(users.get(account, *users.column_after(users_col::param1, name.midstr(9).to_int() - 1)), enc);
    else if (name == "presence") {
        const int n = arg1.to_int();
        if (n < 1) return;
        const str field = get_extension_value(account, extensions_col::presence).field(n - 1, ' ');
        if (!field.empty()) out += str("sip:") + field + str("@") + domain_name(domain);
    } else if (name == "mwicallback") {
        out += prov_encode(domains.get(domain, domains_col::mb_prefix) + account_name(account), enc);
    } else if (name == "language") {
        out += prov_encode(get_user_web_language(account), enc);
    } else if (name == "lng") {
        const int hash = arg1.find("#");
        const str file = hash < 0 ? arg1 : arg1.leftstr(hash);
        const str entry = hash < 0 ? str() : arg1.midstr(hash + 1);
        out += prov_encode(translate(file, entry, get_user_web_language(account)), enc);
    } else if (name == "enum") {
        out += prov_encode(enumerated(account, domain, token), enc);
    }
    // Domain values.
    else if (name == "starcode") {
        const auto column = domains.column_named(arg1);
        if (!secret_name(arg1) && column && domains.exists(domain)) out += domains.get(domain, *column);
    } else if (name == "admin-user") out += prov_encode(domains.get(domain, domains_col::prov_user), enc);
    else if (name == "admin-pass") out += prov_encode(domains.get(domain, domains_col::prov_pass), enc);
    else if (name == "admin-pin") out += prov_encode(domains.get(domain, domains_col::prov_pin), enc);
    else if (name == "emergency-numbers") {
        if (domain > 0) out += domains.get(domain, domains_col::e911);
    } else if (name == "dialplan") {
        const str plan = domains.get(domain, domains_col::dp);
        if (!plan.empty()) out += prov_encode(get_dialplan(plan, arg1), enc);
    } else if (name == "outbound-proxy") {
        out += prov_encode(outbound_proxy(account, domain, address, arg1), enc);
    } else if (name == "outbound-ip" || name == "outbound-port" || name == "outbound-transport") {
        str host;
        str port;
        str transport;
        const bool proxy = get_prov_proxy(domain, address, host, port, transport);
        if (name == "outbound-ip") out += prov_encode(proxy ? host : get_prov_address(domain, address), enc);
        else if (name == "outbound-port") out += prov_encode(proxy ? port : listen_port(arg1, address), enc);
        else if (written == "outbound-TRANSPORT") out += prov_encode(proxy ? transport.to_upper() : arg1.to_lower(), enc);
        else out += prov_encode(proxy ? transport : arg1.to_lower(), enc);
    } else if (name.leftstr(10) == "multicast-") {
        static const char* const kinds[] = {"multicast-adr", "multicast-port", "multicast-adrport", "multicast-size",
                                            "multicast-name"};
        for (int kind = 0; kind < 5; kind++)
            if (name == kinds[kind]) out += get_hoot_multicast_value(account, arg1.to_int(), kind);
    }
    // Address-book values: the current id is the row.
    else if (name == "adrbook-first-name") out += prov_encode(adrbook.get(account, adrbook_col::first), enc);
    else if (name == "adrbook-last-name") out += prov_encode(adrbook.get(account, adrbook_col::name), enc);
    else if (name == "adrbook-name") {
        const str first = adrbook.get(account, adrbook_col::first);
        const str last = adrbook.get(account, adrbook_col::name);
        out += prov_encode(first.empty() || last.empty() ? first + last : first + str(" ") + last, enc);
    } else if (name == "adrbook-number") out += prov_encode(adrbook.get(account, adrbook_col::number), enc);
    else if (name == "adrbook-speed") {
        const str speed = adrbook.get(account, adrbook_col::speed);
        if (!speed.empty()) out += prov_encode(speed.midstr(1), enc);
    }
}
