// Entry search, MAC binding and the rendered file with its saved copies.
#include "web/provisioning/pnp_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "admin/backup/tar_file.h"
#include "core/string/batched_writes.h"
#include "core/pattern/regex.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "prov/pnp_description.h"
#include "prov/pnp_paths.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "server/private_file.h"
#include "web/templates/web_file_store.h"

namespace {

constexpr int max_saved_size = 0x40000;
constexpr int max_history_size = 0x4000;
constexpr int logged_content_size = 2048;

void prov_log(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::PROV, level, domain, text);
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int extension_account(int row) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> accounts = users.select(users_col::id, str(row, 1), users_col::type, str("extensions"));
    return accounts.empty() ? 0 : *accounts.begin();
}

// The change counts of the columns a waiting order is read from: which
// extensions wait, their accounts with domain and name.
struct waiting_stamp {
    uint64_t marks = 0;
    uint64_t accounts[4] = {};
    uint64_t names[2] = {};
    bool operator==(const waiting_stamp&) const = default;
};

waiting_stamp stamp_now() REQUIRES(ctrl_run_mutex)
{
    return {extensions.changes(extensions_col::mac),
            {users.changes(users_col::id), users.changes(users_col::type), users.changes(users_col::alias),
             users.changes(users_col::domain)},
            {user_alias.changes(user_alias_col::name), user_alias.changes(user_alias_col::domain)}};
}

// The accounts of a domain waiting with one mark, in account-name order,
// kept while the tables they come from stay as they were: a thousand phones
// asking at once would otherwise sort every waiting account by name once per
// phone.
struct waiting_order {
    waiting_stamp stamp;
    bool built = false;
    std::vector<int> accounts;
};

std::map<std::pair<int, char>, waiting_order>& waiting_orders() REQUIRES(ctrl_run_mutex)
{
    static auto* orders = new std::map<std::pair<int, char>, waiting_order>;
    return *orders;
}

// Accounts of the domain whose extension waits with exactly that mark, in
// account-name order.
const std::vector<int>& waiting_accounts(int domain, char mark) REQUIRES(ctrl_run_mutex)
{
    waiting_order& order = waiting_orders()[{domain, mark}];
    if (order.built && order.stamp == stamp_now()) return order.accounts;
    std::vector<std::pair<str, int>> named;
    for (int row : extensions.select(extensions_col::mac, str(mark, 1))) {
        const int account = extension_account(row);
        if (account > 0 && account_domain(account) == domain) named.emplace_back(account_name(account), account);
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    order.accounts.clear();
    for (const auto& entry : named) order.accounts.push_back(entry.second);
    // Taken after the look: account_domain may fill in a missing domain.
    order.stamp = stamp_now();
    order.built = true;
    return order.accounts;
}

// The phone that first asked for an extension waiting with "?": until the
// claim lapses, no other MAC is given that extension.
struct pnp_claim {
    str mac;
    rtimestamp until;
};

std::map<int, pnp_claim>& pnp_claims() REQUIRES(ctrl_run_mutex)
{
    static auto* claims = new std::map<int, pnp_claim>;
    return *claims;
}

void bind_permanently(int account, const str& mac, char mark) REQUIRES(ctrl_run_mutex)
{
    prov_log(3, account_domain(account),
             str::sprintf("TFTP: Bound (permanent) %s to %s", str::make_arg(mac),
                          str::make_arg(account_address(account))));
    add_extlog(account, account_requester{}, str::sprintf("Extension bound to %s", str::make_arg(mac)));
    const waiting_stamp before = stamp_now();
    set_extension_value(account, extensions_col::mac, mac);
    // The one change of the binding itself takes the account out of the
    // order of its mark and leaves every other order as it was; any other
    // change leaves the orders to be read afresh.
    waiting_stamp expected = before;
    expected.marks++;
    if (!(stamp_now() == expected)) return;
    const int domain = account_domain(account);
    for (auto& [key, order] : waiting_orders()) {
        if (!order.built || !(order.stamp == before)) continue;
        if (key == std::make_pair(domain, mark))
            order.accounts.erase(std::remove(order.accounts.begin(), order.accounts.end(), account),
                                 order.accounts.end());
        order.stamp = expected;
    }
}

// Seconds until the window's end, rounded; negative once it has passed.
bool window_open(const str& stamp, const rtimestamp& now)
{
    if (stamp.empty()) return false;
    const rtimestamp until(stamp);
    if (until.empty()) return false;
    return rtimestamp::ticks2s(until.ns_since(now)) >= 0;
}

// The values that must not reach a log in the clear: the credentials of
// every account the file is made for (a phone with several lines carries
// each line's SIP password, web password and PIN) and the domain's
// provisioning password and PIN.
str masked(const str& content, const std::vector<int>& accounts, int domain) REQUIRES(ctrl_run_mutex)
{
    std::vector<str> secrets;
    for (const int account : accounts) {
        if (account <= 0) continue;
        for (const extensions_col column : {extensions_col::password, extensions_col::web_pass, extensions_col::mb_pin,
                                            extensions_col::lync_password, extensions_col::actsync_password})
            secrets.push_back(get_extension_value(account, column));
    }
    if (domain > 0 && domains.exists(domain))
        for (domains_col column : {domains_col::prov_pass, domains_col::prov_pin})
            secrets.push_back(domains.get(domain, column));
    // The longest first: a short PIN inside a longer password must not
    // leave the rest of that password in the clear.
    std::sort(secrets.begin(), secrets.end(), [](const str& a, const str& b) { return a.length() > b.length(); });
    str result = content;
    for (const str& secret : secrets) {
        if (secret.length() < 1) continue;
        str replaced;
        str rest = result;
        for (int at = rest.find(secret); at >= 0; at = rest.find(secret)) {
            replaced += rest.leftstr(at) + "***";
            rest = rest.midstr(at + secret.length());
        }
        result = replaced + rest;
    }
    return result;
}

// Appends a line to a private file (created 0600); false when it could not.
bool append_private(const std::filesystem::path& path, const str& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.peek_bytes(), size_t(line.length())) == line.length();
    ::close(fd);
    return written;
}

