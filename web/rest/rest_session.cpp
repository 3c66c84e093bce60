// The REST session and login.
#include "web/rest/rest_session.h"

#include <ctime>
#include <deque>
#include <map>

#include "core/json/json.h"
#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/cdr/segment_records.h"
#include "pbx/presence/account_mails.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/failover_state.h"
#include "runtime/settings/settings.h"
#include "server/random_credentials.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"

int64_t (*rest_session_clock)() = [] { return int64_t(::time(nullptr)); };

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// A challenge hash may be up to this old; one dated further ahead than the
// allowance is refused, as a clock cannot be that far off.
constexpr int64_t challenge_lifetime_seconds = 7200;
constexpr int64_t challenge_future_allowance_seconds = 300;
// Challenges accepted within their lifetime, so that none is taken twice.
// Only successful logins add to it; at the bound the oldest goes.
constexpr size_t max_used_challenges = 4096;
// A temporary password lives this long, whatever setting 106 says.
constexpr int64_t temporary_password_seconds = 3600;
// One reset per account and per sending address within this time.
constexpr int64_t reset_interval_seconds = 60;
constexpr size_t max_reset_senders = 4096;

struct used_challenge {
    str key;
    // When the challenge's own time runs out; until then it is refused.
    int64_t expiry = 0;
};
std::deque<used_challenge>& used_challenges = *new std::deque<used_challenge>;
std::map<str, int64_t>& recent_resets = *new std::map<str, int64_t>;

bool challenge_used(const str& key, int64_t now)
{
    // Entries come roughly in order of their expiry; one kept a little
    // longer than needed only refuses what is refused anyway.
    while (!used_challenges.empty() && used_challenges.front().expiry <= now) used_challenges.pop_front();
    for (const used_challenge& used : used_challenges)
        if (used.key == key) return true;
    return false;
}

void remember_challenge(const str& key, int64_t stamp)
{
    if (used_challenges.size() >= max_used_challenges) used_challenges.pop_front();
    used_challenges.push_back({key, stamp + challenge_lifetime_seconds});
}

// The stored form of a temporary password: the SHA-256 of the MD5 that a
// login posts, so the row alone does not let anybody log in.
str temporary_digest(const str& posted_md5)
{
    return hex_encode(sha256_binary(posted_md5), false);
}

bool hash_equals(const str& expected, const str& given)
{
    return !expected.empty() && equal_constant_time(expected, given);
}

void split_login_name(const str& name, const str& default_domain, str& user, str& domain)
{
    const int at = name.find("@");
    user = (at < 0 ? name : name.leftstr(at)).trim(blanks()).to_lower();
    domain = (at < 0 ? str() : name.midstr(at + 1)).trim(blanks()).to_lower();
    if (domain.empty()) domain = default_domain;
}

// The lowest row of "admins" with that name and domain text.
int lowest_admin_row(const str& name, const str& domain_text) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> rows = admins.select(admins_col::name, name, admins_col::domain, domain_text);
    return rows.empty() ? 0 : *rows.begin();
}

bool admin_hash_matches(int row, const str& hash) REQUIRES(ctrl_run_mutex)
{
    if (row == 0) return false;
    const str password = admins.get(row, admins_col::password);
    return !password.empty() && hash_equals(md5_hex(password), hash);
}

str peer_text(const http_request& connection)
{
    return ip_to_text(connection.conn.get_peer().address, true);
}

str session_summary(http_request& connection, const str& host) REQUIRES(ctrl_run_mutex)
{
    session& bound = get_session(connection.session_id);
    if (bound.variable("lang").empty())
        bound.variables[str("lang")] = get_domain_web_language(find_domain(host));
    const char* type = session::is_admin(bound.type) ? "admin" : bound.type == session::domain_admin ? "domain" : "user";
    const auto word = [](bool on) { return str(on ? "true" : "false"); };
    return str::sprintf(
        "{\"lang\":%j,\"type\":%j,\"superadmin\":%s,\"password_policy\":%j,\"allow_empty_passwords\":%j,"
        "\"code_rec\":%j,\"edit\":%s,\"cuser\":%j,\"cdomain\":%j,\"luser\":%j,\"ldomain\":%j,\"country\":%j,"
        "\"os\":%j,\"recording\":%s,\"hosted\":%s,\"standby\":%s}",
        str::make_arg(bound.variable("lang")), str::make_arg(str(type)),
        str::make_arg(word(bound.type == session::super_admin)),
        str::make_arg(ctrl_read_registry(setting::password_policy)),
        str::make_arg(ctrl_read_registry(setting::allow_empty_passwords)),
        str::make_arg(domains.get(connection.domain, domains_col::code_rec)),
        str::make_arg(word(bound.variable("editmode") == "true")), str::make_arg(account_name(connection.user)),
        str::make_arg(domain_name(connection.domain)),
        str::make_arg(account_name(bound.variable("login_id").to_int())),
        str::make_arg(domain_name(bound.variable("login_domain").to_int())),
        str::make_arg(domains.get(connection.domain, domains_col::country_code)), str::make_arg(str("MacOS")),
        str::make_arg(str("true")), str::make_arg(str("true")), str::make_arg(word(failover_enabled())));
}

