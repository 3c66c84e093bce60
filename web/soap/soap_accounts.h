// Tenants and accounts over SOAP: CreateDomain, DeleteDomain,
// CreateAccount, ModifyAccount and DeleteAccount, and the two types with
// requests of their own, CreateExtension, DeleteExtension, CreatePaging and
// DeletePaging (paging groups are "hoots" accounts), through the accounts
// unit's own operations. Every outcome is an answer with an index (0 when
// the request failed before an id was known); the reason goes to the log.
// A new domain's column the column rules refuse to the caller is answered
// with a fault naming it, and no domain is made. Administrators only. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

void soap_api_create_domain(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_domain(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_create_account(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_modify_account(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_account(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_create_extension(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_extension(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_create_paging(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_paging(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
