// Handling the messages a hotel system sends over its link.
#include "integrations/hotel/uhll_messages.h"

#include <initializer_list>
#include <map>
#include <vector>

#include "db/schema.h"
#include "integrations/hotel/uhll_frame.h"
#include "integrations/hotel/uhll_vocabulary.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"

namespace {

const str blanks(" \t\r\n");

// The fields of a body by number; a field that comes twice keeps its last
// data.
std::map<int, str> fields_of(const str& body)
{
    std::map<int, str> fields;
    str rest = body;
    while (!rest.empty()) {
        int number = 0;
        str data;
        uhll_next_field(rest, number, data);
        fields[number] = data;
    }
    return fields;
}

str text_field(const std::map<int, str>& fields, int number)
{
    const auto found = fields.find(number);
    return found == fields.end() ? str() : found->second.trim(blanks);
}

int value_field(const std::map<int, str>& fields, int number, const uhll_enumeration& kind)
{
    const auto found = fields.find(number);
    return found == fields.end() ? 0 : kind.from_number(uhll_read_number(found->second));
}

// The station's account, one that lives in the link's domain: a number the
// system administrator gave there to another domain's account names none,
// so the hotel system never reaches another tenant's rooms. A station naming
// none is logged, and the handler changes nothing (no change-log rows for
// account 0).
int station_account(int domain, const str& station, const char* message) REQUIRES(ctrl_run_mutex)
{
    const int account = find_own_account(domain, station);
    if (account == 0)
        log_uhll(str::sprintf("%S for station %s, which names no account of domain %d, not carried out",
                              str::make_arg(message), str::make_arg(station), str::make_arg(domain)));
    return account;
}

int restricted_plan(int domain) REQUIRES(ctrl_run_mutex)
{
    return dial_plan.find(dial_plan_col::name, str(uhll_restricted_plan), dial_plan_col::domain, str(domain, 1));
}

void log_notice(const char* format, std::initializer_list<str> values)
{
    std::vector<str::arg_t> args;
    for (const str& value : values) args.push_back(str::make_arg(value));
    const int count = int(args.size());
    args.push_back(str::arg_t{-1});
    str text;
    str::format(text, format, count, args.data());
    log_uhll(text);
}

}  // namespace

void split_guest_name(const str& name, str& first, str& last)
{
    std::vector<str> words;
    int at = 0;
    while (at < name.length()) {
        while (at < name.length() && name[at] == ' ') at++;
        const int begin = at;
        while (at < name.length() && name[at] != ' ') at++;
        if (at > begin) words.push_back(name.midstr(begin, at - begin));
    }
    first = str();
    last = words.empty() ? str() : words.back();
    for (size_t i = 0; i + 1 < words.size(); i++) {
        if (i > 0) first += str(" ");
        first += words[i];
    }
}

void uhll_check_in(const str& body, int domain)
{
    const auto fields = fields_of(body);
    const str name = text_field(fields, uhll_field::guest_name);
    const str station = text_field(fields, uhll_field::station);
    const int account = station_account(domain, station, "Check-in");
    if (account == 0) return;
    const account_requester nobody;
    add_extlog(account, nobody, str("Setting name from UHLL"));
    str first, last;
    split_guest_name(name, first, last);
    set_extension_value(account, extensions_col::first_name, first);
    set_extension_value(account, extensions_col::display_name, last);
    add_extlog(account, nobody, str("Enable mailbox from UHLL"));
    set_extension_value(account, extensions_col::mb_enable, str("true"));
    add_extlog(account, nobody, str("Setting dialplan from UHLL"));
    const int restricted = restricted_plan(domain);
    const int plan = users.get(account, users_col::dial_plan).to_int();
    // Only the plan check-out put in place is taken back.
    if (plan != 0 && plan == restricted) {
        add_extlog(account, nobody, str("Setting dialplan from UHLL"));
        users.set(account, users_col::dial_plan, users.get(account, users_col::prev_dial_plan), true);
    }
    if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, true);
    log_uhll(str::sprintf("checking in station %s with name %s, voice mail enabled", str::make_arg(station),
                          str::make_arg(name)));
}

void uhll_check_out(const str& body, int domain)
{
    const auto fields = fields_of(body);
    const str station = text_field(fields, uhll_field::station);
    const str room = text_field(fields, uhll_field::room);
    const int account = station_account(domain, station, "Check-out");
    if (account == 0) return;
    const account_requester nobody;
    add_extlog(account, nobody, str("Reset extension settings from UHLL"));
    reset_extension(account, nobody, true);
    add_extlog(account, nobody, str("Disable mailbox from UHLL"));
    set_extension_value(account, extensions_col::mb_enable, str("false"));
    const int restricted = restricted_plan(domain);
    if (restricted > 0) {
        add_extlog(account, nobody, str("Setting dialplan from UHLL"));
        users.set(account, users_col::prev_dial_plan, users.get(account, users_col::dial_plan), true);
        users.set(account, users_col::dial_plan, str(restricted, 1), true);
    }
    if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, true);
    log_uhll(str::sprintf("checking out station %s at room %s, voice mail disabled", str::make_arg(station),
                          str::make_arg(room)));
}

