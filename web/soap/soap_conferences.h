// Scheduled conferences over SOAP on behalf of a moderator:
// ScheduleConference, ModifyConference and DeleteConference on the
// "schedules" rows, their invitations and planned call-outs. Any session may
// use them, for a moderator it may act for. Control half, ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

void soap_api_schedule_conference(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_modify_conference(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_conference(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