void log_out(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    if (!connection.session_id.empty()) http_sessions.erase(connection.session_id);
    connection.set_session(str());
}

bool choose_account(http_request& connection, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (connection.session_id.empty() || !session_exists(connection.session_id)) return false;
    session& bound = get_session(connection.session_id);
    if (!bound.requester().can_admin_domain(connection.domain)) return false;
    if (value.empty()) {
        bound.variables[str("id")] = str();
        connection.user = 0;
        return true;
    }
    const int account = find_account(connection.domain, value);
    if (account == 0) return false;
    bound.variables[str("id")] = str(account, 1);
    connection.user = account;
    return true;
}

bool choose_domain(http_request& connection, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (connection.session_id.empty() || !session_exists(connection.session_id)) return false;
    session& bound = get_session(connection.session_id);
    if (!session::is_admin(bound.type)) return false;
    if (value.empty()) {
        bound.variables[str("domain")] = str();
        bound.variables[str("id")] = str();
        connection.domain = 0;
        connection.user = 0;
        return true;
    }
    const int domain = find_domain(value);
    if (domain == 0 || !domains.exists(domain) || str(domain, 1) == bound.variable("domain")) return false;
    if (domains.get(domain, domains_col::visible) == "false" && bound.type != session::super_admin) return false;
    bound.variables[str("domain")] = str(domain, 1);
    bound.variables[str("id")] = str();
    connection.domain = domain;
    connection.user = 0;
    return true;
}

str run_command(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const json body(call.body);
    const str name = body.member_string(str("name"));
    const str value = body.member_string(str("value"));
    if (name == "auth") {
        const str first = value.trim(str(" "));
        std::vector<str> fields;
        for (int i = 0; i < 5; i++) fields.push_back(first.field(i, ' '));
        const bool challenge = fields[2] == "true";
        if (challenge)
            for (int i : {0, 1, 3, 4}) fields[i] = form_to_lines(fields[i]);
        const bool ok = rest_login(connection, fields[0], fields[1], call.host, challenge,
                                   challenge ? fields[3] : str(), challenge ? fields[4] : str());
        return str::sprintf("%j", str::make_arg(ok ? connection.session_id : str()));
    }
    if (name == "reset") {
        // The answer is the same whether or not the account exists, so the
        // door tells nobody which names are taken.
        send_temporary_password(connection, value, call.host);
        return str("true");
    }
    if (name == "delete") {
        log_out(connection);
        return str("{}");
    }
    if (name == "id") return str(choose_account(connection, value) ? "true" : "false");
    if (name == "domain") return str(choose_domain(connection, value) ? "true" : "false");
    if (name == "lang") {
        if (connection.session_id.empty() || !session_exists(connection.session_id)) return str("false");
        get_session(connection.session_id).variables[str("lang")] = value;
        return str("true");
    }
    return str("false");
}

}  // namespace

void clear_rest_login_memory()
{
    used_challenges.clear();
    recent_resets.clear();
}

