// Notices that go to an account's owner or to a domain's administrators as
// HTML e-mails rendered from the web files' templates, and as text messages
// to the owner's cell phones where the template carries "sms" parts: a
// missed call, a call dropped by a black list, a password reset and the
// welcome of a new account. ctrl_run_mutex held.
#pragma once
#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What the notices read from the layers above this library; filled by the
// start-up wiring. While a member is missing, a party shows as it was
// received and a help link is empty.
struct account_mail_duties {
    // A party as pages show it ("name (number)").
    str (*format_party)(const str& party, int domain, const str& extra) = nullptr;
    // The help link stored for an item.
    str (*get_help_link)(const str& item, const str& language, bool full) = nullptr;
};
extern account_mail_duties account_mail_hooks;

// Tells the account (an extension, or a hunt group's address) of a call it
// missed, by e-mail and text message as its `email_missed` says ("false":
// nothing, "email", "sms", anything else both; a hunt group always by e-mail
// only). The e-mail carries the pictures the template links inline.
void send_missed_call_email(int account, int call_object) REQUIRES(ctrl_run_mutex);
// Tells the extension that a call from the number was dropped by its black
// list, as its `email_black_call` says. The call object is not read.
void send_blacklist_email(int account, int call_object, const str& number) REQUIRES(ctrl_run_mutex);
// Tells the domain's call-record address ("email_cdr") that a call from the
// number was dropped by the domain's black list, unless the domain turned
// the notice off ("email_dom_black_call" is "false"). The call object is
// not read.
void send_domain_blacklist_email(int call_object, const str& number, int domain) REQUIRES(ctrl_run_mutex);
// Mails the temporary password of a reset to the extension, with the
// minutes it stays valid; false when it has no address or the mail could not
// be queued (no mail server, no sender). This is the one mail that carries a
// secret.
bool send_password_reset_email(int account, const str& temporary_password, int valid_seconds)
    REQUIRES(ctrl_run_mutex);
// Welcomes a new extension: its name, domain and links; its web password is
// shown as "***", never in the clear. What became of the mail: an account
// that is no extension or has no address gets none (no recipient); a mail
// that could not be queued is logged with the account's name.
mail_outcome send_welcome_email(int account) REQUIRES(ctrl_run_mutex);

// The e-mail body of a rendered notice: the HTML with every multi-byte
// character written as a character reference, in Base64 lines of 72
// characters. Sets the content headers and, unless the template set one
// itself, the subject from the HTML's title.
str notice_email_body(const str& html, email_headers& headers);
// The HTML as a part body: character references, Base64 lines of 72.
str notice_html_base64(const str& html);
// A header value on one line: CR and LF become blanks.
str one_line(const str& value);
// The user part of the URI in a name-address ("Bob <sip:123@h>" gives 123).
str party_user_part(const str& party);
// The display name of a name-address, unquoted ("\"Bob Lee\" <sip:123@h>"
// gives Bob Lee); empty when it has none.
str party_display_name(const str& party);
