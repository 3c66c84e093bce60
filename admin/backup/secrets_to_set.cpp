// See secrets_to_set.h.
#include "admin/backup/secrets_to_set.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/passwords.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_call.h"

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

}  // namespace

str account_secrets_to_set(int account)
{
    if (account == 0) return str();
    if (is_conference(account)) return conference_room_waits_for_pin(account) ? str(room_closed) : str();
    return extension_closed(account);
}

std::vector<secret_to_set> secrets_to_set()
{
    std::vector<secret_to_set> rooms;
    std::vector<secret_to_set> others;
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
    rooms.insert(rooms.end(), others.begin(), others.end());
    return rooms;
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