bool rest_login(http_request& connection, const str& name, const str& hash, const str& default_domain,
                bool challenge, const str& nonce, const str& time)
{
    session started;
    bool found = false;
    const int64_t now = rest_session_clock();
    const str guard_key = login_guard_key(name, default_domain);
    // While the guard holds the name's account or the peer, no secret is
    // looked at: right or wrong, the answer is the failure's.
    if (login_held(connection, guard_key)) {
        count_failed_login(connection, guard_key, find_domain(default_domain));
        return false;
    }
    if (is_master_login(name, hash)) {
        started.type = session::super_admin;
        found = true;
    }
    if (!found) {
        const int row = lowest_admin_row(name, str());
        if (admin_hash_matches(row, hash)) {
            started.type = session::system_admin;
            started.admin = row;
            found = true;
        }
    }
    str user, domain_text;
    split_login_name(name, default_domain, user, domain_text);
    const int domain = find_domain(domain_text);
    if (!found && domain != 0) {
        const int row = lowest_admin_row(user, str(domain, 1));
        if (admin_hash_matches(row, hash)) {
            started.type = session::domain_admin;
            started.password_row = row;
            started.variables[str("domain")] = str(domain, 1);
            started.variables[str("login_domain")] = str(domain, 1);
            started.variables[str("login_name")] =
                str::sprintf("[%s@%s]", str::make_arg(admins.get(row, admins_col::name)), str::make_arg(domain_name(domain)));
            found = true;
        }
    }
    const int account = found || domain == 0 ? 0 : find_account(domain, user);
    if (!found && account != 0 && is_extension(account)) {
        const str web_pass = get_extension_value(account, extensions_col::web_pass);
        bool ok = false;
        if (challenge) {
            // Nonces are the client's: two accounts may pick the same one.
            const str key = str(account, 1) + str(" ") + nonce + str(" ") + time;
            const int64_t stamp = time.to_int();
            const bool fresh = stamp > 0 && now < stamp + challenge_lifetime_seconds &&
                               stamp <= now + challenge_future_allowance_seconds;
            ok = !web_pass.empty() && !nonce.empty() && fresh &&
                 hash_equals(md5_hex(name + web_pass + nonce + time), hash) && !challenge_used(key, now);
            if (ok) remember_challenge(key, stamp);
        } else {
            ok = !web_pass.empty() && hash_equals(md5_hex(web_pass), hash);
            if (!ok) {
                const str recover = get_extension_value(account, extensions_col::web_recover);
                const str digest = recover.field(0, ' ');
                const str expiry = recover.field(1, ' ');
                if (recover != "true" && !digest.empty() && hash_equals(digest, temporary_digest(hash)) &&
                    now < int64_t(atimestamp(expiry).get_time())) {
                    log_web(4, domain, str::sprintf("User %s logged in with temporary password", str::make_arg(user)));
                    set_extension_value(account, extensions_col::web_recover, str("true"));
                    ok = true;
                }
            }
        }
        if (ok) {
            started.type = session::user;
            started.password_row = account;
            started.variables[str("id")] = str(account, 1);
            started.variables[str("login_id")] = str(account, 1);
            started.variables[str("domain")] = str(domain, 1);
            started.variables[str("login_domain")] = str(domain, 1);
            started.variables[str("login_name")] = account_address(account);
            update_lastcall(account);
            found = true;
        }
    }
    if (!found) {
        count_failed_login(connection, guard_key, domain);
        return false;
    }
    count_right_login(connection, guard_key);
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), 0, bw_transport::control, str());
    const str id = start_session(connection, started);
    connection.set_cookies.push_back(session_cookie_value(connection, id));
    return true;
}

bool send_temporary_password(http_request& connection, const str& login_name, const str& default_domain)
{
    if (ctrl_read_registry(setting::recovery_duration).to_int() <= 0) return false;
    const int64_t now = rest_session_clock();
    for (auto it = recent_resets.begin(); it != recent_resets.end();)
        it = it->second + reset_interval_seconds <= now ? recent_resets.erase(it) : std::next(it);
    const str sender = str("ip ") + peer_text(connection);
    if (recent_resets.count(sender) || recent_resets.size() >= max_reset_senders) return false;
    recent_resets[sender] = now;
    str user, domain_text;
    split_login_name(login_name, default_domain, user, domain_text);
    const int domain = find_domain(domain_text);
    const int account = domain == 0 ? 0 : find_account(domain, user);
    if (account == 0) return false;
    const str account_key = str("account ") + str(account, 1);
    if (recent_resets.count(account_key)) return false;
    recent_resets[account_key] = now;
    const str password = random_password();
    atimestamp expiry(static_cast<unsigned int>(now + temporary_password_seconds));
    if (!send_password_reset_email(account, password, int(temporary_password_seconds))) return false;
    set_extension_value(account, extensions_col::web_recover,
                        temporary_digest(md5_hex(password)) + str(" ") + expiry.get_string());
    return true;
}

void rest_system_session(http_request& connection, const rest_call& call)
{
    if (call.method == "GET") {
        // A visitor's session of the login page is nobody logged in.
        if (connection.session_id.empty() || !session_exists(connection.session_id) ||
            get_session(connection.session_id).type == session::not_logged_in) {
            rest_reply(connection, str::sprintf("{\"lang\":%j}",
                                                str::make_arg(get_domain_web_language(find_domain(call.host)))));
            return;
        }
        rest_reply(connection, session_summary(connection, call.host));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        rest_reply(connection, run_command(connection, call));
        return;
    }
    if (call.method == "DELETE") {
        log_out(connection);
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
