// LDAP messages on a web-port connection: cutting them from the input,
// running them in order, and the bind and StartTLS operations. The search
// answers are built here from the directory of ldap_search.
#include "web/ldap/ldap_server.h"

#include "crypto/constant_time.h"
#include "crypto/tls/tls.h"
#include "db/schema.h"
#include "web/ldap/ldap_dn.h"
#include "web/ldap/ldap_filter.h"
#include "web/ldap/ldap_search.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/ber.h"
#include "server/web_tls.h"
#include "web/server/connection.h"
#include "web/server/login.h"

namespace {

constexpr const char* start_tls_oid = "1.3.6.1.4.1.1466.20037";

// The protocol operations by the low five bits of their tag.
enum operation : int {
    bind_op = 0,
    unbind_op = 2,
    search_op = 3,
    modify_op = 6,
    add_op = 8,
    delete_op = 10,
    modify_dn_op = 12,
    compare_op = 14,
    abandon_op = 16,
    extended_op = 23,
};

void log_ldap(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::LDAP, level, domain, text);
}

// The filter's log lines go to the system log: the filter is read before
// any row of a domain is.
void log_filter_line(int level, const str& text)
{
    log_ldap(level, 0, text);
}

str octet_string(const str& text)
{
    return ber_element_bytes(ber_tag::octet_string, text);
}

void send_result(http_request& request, const str& message_id, unsigned char tag, int code, const str& text)
    REQUIRES(ctrl_run_mutex)
{
    request.send(ldap_message(message_id, ldap_result(tag, code, text)));
}

// A stored secret that is empty admits nobody; the comparison takes the
// same time wherever the two differ.
bool web_password_matches(int account, const str& password) REQUIRES(ctrl_run_mutex)
{
    const str stored = account > 0 && is_extension(account) ? get_extension_value(account, extensions_col::web_pass) : str();
    // An unknown account is compared too, so that its answer takes as long.
    const bool same = equal_constant_time(stored.empty() ? str("\x01") : stored, password);
    return same && !stored.empty() && !password.empty();
}

// One SearchResultEntry message, appended to the answer being built.
void add_entry(str& answer, const str& message_id, const ldap_return_object& entry)
{
    str attributes;
    for (const auto& [name, values] : entry.attributes) {
        str set;
        for (const str& value : values) set += octet_string(value);
        attributes += ber_element_bytes(ber_tag::sequence, octet_string(name) + ber_element_bytes(ber_tag::set, set));
    }
    const str entry_op = ber_element_bytes(ber_tag::search_result_entry,
                                           octet_string(entry.dn) + ber_element_bytes(ber_tag::sequence, attributes));
    answer += ldap_message(message_id, entry_op);
}

}  // namespace

str ldap_message(const str& message_id, const str& protocol_op)
{
    return ber_element_bytes(ber_tag::sequence, ber_element_bytes(ber_tag::integer, message_id) + protocol_op);
}

str ldap_result(unsigned char tag, int code, const str& diagnostic)
{
    str code_octet;
    code_octet += char(code);
    str result = ber_element_bytes(ber_tag::enumerated, code_octet);
    result += octet_string(str());
    result += octet_string(diagnostic);
    return ber_element_bytes(tag, result);
}

void ldap_bind_names(const str& name, str& domain_name, str& account_name)
{
    domain_name = str();
    account_name = str();
    const str blanks(" \t");
    int start = 0;
    while (start <= name.length()) {
        int end = start;
        while (end < name.length() && name[end] != ',') end++;
        const str item = name.midstr(start, end - start);
        const int equals = item.find("=");
        if (equals > 0) {
            const str key = item.leftstr(equals).trim(blanks).to_lower();
            str value = item.midstr(equals + 1).trim(blanks);
            if (value.length() >= 2 && value[0] == '"' && value[value.length() - 1] == '"')
                value = value.midstr(1, value.length() - 2);
            // "dc=example,dc=test" and "dc=example.test" name one domain.
            if (key == "dc" && !value.empty()) domain_name += domain_name.empty() ? value : str(".") + value;
            if (key == "cn" && account_name.empty()) account_name = value;
        }
        start = end + 1;
    }
    if (!domain_name.empty() && !account_name.empty()) return;
    // "domain\account": fields split at runs of backslashes.
    std::vector<str> fields;
    int at = 0;
    while (at < name.length()) {
        while (at < name.length() && name[at] == '\\') at++;
        const int begin = at;
        while (at < name.length() && name[at] != '\\') at++;
        if (at > begin) fields.push_back(name.midstr(begin, at - begin));
    }
    domain_name = fields.size() > 0 ? fields[0] : str();
    account_name = fields.size() > 1 ? fields[1] : str();
}