std::filesystem::path path_of(const str& text)
{
    return std::filesystem::path(std::string(reinterpret_cast<const char*>(text.peek_bytes()), size_t(text.length())));
}

void save_copy(int account, const str& entry_name, const str& content, const pnp_vars& variables)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const str domain_folder = domain_name(domain);
    const str account_folder = account_name(account);
    // Names from outside choose nothing outside the account's folder.
    const auto requested = variables.find(str("filename"));
    str file = requested == variables.end() ? str() : requested->second;
    if (!is_safe_file_name(file) || file.find("/") >= 0 || file.find("\\") >= 0) file = entry_name;
    if (!is_safe_file_name(domain_folder) || !is_safe_file_name(account_folder) || !is_safe_file_name(file) ||
        domain_folder.find("/") >= 0 || account_folder.find("/") >= 0 || file.find("/") >= 0)
        return;
    const str folder = str("generated/") + domain_folder + "/" + account_folder;
    // Inside a batch the copy and its history line land with the rows, and
    // whoever opened the batch holds the answer until they are durable.
    if (row_write_batch::active()) hand_off_private_write(content, folder + "/" + file);
    // The copy is the server's record of what the phone was given; the
    // phone's answer does not depend on it, and a failure is logged by the
    // file helper.
    else static_cast<void>(write_private_file(content, folder + "/" + file));
    const std::filesystem::path history = path_of(folder + "/history.txt");
    std::error_code error;
    const auto size = std::filesystem::file_size(history, error);
    if (!error && size >= max_history_size) return;
    const time_date_struct t =
        get_localtime3(int64_t(atimestamp::now().get_time()), ctrl_read_registry(setting::timezone));
    const auto address = variables.find(str("ip"));
    const str line = str::sprintf(
        "%d-%02d-%02d %02d:%02d:%02d: %s %s %s\r\n", str::make_arg(t.year), str::make_arg(t.month),
        str::make_arg(t.day), str::make_arg(t.hour), str::make_arg(t.minute), str::make_arg(t.second),
        str::make_arg(address == variables.end() ? str() : ip_to_text(address->second, true)),
        str::make_arg(entry_name), str::make_arg(requested == variables.end() ? str() : requested->second));
    if (row_write_batch::active()) hand_off_private_append(line, folder + "/history.txt");
    else append_private(history, line);
}

