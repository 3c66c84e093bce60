// Contacts and meetings of ActiveSync Sync answers into synced contacts and
// conference bookings.
#include "integrations/activesync/activesync_import.h"

#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/activesync/activesync.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/address_book.h"
#include "pbx/conference/conference_bookings.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"

namespace {

// Calls the visitor with the ApplicationData body of every command element
// of the commands text (a Delete has none and gives an empty body).
template <typename visitor>
void for_each_item(const str& commands, visitor visit) REQUIRES(ctrl_run_mutex)
{
    str rest = commands;
    xml_tree command(false);
    while (xml_next_child(rest, command)) {
        str data;
        command.get_child_body(str("ApplicationData"), data);
        visit(data);
    }
}

// The account names of the domain's extensions whose e-mail address is the
// address, each with a semicolon, appended to the list with a blank between.
void add_attendee(str& list, int domain, const str& address) REQUIRES(ctrl_run_mutex)
{
    if (address.empty()) return;
    for (int account : select_accounts(users_col::domain, str(domain, 1))) {
        if (!is_extension(account) || get_extension_value(account, extensions_col::email_address) != address) continue;
        if (!list.empty()) list += ' ';
        list += str::sprintf("%s;", str::make_arg(account_name(account)));
    }
}

// "hhmm" of the compact ActiveSync date-time "YYYYMMDDThhmmssZ".
str clock_of(const str& compact)
{
    return compact.fields_from(1, 'T').leftstr(4);
}

}  // namespace

void activesync_import_contacts(const activesync& object, const str& commands)
{
    for_each_item(commands, [&](const str& data) REQUIRES(ctrl_run_mutex) {
        const xml_tree item(str("<d>") + data + "</d>", false);
        str first;
        str last;
        str business;
        str business2;
        str mobile;
        item.get_child_values(str("FirstName"), first, str("LastName"), last, str("BusinessPhoneNumber"), business,
                              str("Business2PhoneNumber"), business2, str("MobilePhoneNumber"), mobile);
        if (first.empty() && last.empty()) return;
        save_synced_contact(object.domain, object.account, first, last, business, business2, mobile);
    });
}

void activesync_import_calendar(const activesync& object, const str& commands)
{
    const int account = object.account.to_int();
    const int domain = object.get_domain();
    const str own_address = get_extension_value(account, extensions_col::email_address);
    const str zone = get_user_timezone(account);
    for_each_item(commands, [&](const str& data) REQUIRES(ctrl_run_mutex) {
        const xml_tree item(str("<d>") + data + "</d>", false);
        str start_time;
        str subject;
        str organizer;
        str location;
        str end_time;
        item.get_child_values(str("StartTime"), start_time, str("Subject"), subject, str("OrganizerEmail"), organizer,
                              str("Location"), location, str("EndTime"), end_time);
        str attendees_body;
        item.get_child_body(str("Attendees"), attendees_body);
        if (location.word(0, str(" ")) != "PBX") return;
        if (own_address.empty() || organizer != own_address) return;
        const str auto_call = location.word(1, str(" ")) == "AUTOCALL" ? str("true") : str("false");
        const str name = str::sprintf("%s %s", str::make_arg(subject), str::make_arg(str("(Synched)")));

        str attendees;
        add_attendee(attendees, domain, organizer);
        xml_tree attendee(false);
        while (xml_next_child(attendees_body, attendee)) {
            str email;
            attendee.get_child_value(str("Email"), email);
            add_attendee(attendees, domain, email);
        }

        const int year = start_time.leftstr(4).to_int();
        const int month = start_time.midstr(4, 2).to_int();
        const int day = start_time.midstr(6, 2).to_int();
        const str start_clock = clock_of(start_time);
        const str end_clock = clock_of(end_time);
        const int64_t start = get_time(str(), year, month, day, start_clock.leftstr(2).to_int(),
                                       start_clock.midstr(2, 2).to_int(), 0);
        const int64_t end =
            get_time(str(), year, month, day, end_clock.leftstr(2).to_int(), end_clock.midstr(2, 2).to_int(), 0);
        // "2016 02 26 10:11:53 6": year, month, day, clock, weekday.
        const str local_start = format_local_time(start, zone);
        const str local_end = format_local_time(end, zone);
        const str date = str::sprintf("%s/%s/%s", str::make_arg(local_start.word(1, str(" "))),
                                      str::make_arg(local_start.word(2, str(" "))),
                                      str::make_arg(local_start.word(0, str(" "))));
        const str start_text = local_start.word(3, str(" ")).leftstr(5);
        const str end_text = local_end.word(3, str(" ")).leftstr(5);
        if (object.room.empty() || !object.room.is_number() || attendees.empty()) return;
        activesync_schedule_item(object.account, object.room, date, start_text, end_text, name, attendees,
                                 str("false"), str("no_mod"), str("no_change"), auto_call);
    });
}

void activesync_schedule_item(const str& account, const str& room, const str& date, const str& start,
                              const str& end, const str& name, const str& attendees, const str& record,
                              const str&, const str&, const str& auto_call)
{
    if (name.word(0, str(" ")) == "Canceled:") {
        const int blank = name.find(" ");
        const str dropped = blank >= 0 ? name.midstr(blank + 1) : str();
        for (int schedule : schedules.select(schedules_col::moderator, account, schedules_col::name, dropped))
            delete_scheduled_conference(schedule);
        return;
    }
    const int account_id = account.to_int();
    const int room_id = find_account(account_domain(account_id), room);
    const str zone = get_user_timezone(account_id);
    const str start_value(static_cast<unsigned int>(parse_conference_time(zone, date, start)), 1);
    const str end_value(static_cast<unsigned int>(parse_conference_time(zone, date, end)), 1);
    for (int schedule : schedules.select(schedules_col::moderator, account, schedules_col::name, name)) {
        if (schedules.get(schedule, schedules_col::id) == str(room_id, 1) && schedules.get(schedule, schedules_col::start) == start_value &&
            schedules.get(schedule, schedules_col::end) == end_value)
            return;
    }
    schedule_conference(account, room, date, start, end, name, attendees, str(), record, str("no_mod"),
                        str("no_change"), auto_call);
}
