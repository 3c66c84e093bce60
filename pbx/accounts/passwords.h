// Strength rules for the secrets users choose (SIP password, web password,
// mailbox PIN), the history that keeps a user from choosing a recent
// password again, and securing an extension whose secrets are weak. The
// policy is setting password_policy, the history length password_history and
// the lifetime password_duration.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "db/schema.h"

struct account_requester;

// Setting password_policy "medium" needs a score of 120, "high" 200;
// anything else passes.
bool check_password_strength(const str& password);
// The score one class of characters adds: the class's size for each of its
// characters that does not differ by at most 1 from the one before it.
int password_class_score(const str& password, const str& class_characters);
bool check_pin_strength(const str& pin);
// Why a chosen password or PIN does not meet the policy, in words that tell
// what it takes; null when it does. An empty one is not judged here: the
// faces fill it with a random one or leave the PIN unset.
const char* password_refusal(const str& password);
const char* pin_refusal(const str& pin);
// The password's SHA-256 at the front of the extension row's history column
// (with its expiry when setting password_duration is above 0), at most
// setting password_history kept.
void add_password_history(int row, extensions_col column, const str& password) REQUIRES(ctrl_run_mutex);
bool password_in_history(int row, extensions_col column, const str& password) REQUIRES(ctrl_run_mutex);
// Gives the extension a web password drawn here and told to nobody (it has
// none of its own choosing), and notes it so in the row's mark of left-out
// secrets: an archive without passphrase that leaves it out leaves the
// account nothing to wait for. False when the value was not taken.
bool set_untold_web_password(int account) REQUIRES(ctrl_run_mutex);
// Replaces the weak ones of the extension's secrets by random ones through
// set_extension_value, and notes which in the account's change log.
void secure_extension(int account, const account_requester& requester) REQUIRES(ctrl_run_mutex);
bool extension_password_strong(int account, extensions_col column) REQUIRES(ctrl_run_mutex);
bool extension_pin_strong(int account, extensions_col column) REQUIRES(ctrl_run_mutex);
// An extension whose SIP or web password an archive without passphrase left
// out and that has none again yet: it signs in nowhere until one is set.
bool extension_waits_for_password(int account) REQUIRES(ctrl_run_mutex);
// The SIP password a challenge of the extension is checked against: its
// own, or, while a restore has left it out and none is set, a random one
// drawn anew each time, so that the account answers no challenge even
// where empty passwords are allowed.
str extension_sip_password(int account) REQUIRES(ctrl_run_mutex);

// The four character classes of the score.
extern const char* const password_digits;
extern const char* const password_upper;
extern const char* const password_lower;
extern const char* const password_punctuation;