void uhll_set_dnd(const str& body, int domain)
{
    const auto fields = fields_of(body);
    const str flag = uhll_flag.text(value_field(fields, uhll_field::status, uhll_flag));
    const str station = text_field(fields, uhll_field::station);
    const int account = station_account(domain, station, "Do not disturb");
    if (account == 0) return;
    set_extension_value(account, extensions_col::dnd, flag);
    log_uhll(str::sprintf("dnd %s on station %s", str::make_arg(flag), str::make_arg(station)));
}

void uhll_credit_limit(const str& body, int domain)
{
    const auto fields = fields_of(body);
    // The credit is taken as it comes, blanks and all.
    const auto credit_field = fields.find(uhll_field::credit);
    const str credit = credit_field == fields.end() ? str() : credit_field->second;
    const str station = text_field(fields, uhll_field::station);
    const str inhibit = uhll_permission.text(value_field(fields, uhll_field::credit_inhibit, uhll_permission));
    const int account = station_account(domain, station, "Credit limit");
    if (account == 0) return;
    // The link's address is the domain administrator's setting, so what the
    // hotel system sends carries his rights; credit is the system
    // administrators' to give, as on the account page.
    if (!account_value_allowed(account_requester::rights::domain_admin, account, str("credit"), credit)) {
        log_uhll(str::sprintf("Credit limit %s for station %s not carried out: the credit is set by system "
                              "administrators only",
                              str::make_arg(credit), str::make_arg(station)));
        return;
    }
    add_extlog(account, account_requester(), str("Set credit with UHLL"));
    if (!credit.empty()) users.set(account, users_col::credit, credit, true);
    log_uhll(str::sprintf("station %s has %s as credit limit, inhibit = %s", str::make_arg(station),
                          str::make_arg(credit), str::make_arg(inhibit)));
}

void uhll_dispatch(uhll_client& link, const str& message)
{
    const int type = uhll_read_number(message.leftstr(2));
    if (type == uhll_type::acknowledgement || type == uhll_type::ignored) return;
    const int sequence = uhll_read_number(message.midstr(7, 4));
    const int second = uhll_read_number(message.midstr(11, 4));
    // The acknowledgement goes out before anything of the message is done.
    uhll_send_frame(link, uhll_header(link, uhll_type::acknowledgement, sequence, second));
    const str body = message.length() > 15 ? message.midstr(15) : str();
    const int domain = link.domain_id;
    const auto fields = fields_of(body);
    auto text = [&](int number) { return text_field(fields, number); };
    switch (type) {
    case uhll_type::check_in:
        uhll_check_in(body, domain);
        return;
    case uhll_type::check_out:
        uhll_check_out(body, domain);
        return;
    case uhll_type::do_not_disturb:
        uhll_set_dnd(body, domain);
        return;
    case uhll_type::credit_limit:
        uhll_credit_limit(body, domain);
        return;
    case uhll_type::room_move:
        log_notice("room_move is requested. Name=%s, account=%s, new station=%s, new room=%s, old station=%s, "
                   "old room=%s",
                   {text(uhll_field::guest_name), text(uhll_field::guest_account), text(uhll_field::new_station),
                    text(uhll_field::new_room), text(uhll_field::station), text(uhll_field::room)});
        return;
    case uhll_type::directed_message:
        log_notice("Directed Message Text=%s, DMM=%s", {text(uhll_field::message_text), text(uhll_field::dmm)});
        return;
    case uhll_type::guest_in:
        log_notice("Checking in guest %s account=%s to room %s station=%s",
                   {text(uhll_field::guest_name), text(uhll_field::guest_account), text(uhll_field::station),
                    text(uhll_field::room)});
        return;
    case uhll_type::guest_out:
        log_notice("Checking out guest %s from room %s station=%s",
                   {text(uhll_field::guest_name), text(uhll_field::station), text(uhll_field::room)});
        return;
    case uhll_type::guest_swap:
        log_notice("swapped guest from room %s station=%s to room %s station %s",
                   {text(uhll_field::station), text(uhll_field::room), text(uhll_field::new_station),
                    text(uhll_field::new_room)});
        return;
    case uhll_type::class_of_service:
        log_notice("dial plan %s has been set on extension %s",
                   {uhll_service_class.text(value_field(fields, uhll_field::service_class, uhll_service_class)),
                    text(uhll_field::station)});
        return;
    case uhll_type::language:
        log_notice("station %s is set to use language %s",
                   {text(uhll_field::station), uhll_language.text(value_field(fields, uhll_field::language,
                                                                               uhll_language))});
        return;
    case uhll_type::vip_status:
        log_notice("station %s is set to %s status",
                   {text(uhll_field::station), uhll_vip.text(value_field(fields, uhll_field::status, uhll_vip))});
        return;
    default:
        log_uhll(str("Unknown message type"));
        return;
    }
}
