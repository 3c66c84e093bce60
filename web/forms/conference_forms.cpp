// Conference bookings from the conference pages; only a booking's
// moderator deletes or downloads it.
#include "web/forms/conference_forms.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/conference_lists.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

// The booking the field names when the session's open account moderates
// it; 0 otherwise. user is that account (0 without one).
int moderated_booking(const http_request& connection, const char* field, int& user) REQUIRES(ctrl_run_mutex)
{
    user = request_owner_account(connection);
    if (user == 0) return 0;
    const int booking = form_field(connection, field).to_int();
    if (booking <= 0 || !schedules.exists(booking)) return 0;
    return schedules.get(booking, schedules_col::moderator).to_int() == user ? booking : 0;
}

}  // namespace

void add_conference_form(http_request& connection)
{
    // The moderator is the open account, and only one the session may act
    // for: a booking calls out and records in the moderator's name.
    const int moderator = request_owner_account(connection);
    if (moderator == 0) return;
    const auto field = [&connection](const char* name) { return form_field(connection, name); };
    str refused;
    if (schedule_conference(str(moderator, 1), field("room"), field("date"), field("start"), field("end"),
                            field("name"), field("emails"), field("numbers"), field("record"), field("mod_enter"),
                            field("mod_exit"), field("initiate_call"), &refused) == 0)
        add_write_refusal(form_session(connection).variables, str("room"), refused);
}

void delete_conference_form(http_request& connection)
{
    int user = 0;
    const int booking = moderated_booking(connection, "delete_conf", user);
    if (user == 0) return;
    if (booking == 0) {
        log_form(log_category::APP, 2, account_domain(user),
                 str("Cannot delete conference because ID does not match moderator ID"));
        add_write_refusal(form_session(connection).variables, str("delete_conf"),
                          str("only the moderator of a booking deletes it; nothing was deleted"));
        return;
    }
    delete_scheduled_conference(booking);
}

void conference_calendar_form(http_request& connection)
{
    int user = 0;
    const int booking = moderated_booking(connection, "sched_conf", user);
    if (user == 0) return;
    if (booking == 0) {
        log_form(log_category::APP, 2, account_domain(user),
                 str("Cannot send the calendar entry because ID does not match moderator ID"));
        return;
    }
    connection.send_content(conference_icalendar(booking), str("text/calendar;charset=\"utf-8\""), str(), true);
    action_answered_request();
}

void conference_recording_form(http_request& connection)
{
    int user = 0;
    const int booking = moderated_booking(connection, "load_conf", user);
    if (booking == 0) return;
    // The booking's key names the file the conference records it to.
    const str file = booking_recording_for(booking, user);
    if (!file.empty() && connection.send_file(file, str("audio/wav"))) action_answered_request();
}