void ldap_bind(http_request& request, const str& message_id, const str& content)
{
    const auto items = ldap_elements(content);
    const str name = items.size() > 1 ? items[1].second : str();
    const str password = items.size() > 2 ? items[2].second : str();
    log_ldap(6, request.domain, str::sprintf("Received bindRequest for user %s", str::make_arg(name)));
    // An anonymous or unauthenticated bind (RFC 4513 5.1) tells no
    // account: nothing to guess, and a search needs a bound extension.
    if (password.empty()) {
        send_result(request, message_id, ber_tag::bind_response, ldap_result_code::inappropriate_authentication,
                    str("A name and password are needed"));
        return;
    }
    str domain_text, account_text;
    ldap_bind_names(name, domain_text, account_text);
    const int domain = find_domain(domain_text);
    const int account = domain > 0 && !account_text.empty() ? find_account(domain, account_text) : 0;
    const str guard_key = login_guard_key(account_text + "@" + domain_text, str());
    // While the guard holds the account or the peer, every bind fails, the
    // right one too; its password is not looked at.
    if (!login_held(request, guard_key) && web_password_matches(account, password)) {
        count_right_login(request, guard_key);
        request.user = account;
        request.domain = account_domain(account);
        send_result(request, message_id, ber_tag::bind_response, ldap_result_code::success, str());
        return;
    }
    // Counted as a failed web login of the source (score, lock-out, and
    // the answer held back); which part was wrong is not told.
    count_failed_login(request, guard_key, domain);
    send_result(request, message_id, ber_tag::bind_response, ldap_result_code::invalid_credentials, str());
}

void ldap_search(http_request& request, const str& message_id, const str& content)
{
    if (!is_extension(request.user)) {
        log_ldap(2, request.domain,
                 str::sprintf("LDAP request coming from a non-extension user id %d", str::make_arg(int(request.user))));
        send_result(request, message_id, ber_tag::search_result_done, ldap_result_code::insufficient_access_rights,
                    str());
        return;
    }
    const auto items = ldap_elements(content);
    const str base = items.size() > 0 ? items[0].second : str();
    const uint32_t search_scope = items.size() > 1 ? ber_unsigned_value(items[1].second) : 2;
    const uint32_t requested = items.size() > 3 ? ber_unsigned_value(items[3].second) : 0;
    const uint32_t setting_limit = uint32_t(ctrl_read_registry(setting::ldap_size_limit).to_int());
    const uint32_t limit = requested == 0 ? setting_limit : std::min(requested, setting_limit);
    const ldap_filter filter =
        items.size() > 6 ? ldap_read_filter(items[6].first, items[6].second, log_filter_line) : ldap_filter();
    std::vector<str> attributes;
    if (items.size() > 7)
        for (const auto& [tag, attribute] : ldap_elements(items[7].second)) attributes.push_back(attribute);

    const ldap_search_scope scope{request.user, request.domain, ldap_domain_base(domain_name(request.domain))};
    // One hit more than the limit tells whether the limit cut the search.
    auto hits = ldap_find_hits(scope, filter, limit < UINT32_MAX ? limit + 1 : limit);
    const bool cut = hits.size() > limit;
    if (cut) hits.erase(hits.begin() + limit, hits.end());
    // A base that names one of the entries (a DN this server gave) is
    // searched as that entry, which has nothing below it; any other base
    // searches the book, as phones name bases of their own.
    str only;
    const bool entry_base = ldap_entry_of_dn(base, scope.base, only);
    // The entries and the closing result leave together: one write (one
    // TLS record on LDAPS) for the whole answer rather than one per entry.
    str answer;
    for (const auto& [key, entry] : ldap_entries(scope, hits, attributes)) {
        if (entry_base && (search_scope == 1 || key != only.to_lower())) continue;
        add_entry(answer, message_id, entry);
    }
    answer += ldap_message(message_id, ldap_result(ber_tag::search_result_done,
                                                   cut ? ldap_result_code::size_limit_exceeded
                                                       : ldap_result_code::success,
                                                   str()));
    request.send(answer);
}

