// Calendar objects for booked conferences. Every value that comes from a
// booking, an account or the template is kept inside its own property: line
// breaks never reach a calendar line or a mail header as such, so a title or
// an address cannot add properties or headers of its own.
#include "pbx/conference/conference_invitations.h"

#include <list>
#include <map>
#include <vector>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/text/string_list.h"
#include "core/text/text_wrap.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/conference_bookings.h"
#include "runtime/clock/calendar.h"
#include "runtime/log/log.h"
#include "server/command_line.h"

namespace {

const str template_name("email_conference.txt");
// Folded lines stay well inside the 75 octets calendars allow.
constexpr int fold_width = 60;
constexpr int64_t seconds_per_day = 86400;

// CR and LF taken out, for values that are no text (addresses, numbers,
// header values) and for what goes into the template.
str single_line(const str& value)
{
    str out;
    for (int i = 0; i < value.length(); i++)
        if (value[i] != '\r' && value[i] != '\n') out += value[i];
    return out;
}

// The address part of an account's first e-mail address; empty when it does
// not parse.
str account_email(int account) REQUIRES(ctrl_run_mutex)
{
    const str first = get_extension_value(account, extensions_col::email_address).field(0, ';').trim(str(" \t\r\n"));
    str display, address;
    if (!parse_email_address(first, display, address)) return str();
    return single_line(address);
}

// What both calendar forms read of a booking.
struct booking {
    int schedule = 0;
    int moderator = 0;
    int domain = 0;
    int room = 0;
    str name, start, end, upin, mpin, room_name, moderator_email;
};

// False (with the reason logged) when the booking has no clear time or no
// moderator.
bool read_booking(int schedule, booking& out) REQUIRES(ctrl_run_mutex)
{
    out.schedule = schedule;
    out.name = schedules.get(schedule, schedules_col::name);
    out.start = schedules.get(schedule, schedules_col::start);
    out.end = schedules.get(schedule, schedules_col::end);
    out.moderator = schedules.get(schedule, schedules_col::moderator).to_int();
    out.domain = out.moderator > 0 ? account_domain(out.moderator) : 0;
    if (out.start.empty() || out.end.empty()) {
        log_add_with_domain(log_category::APP, 5, out.domain,
                            out.name.empty()
                                ? str("Cannot send conference invitation because start/end is not clear")
                                : str::sprintf("Cannot send conference invitation for %s because start/end is not clear",
                                               str::make_arg(out.name)));
        return false;
    }
    if (out.moderator <= 0) {
        log_add_with_domain(log_category::APP, 5, 0,
                            str("Cannot send conference invitation because there is no moderator"));
        return false;
    }
    out.moderator_email = account_email(out.moderator);
    out.room = schedules.get(schedule, schedules_col::id).to_int();
    out.room_name = get_conference_value(out.room, conferences_col::name);
    out.upin = schedules.get(schedule, schedules_col::upin);
    out.mpin = schedules.get(schedule, schedules_col::mpin);
    return true;
}

// Random and stored with the booking: an invitee learns nothing else from it.
str identifier(const booking& b) REQUIRES(ctrl_run_mutex)
{
    return booking_calendar_uid(b.schedule);
}

// The template's wording for one copy; the variables are made single lines
// first, so that no value can start a key line of its own.
struct wording {
    str subject, summary, description, location;
};

wording render_wording(const booking& b, email_variables variables) REQUIRES(ctrl_run_mutex)
{
    for (auto& [key, value] : variables) value = single_line(value);
    str stamp;
    const str text = mail_lookup_hooks.get_web_file
                         ? mail_lookup_hooks.get_web_file(template_name, stamp, b.domain, b.moderator)
                         : str();
    email_headers headers;
    const str rendered = render_email_template(text, variables, template_name, headers);
    const str trim_set(" \t\r\n");
    return {str::find_header_value(rendered, str("SUBJECT"), ':', trim_set),
            str::find_header_value(rendered, str("SUMMARY"), ':', trim_set),
            str::find_header_value(rendered, str("DESCRIPTION"), ':', trim_set),
            str::find_header_value(rendered, str("LOCATION"), ':', trim_set)};
}

email_variables base_variables(const booking& b, const str& number) REQUIRES(ctrl_run_mutex)
{
    email_variables variables;
    variables[str("name")] = b.name;
    variables[str("room")] = b.room_name;
    variables[str("number")] = number;
    set_email_source(b.domain, variables);
    return variables;
}

str calendar_head(const str& method)
{
    return icalendar_line(str("BEGIN:VCALENDAR")) + icalendar_line(str("VERSION:2.0")) +
           icalendar_line(str("METHOD:") + method) + icalendar_line(str("PRODID:") + icalendar_product_id()) +
           icalendar_line(str("BEGIN:VEVENT"));
}

str calendar_times(const booking& b) REQUIRES(ctrl_run_mutex)
{
    return icalendar_line(str("DTSTART:") + icalendar_utc_time(b.start)) +
           icalendar_line(str("DTEND:") + icalendar_utc_time(b.end)) +
           icalendar_line(str("DTSTAMP:") + icalendar_utc_time(str(call_wall_clock().get_time(), 1)));
}

str calendar_wording(const wording& w)
{
    return icalendar_line(str("SUMMARY:") + icalendar_escape_text(w.summary)) +
           icalendar_line(str("DESCRIPTION:") + icalendar_escape_text(w.description)) +
           icalendar_line(str("LOCATION:") + icalendar_escape_text(w.location));
}

str calendar_tail(const str& uid)
{
    str tail = icalendar_line(str("UID:") + single_line(uid));
    for (const char* line : {"STATUS:CONFIRMED", "SEQUENCE:1", "TRANSP:OPAQUE", "CLASS:PUBLIC", "PRIORITY:5",
                             "BEGIN:VALARM", "TRIGGER:-PT15M", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                             "END:VALARM", "END:VEVENT", "END:VCALENDAR"})
        tail += icalendar_line(str(line));
    return tail;
}

str room_number(int room, bool trunk_form) REQUIRES(ctrl_run_mutex)
{
    const str number = trunk_form ? trunk_ani(room, 0, false) : account_ani(room);
    return single_line(number.empty() ? account_name(room) : number);
}

// The invitees: ';'-separated, trimmed, no empty entries.
std::vector<str> invitees(const str& emails)
{
    std::vector<str> entries;
    for (const str& entry : split_list(emails, ';')) {
        const str trimmed = entry.trim(str(" \t\r\n"));
        if (!trimmed.empty()) entries.push_back(trimmed);
    }
    return entries;
}

}  // namespace

