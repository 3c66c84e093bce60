// The smaller forms of the user and system pages: instant messages to the
// domain's extensions ("sendim"), deleting a message ("msgdel") or a page
// ("pagedel"), marking a voicemail message heard ("msgread"), paging a
// group's announcement ("playpage"), choosing the watched queue ("sq"), the
// installation's access list ("addaccess", "da") and an account's outbound
// call list ("addob").
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Adds or updates the "accesslist" row of the prefix (an address, IPv6 with
// or without brackets, and its length) and loads it into the live lists; a
// listing the system made becomes permanent. False, with nothing changed,
// for an unreadable address or a length outside 1 to 32 (IPv4) or 128.
bool add_access_entry(const str& ip, const str& netmask, bool allowed, const str& comment) REQUIRES(ctrl_run_mutex);
// Why add_access_entry would refuse the prefix: the field at fault ("ip" or
// "netmask") and the reason in words; both null when it would not.
struct access_entry_refusal {
    const char* column = nullptr;
    const char* reason = nullptr;
};
access_entry_refusal access_entry_check(const str& ip, const str& netmask);
// Takes the "accesslist" row and its address out of the live lists.
void delete_access_entry(int row) REQUIRES(ctrl_run_mutex);
// Ends the account's page of that message and marks it for deletion.
void delete_page_message(int account, int message) REQUIRES(ctrl_run_mutex);

void send_im_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void choose_queue_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void add_access_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_access_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_message_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Marks one of the session account's messages heard, as listening does.
void read_message_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_page_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// "playpage": an administrator pages the open paging group's announcement
// to its members now.
void play_page_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void add_outbound_form(http_request& connection) REQUIRES(ctrl_run_mutex);