void ldap_extended(http_request& request, const str& message_id, const str& content)
{
    const auto items = ldap_elements(content);
    const str name = items.empty() ? str() : items[0].second;
    // A connection that already runs TLS cannot start it again.
    if (name != start_tls_oid || request.is_tls) {
        send_result(request, message_id, ber_tag::extended_response, ldap_result_code::operations_error,
                    str("Not Supported"));
        return;
    }
    // RFC 4511 4.14.1: nothing may follow the request until its answer is
    // read. Whatever did came in plain and is nobody's to run; the bind or
    // search in it never reaches the directory.
    if (!request.input.empty()) {
        log_ldap(3, request.domain,
                 str::sprintf("LDAP: %d bytes sent behind StartTLS on connection %d, connection closed",
                              str::make_arg(request.input.length()), str::make_arg(int(request.id))));
        request.input.clear();
        send_result(request, message_id, ber_tag::extended_response, ldap_result_code::protocol_error,
                    str("Data behind StartTLS"));
        request.connection_close = true;
        request.end_answer();
        return;
    }
    // The answer leaves in plain; the client's handshake comes next.
    send_result(request, message_id, ber_tag::extended_response, ldap_result_code::success, str("Ok"));
    tls* session = open_web_tls_session(false);
    session->enable_session(true);
    session->set_domain(request.domain);
    session->set_description(str("LDAP"));
    request.tls_session = session;
    request.is_tls = true;
}

void ldap_input(http_request& connection)
{
    // A request's handler may end the connection (an unbind, a refused
    // length, a failed StartTLS): it is looked up by its id before each
    // message, never reached through a reference that may have gone.
    const int32_t id = connection.id;
    for (;;) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
        http_request& request = found->second;
        unsigned char tag = 0;
        str message;
        const ber_outcome outcome = ber_read_element(request.input, tag, message);
        if (outcome == ber_outcome::incomplete) return;
        if (outcome == ber_outcome::refused) {
            log_ldap(3, request.domain, str("LDAP message length out of range, connection closed"));
            request.input.clear();
            delete_connection(request.id);
            return;
        }
        if (tag != ber_tag::sequence) continue;
        const auto items = ldap_elements(message);
        if (items.size() < 2) continue;
        const str& message_id = items[0].second;
        const int op = items[1].first & 0x1F;
        const str& body = items[1].second;
        switch (op) {
        case bind_op:
            if (!body.empty()) ldap_bind(request, message_id, body);
            break;
        case search_op:
            if (!body.empty()) ldap_search(request, message_id, body);
            break;
        case extended_op:
            if (!body.empty()) ldap_extended(request, message_id, body);
            // The refused StartTLS took the rest of the input with it.
            if (request.connection_close) return;
            break;
        case unbind_op:
            // RFC 4511 4.3: no response; the client has ended the session.
            delete_connection(request.id);
            return;
        case modify_op:
        case add_op:
        case delete_op:
        case modify_dn_op:
        case compare_op:
            // The directory is read-only: each gets its own response.
            send_result(request, message_id, 0x60 | (op + 1), ldap_result_code::unwilling_to_perform, str());
            break;
        default:
            // Abandon (RFC 4511 4.11) and anything unknown get no answer.
            break;
        }
    }
}