str icalendar_product_id() { return str("-//vantrel//vantrel ") + vantrel_version + "//EN"; }

str icalendar_utc_time(const str& seconds)
{
    const int64_t value = int64_t(seconds.to_unsigned());
    const int64_t days = value / seconds_per_day;
    const int64_t rest = value % seconds_per_day;
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    return str(int(year), 4) + str(month, 2) + str(day, 2) + "T" + str(int(rest / 3600), 2) +
           str(int(rest / 60 % 60), 2) + str(int(rest % 60), 2) + "Z";
}

str icalendar_escape_text(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // CR LF is one line break, written for its LF; a CR alone is
            // no line break a calendar knows.
        } else {
            out += c;
        }
    }
    return out;
}

str icalendar_line(const str& line) { return wrap_lines(line, fold_width) + crlf_str; }

void send_conference_invitation(int schedule)
{
    const std::vector<str> entries = invitees(schedules.get(schedule, schedules_col::emails));
    if (entries.empty()) return;
    booking b;
    if (!read_booking(schedule, b)) return;

    str default_language = get_conference_value(b.room, conferences_col::language);
    if (default_language.empty()) default_language = get_domain_web_language(b.domain);
    const str number = room_number(b.room, false);

    str attendees;
    if (!b.moderator_email.empty())
        attendees += icalendar_line(str("ORGANIZER:MAILTO:") + b.moderator_email);
    for (const str& entry : entries) {
        const int account = find_account(b.domain, entry);
        str address = account != 0 ? account_email(account) : str();
        if (address.empty()) address = single_line(entry);
        const bool chair = !b.moderator_email.empty() && address == b.moderator_email;
        attendees += icalendar_line(str(chair ? "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:"
                                              : "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:") +
                                    address);
    }

    const email_variables common = base_variables(b, number);
    const str head = calendar_head(str("REQUEST")) + attendees + calendar_times(b);
    const str tail = calendar_tail(identifier(b));

    for (const str& entry : entries) {
        const int account = find_account(b.domain, entry);
        str language, recipient;
        if (account != 0) {
            language = get_user_web_language(account);
            recipient = account_email(account);
            if (recipient.empty()) {
                log_add_with_domain(log_category::EMAIL, 5, b.domain,
                                    str::sprintf("%s does not have a valid email address. Not sending the conf invitation",
                                                 str::make_arg(entry)));
                continue;
            }
        } else {
            language = default_language;
            recipient = single_line(entry);
            if (!looks_like_email(recipient)) {
                log_add_with_domain(log_category::EMAIL, 5, b.domain,
                                    str::sprintf("%s is neither a user nor a valid email address. Not sending the conf invitation",
                                                 str::make_arg(entry)));
                continue;
            }
        }
        const bool moderator = !b.moderator_email.empty() && recipient == b.moderator_email;
        email_variables variables = common;
        variables[str("pin")] = moderator ? b.mpin : b.upin;
        variables[str("role")] = str(moderator ? "moderator" : "user");
        variables[str("lang")] = language;
        variables[str("narrow")] = str("true");
        const wording w = render_wording(b, variables);

        email_headers headers;
        set_email_header(str("Content-Type"), str("text/calendar; method=REQUEST; charset=\"utf-8\""), headers, true);
        set_email_header(str("Content-Transfer-Encoding"), str("8bit"), headers, true);
        set_email_header(str("Subject"), single_line(w.subject), headers, false);
        send_domain_email(b.domain, recipient, head + calendar_wording(w) + tail, headers);
    }
}

str conference_icalendar(int schedule)
{
    booking b;
    if (!read_booking(schedule, b)) return str();
    const str number = room_number(b.room, true);
    email_variables variables = base_variables(b, number);
    variables[str("pin")] = b.upin;
    variables[str("role")] = str("user");
    const wording w = render_wording(b, variables);
    return calendar_head(str("PUBLISH")) + calendar_times(b) + calendar_wording(w) + calendar_tail(identifier(b));
}