// The template of an entry. A TFTP entry's template ("yealink_common_tftp.cfg"
// of "yealink_common.cfg") ships as the same file as the web entry's: a copy
// of the web template that an administrator or user stored counts for the
// TFTP entry too, unless the TFTP template has a copy of its own at the same
// or a closer level (the user's, the domain's, the system's).
str template_name(const str& entry_name, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const int dot = entry_name.rfind(".");
    const str stem = dot >= 0 ? entry_name.leftstr(dot) : entry_name;
    const str twin_suffix("_tftp");
    if (stem.length() <= twin_suffix.length() || stem.rightstr(twin_suffix.length()) != twin_suffix)
        return entry_name;
    const str base = stem.leftstr(stem.length() - twin_suffix.length()) + (dot >= 0 ? entry_name.midstr(dot) : str());
    auto copy_at = [&](const str& name, int level) REQUIRES(ctrl_run_mutex) {
        if (level == 0)
            return domain != 0 && account != 0 &&
                   webpages.find(webpages_col::name, name, webpages_col::user, str(account, 1)) != 0;
        if (level == 1)
            return domain != 0 &&
                   webpages.find(webpages_col::name, name, webpages_col::domain, str(domain, 1), webpages_col::user, str()) != 0;
        return webpages.find(webpages_col::name, name, webpages_col::domain, str()) != 0;
    };
    for (int level = 0; level < 3; level++) {
        if (copy_at(entry_name, level)) return entry_name;
        if (copy_at(base, level)) return base;
    }
    return entry_name;
}

}  // namespace

str normalize_mac(const str& text)
{
    str mac;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '-' || c == ':') continue;
        if (!hex_digit(c)) return str();
        mac += (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
        if (mac.length() == 12) return mac;
    }
    return str();
}

str find_pnp_entry(const str& name, const str& protocol, const str& user_agent, bool& needs_auth, str& mac,
                   str& match)
{
    for (const auto& [entry_name, entry] : pnp_entries) {
        for (const auto& [pattern, position] : entry.patterns) {
            str collected;
            if (!match_pnp_pattern(name, pattern, collected)) continue;
            if (!entry.user_agent.empty() &&
                regex_search(user_agent.to_lower(), entry.user_agent.to_lower(), true).empty())
                continue;
            needs_auth = !entry.anonymous;
            match = collected;
            const bool allowed = protocol == "tftp" ? entry.tftp : protocol == "http" ? entry.http : entry.https;
            if (!allowed) return str();
            mac.clear();
            if (entry.uamac < 0) mac = normalize_mac(user_agent.rightstr(-entry.uamac));
            else if (entry.uamac > 0) mac = normalize_mac(user_agent.midstr(entry.uamac));
            if (mac.empty() && position >= 0) mac = normalize_mac(name.midstr(position));
            return entry_name;
        }
    }
    return str();
}

std::vector<int> bind_mac(int domain, const str& mac, const str& phone_address, bool authenticated)
{
    if (mac.empty()) return {};
    const std::set<int> rows = macs.select(macs_col::adr, mac);
    if (!rows.empty()) {
        const rtimestamp now = rtimestamp::now();
        rtimestamp renewed = now;
        renewed += rtimestamp::s2ticks(pnp_window_seconds);
        std::vector<int> accounts;
        for (int row : rows) {
            const int account = macs.get(row, macs_col::user).to_int();
            if (account == 0 || std::find(accounts.begin(), accounts.end(), account) != accounts.end()) continue;
            const str open = get_extension_value(account, extensions_col::pnp_open);
            if (!authenticated && !window_open(open, now)) continue;
            // Polling must not keep the credentials on offer: the window
            // only ever moves closer.
            if (window_open(open, now) && renewed < rtimestamp(open))
                set_extension_value(account, extensions_col::pnp_open, renewed.get_string());
            allow_prov_address(ip_port(phone_address, 0));
            accounts.push_back(account);
        }
        std::stable_sort(accounts.begin(), accounts.end(),
                         [](int a, int b) REQUIRES(ctrl_run_mutex) { return account_name(a) < account_name(b); });
        return accounts;
    }
    // Copied: each binding takes its account out of the kept order.
    const std::vector<int> all = waiting_accounts(domain, '$');
    if (!all.empty()) {
        for (int account : all) bind_permanently(account, mac, '$');
        return all;
    }
    const std::vector<int>& first = waiting_accounts(domain, '*');
    if (!first.empty()) {
        const int account = first.front();
        bind_permanently(account, mac, '*');
        return {account};
    }
    const rtimestamp now = pnp_claim_clock();
    for (int account : waiting_accounts(domain, '?')) {
        if (!account_registrations(account, str()).empty()) continue;
        pnp_claim& claim = pnp_claims()[account];
        const bool held = !claim.until.empty() && now < claim.until;
        if (held && claim.mac != mac) {
            // Another phone asked first: this one is no phone of this
            // extension's, whatever MAC it names.
            prov_log(4, domain,
                     str::sprintf("Plug and play: %s from %s asked while %s waits for %s, nothing given",
                                  str::make_arg(mac), str::make_arg(ip_to_text(phone_address, false)),
                                  str::make_arg(account_address(account)), str::make_arg(claim.mac)));
            continue;
        }
        if (!held) {
            claim.mac = mac;
            prov_log(3, domain,
                     str::sprintf("TFTP: Bound (temporarily) %s from %s to %s", str::make_arg(mac),
                                  str::make_arg(ip_to_text(phone_address, false)),
                                  str::make_arg(account_address(account))));
            add_extlog(account, account_requester{},
                       str::sprintf("Extension bound for a while to %s", str::make_arg(mac)));
        }
        // The phone keeps the extension while it keeps asking.
        claim.until = now;
        claim.until += rtimestamp::s2ticks(pnp_claim_seconds);
        return {account};
    }
    return {};
}

