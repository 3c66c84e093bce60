// Invoices at the outside accounting service: a finished monthly bill
// leaves its invoice lines in its "billjob" row with the status "lookup";
// from there one XML request after the other, each sent by the answer to
// the one before, finds the domain's client by its billing address
// (creating it when there is none) and creates the invoice, after which the
// job row goes. Any refusal leaves the job "failed", and nothing is
// retried. The service's URL, token and invoice-number pattern are the
// settings fresh_url, fresh_token and fresh_invoice_number. ctrl_run_mutex
// held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct time_date_struct;

// Posts the body to the service for the job; its answer reaches
// accounting_answer.
void send_accounting_request(int job, const str& body) REQUIRES(ctrl_run_mutex);

// The request bodies.
str client_list_request(const str& email);
str client_create_request(const str& email, const str& first_name, const str& last_name, const str& organization);
str invoice_create_request(int domain, int job, const str& lines, int client_id) REQUIRES(ctrl_run_mutex);

// The invoice number by the pattern in setting fresh_invoice_number: each
// run of "Y"/"J" (this year, two or four digits), "M", "d" (this month and
// day), "y"/"j" (the billed year), "m" (the billed month), "r" (six random
// digits) and "c" (the customer number) takes that source's characters in
// turn; any other character stands for itself.
str make_invoice_number(const time_date_struct& today, const str& customer, int year, int month);

// The ids in the service's answers; 0 when the answer has none.
int parse_client_list(const str& answer);
int parse_client_id(const str& answer);
int parse_invoice_id(const str& answer);

// The completion of every request; context is the job's row id.
void accounting_answer(const str& context, const str& address, const str& upload_file, int status, const str& body,
                       const http_headers& headers) REQUIRES(ctrl_run_mutex);
