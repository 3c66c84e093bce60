// The engine's reports for the administrators: AdminEmail (a situation they
// are to be told about), BlackListAdr (an address was black-listed after
// failed authentications) and ReportRejectedCertificate (a TLS peer's
// certificate failed verification and waits for manual approval). Control
// timer thread, inside the link's dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

class atimestamp;
class str;

void soap_admin_email(const admin_email_message& message) REQUIRES(ctrl_run_mutex);
void soap_blacklist_adr(const black_list_adr_message& message) REQUIRES(ctrl_run_mutex);
void soap_report_rejected_certificate(const rejected_certificate_message& message) REQUIRES(ctrl_run_mutex);
// The keep-alive job's duty: every "accesslist" row with a listing time
// older than blacklist_expires seconds is deleted and its address withdrawn
// from the access list. Rows without a time are the administrator's and
// stay.
void expire_access_list_rows(const atimestamp& now) REQUIRES(ctrl_run_mutex);

// AdminEmail reports of the media audit since the start, for the SNMP agent.
int rtp_timeout_reports() REQUIRES(ctrl_run_mutex);
int call_timeout_reports() REQUIRES(ctrl_run_mutex);