rtimestamp (*pnp_claim_clock)() = [] { return rtimestamp::now(); };

void forget_pnp_claims()
{
    pnp_claims().clear();
}

void allow_prov_address(const ip_port& address)
{
    if (bw_lookup(address, 0) != 0) return;
    const int mask = address.address.length() == 16 ? 128 : 32;
    const str text = ip_port_to_text(ip_port(address.address, 0));
    int row = accesslist.find(accesslist_col::adr, text, accesslist_col::mask, str(mask, 1));
    if (row <= 0) {
        row = accesslist.add(false);
        accesslist.set(row, accesslist_col::adr, text, false);
        accesslist.set(row, accesslist_col::mask, str(mask, 1), false);
    }
    bw_add_source(address, mask, true, 0);
    accesslist.set(row, accesslist_col::expires, atimestamp::now().get_string(), false);
    accesslist.set(row, accesslist_col::comment, str("prov"), false);
    accesslist.set(row, accesslist_col::type, str("true"), true);
}

str render_pnp_file(const std::vector<int>& accounts, const str& entry_name, pnp_vars& variables)
{
    const auto found = pnp_entries.find(entry_name);
    if (found == pnp_entries.end()) return str();
    const pnp_entry entry = found->second;
    const int account = accounts.empty() ? 0 : accounts.front();
    const int domain = account > 0 ? account_domain(account) : 0;
    if (account > 0)
        prov_log(8, domain,
                 str::sprintf("PnP: Using the credentials of %s@%s for file %s", str::make_arg(account_name(account)),
                              str::make_arg(domain_name(domain)), str::make_arg(entry_name)));
    str content;
    if (entry.log) {
        content = variables[str("body")];
    } else if (entry.encoding == "tar") {
        content = pnp_tar_body(domain, account, entry_name, entry, variables);
    } else {
        variables[str("content-type")] = entry.encoding == "xml" ? str("text/xml") : str("text/plain");
        str stamp;
        const str text = get_web_file(template_name(entry_name, domain, account), stamp, domain, account);
        content = render_pnp_template(text, entry_name, entry.encoding, accounts, variables, 1);
    }
    if (ctrl_read_registry(setting::tftp_log) == "true") {
        if (content.length() >= max_saved_size) {
            prov_log(5, domain,
                     str::sprintf("Did not write file %s because size %d is too big:", str::make_arg(entry_name),
                                  str::make_arg(content.length())));
        } else if (account == 0) {
            prov_log(7, domain, str::sprintf("File %s was rendered without a user", str::make_arg(entry_name)));
        } else {
            for (int each : accounts) save_copy(each, entry_name, content, variables);
        }
    } else if (log_wanted_with_domain(log_category::PROV, 8, domain)) {
        const str shown = masked(content, accounts, domain);
        const bool cut = content.length() >= logged_content_size;
        prov_log(8, domain,
                 (cut ? str("Generated PnP file (first 2K):\r\n") : str("Generated PnP file:\r\n")) +
                     (cut ? shown.leftstr(logged_content_size) : shown));
    }
    return content;
}

str pnp_tar_body(int domain, int account, const str& entry_name, const pnp_entry& entry, pnp_vars& variables)
{
    const str domain_text = str(domain, 1);
    const str owners[][2] = {{domain_text, str(account, 1)}, {domain_text, str()}, {str(), str()}};
    int image = 0;
    for (const auto& owner : owners) {
        const std::set<int> rows = images.select(images_col::category, entry.category, images_col::resolution, entry.resolution,
                                                 images_col::domain, owner[0]);
        for (int row : rows) {
            if (images.get(row, images_col::user) == owner[1]) {
                image = row;
                break;
            }
        }
        if (image != 0) break;
    }
    if (image == 0) return str();
    variables[str("content-type")] = str("application/tar");
    tar_file archive;
    archive.clear_time();
    if (!archive.add_file(entry_name, images.get(image, images_col::content))) return str();
    std::list<str> blocks;
    if (!archive.finish(blocks)) return str();
    str body;
    for (const str& block : blocks) body += block;
    return body;
}
