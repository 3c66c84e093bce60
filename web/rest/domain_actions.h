// A domain administrator's actions on many rows at once and account
// creation without the web forms: /rest/domain/<d>/domain_action (delete,
// enable or disable selected accounts, trunks, address book entries or dial
// plans; the account list's per-account actions) and /addacc (one extension,
// accounts of another type, or a CSV import or update). Both hand a JSON
// body to the forms' own actions with the caller's rights and answer "{}",
// or with the outcome of the job a list or a deletion became ("job"); and
// /job, the domain's running or latest job (rows done of how many, rows
// refused with their reasons, and whether it ran to its end).
// Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_action(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_addacc(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_job(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
