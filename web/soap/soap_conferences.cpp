// ScheduleConference, ModifyConference and DeleteConference.
#include "web/soap/soap_conferences.h"

#include "core/text/string_list.h"
#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/scheduled_calls.h"
#include "runtime/clock/timestamp.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/soap_call_control.h"
#include "web/soap/soap_database.h"
#include "web/soap/soap_dispatch.h"

namespace {

str index_answer(const char* element, int64_t index)
{
    return soap_envelope(str::sprintf("<sns:%S><Index>%s</Index></sns:%S>", str::make_arg(element),
                                      str::make_arg(str(int(index), 1)), str::make_arg(element)));
}

// The moderator the request names, when the session may act for it; 0 (and
// the log line) otherwise. alias_only_form is the line for an alias
// without an account.
int find_moderator(session& requester, const str& extension, const str& domain_name, const char* alias_only_form)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = find_domain(domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        return 0;
    }
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, extension);
    const int account = alias == 0 ? 0 : user_alias.get(alias, user_alias_col::user).to_int();
    if (alias == 0 || account == 0) {
        soap_log(5, str::sprintf(alias == 0 ? "Schedule Conf: Could not find %s@%s" : alias_only_form,
                                 str::make_arg(extension), str::make_arg(domain_name)));
        return 0;
    }
    // Planning for another account takes the rights to act for it.
    if (!soap_may_act_on(requester, account)) {
        soap_log(5, str::sprintf("Schedule Conf: Could not find %s@%s", str::make_arg(extension),
                                 str::make_arg(domain_name)));
        return 0;
    }
    return account;
}

void plan_calls(int64_t start, int moderator, int domain, const str& numbers, int schedule) REQUIRES(ctrl_run_mutex)
{
    for (const str& number : split_list(numbers, ' ')) {
        if (number.empty()) continue;
        schedule_call(atimestamp((unsigned int)start), moderator, str("conf_join"),
                      normalize_phone_number(domain, number), str(schedule, 1));
    }
}

}  // namespace

void soap_api_schedule_conference(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str domain_name = fields.value("domain");
    const str extension = fields.value("extension");
    if (domain_name.empty() || extension.empty() || fields.value("room").empty() ||
        fields.value("starttime").empty() || fields.value("endtime").empty() || fields.value("participants").empty()) {
        soap_log_invalid(inner);
        answer = index_answer("ScheduleConferenceResponse", 0);
        return;
    }
    const int moderator = find_moderator(requester, extension, domain_name, "Schedule Conf: Could not find %s@%s");
    if (moderator == 0) {
        answer = index_answer("ScheduleConferenceResponse", 0);
        return;
    }
    const int schedule = schedule_conference(
        str(moderator, 1), fields.value("room"), fields.value("date"), fields.value("starttime"),
        fields.value("endtime"), fields.value("name"), fields.value("participants"), fields.value("numbers"),
        fields.value("record"), str("no_mod"), str("no_change"), fields.value("initiate"));
    answer = index_answer("ScheduleConferenceResponse", schedule);
}

void soap_api_delete_conference(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str domain_name = fields.value("domain");
    const str extension = fields.value("extension");
    const int64_t id = soap_decimal(fields.value("id"));
    // A refusal answers index 0; the id only once the booking is gone.
    answer = index_answer("DeleteConferenceResponse", 0);
    if (id <= 0 || domain_name.empty() || extension.empty()) {
        soap_log_invalid_schedule(inner);
        return;
    }
    const int moderator = find_moderator(requester, extension, domain_name, "Schedule Conf: Could not find %s@%s");
    if (moderator == 0) return;
    if (id > INT32_MAX || !schedules.exists(int(id))) {
        soap_log(5, str::sprintf("Schedule Conf: Could not find %d at domain %s", str::make_arg(int(id)),
                                 str::make_arg(domain_name)));
        return;
    }
    if (schedules.get(int(id), schedules_col::moderator).to_int() != moderator) return;
    delete_scheduled_conference(int(id));
    answer = index_answer("DeleteConferenceResponse", id);
}

void soap_api_modify_conference(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str domain_name = fields.value("domain");
    const str extension = fields.value("extension");
    const int64_t requested = soap_decimal(fields.value("id"));
    // A refusal answers index 0; the id only once the booking changed.
    answer = index_answer("ModifyConferenceResponse", 0);
    if (requested <= 0 || requested > INT32_MAX || domain_name.empty() || extension.empty()) {
        soap_log_invalid_schedule(inner);
        return;
    }
    const int id = int(requested);
    const int moderator = find_moderator(requester, extension, domain_name,
                                         "Schedule Conf: Could not find extension %s in domain %s");
    if (moderator == 0) return;
    if (!schedules.exists(id)) {
        soap_log(5, str::sprintf("Schedule Conf: Could not find id %d in domain %s", str::make_arg(id),
                                 str::make_arg(domain_name)));
        return;
    }
    if (schedules.get(id, schedules_col::moderator).to_int() != moderator) return;

    const str zone = get_user_timezone(moderator);
    const str date = fields.value("date");
    const str start_text = fields.value("starttime");
    const str end_text = fields.value("endtime");
    const int64_t old_start = soap_decimal(schedules.get(id, schedules_col::start));
    const int64_t old_end = soap_decimal(schedules.get(id, schedules_col::end));
    const int64_t start = start_text.empty() ? old_start : parse_conference_time(zone, date, start_text);
    const int64_t end = end_text.empty() ? old_end : parse_conference_time(zone, date, end_text);
    // A time that cannot be read would move the conference to 1970 and
    // place its calls at once: refused, nothing changed.
    if (start <= 0 || end <= 0) {
        soap_log(5, str::sprintf("Schedule Conf: Could not read the time of %d", str::make_arg(id)));
        return;
    }
    const bool moved = start != old_start || end != old_end;
    const str initiate = fields.value("initiate");
    const bool was_calling = schedules.get(id, schedules_col::initiate_call) == "true";
    bool cancelled = false;
    if (was_calling && (moved || initiate == "false")) {
        cancel_scheduled_calls(moderator, str("conf_join"), id);
        cancelled = true;
    }
    if ((initiate == "true" && (!was_calling || cancelled)) || (initiate.empty() && cancelled)) {
        const str numbers = fields.value("numbers").empty() ? schedules.get(id, schedules_col::numbers) : fields.value("numbers");
        plan_calls(start, moderator, find_domain(domain_name), numbers, id);
    }
    if (!fields.value("name").empty()) schedules.set(id, schedules_col::name, fields.value("name"), true);
    if (!fields.value("room").empty()) {
        const int room = find_account(find_domain(domain_name), fields.value("room"));
        if (room != 0) schedules.set(id, schedules_col::id, str(room, 1), true);
    }
    if (moved) {
        schedules.set(id, schedules_col::start, str(int(start), 1), false);
        schedules.set(id, schedules_col::end, str(int(end), 1), true);
    }
    if (!fields.value("record").empty()) schedules.set(id, schedules_col::record, fields.value("record"), true);
    if (!initiate.empty()) schedules.set(id, schedules_col::initiate_call, initiate, true);
    if (!fields.value("participants").empty()) {
        schedules.set(id, schedules_col::emails, fields.value("participants"), true);
        send_conference_invitation(id);
    }
    answer = index_answer("ModifyConferenceResponse", id);
}
