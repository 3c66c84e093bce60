// See secrets_to_set.h.
#include "admin/backup/secrets_to_set.h"

#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "core/xml/xml_tree.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/passwords.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"
#include "runtime/log/log.h"

namespace {

void add_part(str& text, const char* part)
{
    if (!text.empty()) text += "; ";
    text += part;
}

// The extension's closed parts: each of its passwords on its own, since
// one set opens its side and not the other.
str extension_closed(int account) REQUIRES(ctrl_run_mutex)
{
    const int row = extension_id(account);
    if (row == 0) return str();
    str closed;
    const auto waits = [row](extensions_col column) REQUIRES(ctrl_run_mutex) {
        return extensions.secret_left_out(row, column) && extensions.get(row, column).empty();
    };
    if (waits(extensions_col::password)) add_part(closed, "its phones cannot register until its SIP password is set");
    if (waits(extensions_col::web_pass)) add_part(closed, "it has no web sign-in until its web password is set");
    return closed;
}

const char* const room_closed = "refuses every caller until its PIN is set";

// Administrators and the own certificates keep no mark of what an archive
// left out: their secret is never optional, so one that is empty is one to
// set, whatever emptied it.
void add_administrators(std::vector<secret_to_set>& waiting) REQUIRES(ctrl_run_mutex)
{
    for (int row : admins.select()) {
        if (!admins.get(row, admins_col::password).empty()) continue;
        const str name = admins.get(row, admins_col::name);
        const int domain = admins.get(row, admins_col::domain).to_int();
        const str what = domain == 0 ? str("system administrator ") + name
                                     : str::sprintf("administrator %s of %s", str::make_arg(name),
                                                    str::make_arg(domains.get(domain, domains_col::name)));
        waiting.push_back({what, str("cannot sign in until a password is set"), domain});
    }
}

void add_certificates(std::vector<secret_to_set>& waiting) REQUIRES(ctrl_run_mutex)
{
    for (int row : certificates.select()) {
        if (certificates.get(row, certificates_col::type) != certificate_type::domain ||
            !certificates.get(row, certificates_col::private_).empty())
            continue;
        waiting.push_back({str("certificate ") + certificates.get(row, certificates_col::subject),
                           str("is not served, the built-in certificate answers for that name until the certificate "
                               "is imported again with its key"),
                           0});
    }
}

// A trunk's password left out by a restore and still not set: the trunk
// cannot register or authenticate with its provider until it is.
void add_trunks(std::vector<secret_to_set>& waiting) REQUIRES(ctrl_run_mutex)
{
    for (const str& noted : split_list(read_whole_file(str(left_out_notes_file), true), '\n')) {
        const str line = noted.trim(str(" \r"));
        if (line.word(0, str(" ")) != "trunks") continue;
        const int trunk = line.word(1, str(" ")).to_int();
        bool password = false;
        for (int w = 2; !line.word(w, str(" ")).empty(); w++)
            if (line.word(w, str(" ")) == "reg_pass") password = true;
        if (!password || trunk <= 0 || !trunks.exists(trunk) || !trunks.get(trunk, trunks_col::reg_pass).empty())
            continue;
        const int domain = trunks.get(trunk, trunks_col::domain).to_int();
        const str name = trunks.get(trunk, trunks_col::name);
        const str what = domain == 0 ? str("trunk ") + name
                                     : str::sprintf("trunk %s of %s", str::make_arg(name),
                                                    str::make_arg(domains.get(domain, domains_col::name)));
        waiting.push_back({what, str(trunk_closed), domain});
    }
}

}  // namespace

const char* const left_out_notes_file = "secrets_left_out.txt";
const char* const trunk_closed = "cannot register or authenticate with its provider until its password is set";

bool add_left_out_note(const str& line)
{
    if (write_whole_file(read_whole_file(str(left_out_notes_file), true) + line + "\n", str(left_out_notes_file)))
        return true;
    if (log_enabled(log_category::GENERAL, 1))
        log_add_message(log_category::GENERAL, 1, 0,
                        str::sprintf("Could not note in %s what stays closed: %s", str::make_arg(left_out_notes_file),
                                     str::make_arg(line)),
                        str());
    return false;
}

str left_out_note(const str& folder, const str& id, const str& row_file)
{
    const xml_tree root(row_file, true);
    if (root.get_name() != "row") return str();
    str rest = root.get_body();
    while (!rest.empty()) {
        const xml_tree element(xml_cut_element(rest).trim(whitespace_str), false);
        if (element.get_name() != table::left_out_secrets_column) continue;
        const str columns = element.get_value().trim(str(" "));
        return columns.empty() ? str() : folder + " " + id + " " + columns;
    }
    return str();
}

str account_secrets_to_set(int account)
{
    if (account == 0) return str();
    if (is_conference(account)) return conference_room_waits_for_pin(account) ? str(room_closed) : str();
    return extension_closed(account);
}

std::vector<secret_to_set> certificates_to_set()
{
    std::vector<secret_to_set> waiting;
    add_certificates(waiting);
    return waiting;
}

std::vector<secret_to_set> administrators_to_set()
{
    std::vector<secret_to_set> waiting;
    add_administrators(waiting);
    return waiting;
}

std::vector<secret_to_set> secrets_to_set()
{
    std::vector<secret_to_set> rooms;
    std::vector<secret_to_set> others;
    std::vector<secret_to_set> first;
    add_certificates(first);
    add_administrators(first);
    add_trunks(first);
    for (int account : users.select()) {
        if (is_conference(account)) {
            if (conference_room_waits_for_pin(account))
                rooms.push_back({str("room ") + account_address(account), str(room_closed), account_domain(account)});
            continue;
        }
        const str closed = extension_closed(account);
        if (!closed.empty())
            others.push_back({str("extension ") + account_address(account), closed, account_domain(account)});
    }
    for (int schedule : schedules.select()) {
        if (!booking_waits_for_pins(schedule)) continue;
        const int room = schedules.get(schedule, schedules_col::id).to_int();
        rooms.push_back({str::sprintf("booking %s of room %s", str::make_arg(schedules.get(schedule, schedules_col::name)),
                                      str::make_arg(account_address(room))),
                         str("refuses every caller until it is booked anew with its PINs"), account_domain(room)});
    }
    first.insert(first.end(), rooms.begin(), rooms.end());
    first.insert(first.end(), others.begin(), others.end());
    return first;
}

str secrets_to_set_text(const std::vector<secret_to_set>& waiting)
{
    str text;
    for (const secret_to_set& entry : waiting) {
        if (!text.empty()) text += "\n";
        text += entry.what + ": " + entry.closed;
    }
    return text;
}
