// Password and PIN scores and the password history. The history keeps only
// digests, so the extension rows never hold an old password in the clear.
#include "pbx/accounts/passwords.h"

#include <list>

#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "crypto/sha256.h"
#include "db/archived_row_file.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/random_credentials.h"

const char* const password_digits = "0123456789";
const char* const password_upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const password_lower = "abcdefghijklmnopqrstuvwxyz";
const char* const password_punctuation = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

namespace {

str digest_text(const str& password)
{
    return hex_encode(sha256_binary(password), false);
}

}  // namespace

int password_class_score(const str& password, const str& class_characters)
{
    const int size = class_characters.length();
    int score = 0;
    const unsigned char* bytes = password.get_bytes();
    for (int i = 0; i < password.length(); i++) {
        if (i > 0) {
            const int difference = int(bytes[i]) - int(bytes[i - 1]);
            if (difference >= -1 && difference <= 1) continue;
        }
        if (class_characters.contains(char(bytes[i]))) score += size;
    }
    return score;
}

bool check_password_strength(const str& password)
{
    const str policy = ctrl_read_registry(setting::password_policy);
    int needed = 0;
    if (policy == "medium")
        needed = 120;
    else if (policy == "high")
        needed = 200;
    else
        return true;
    int score = 0;
    for (const char* characters : {password_digits, password_upper, password_lower, password_punctuation})
        score += password_class_score(password, str(characters));
    return score >= needed;
}

bool check_pin_strength(const str& pin)
{
    const str policy = ctrl_read_registry(setting::password_policy);
    int length = 0;
    if (policy == "medium")
        length = 3;
    else if (policy == "high")
        length = 5;
    else
        return true;
    int variation = 0;
    const unsigned char* bytes = pin.get_bytes();
    for (int i = 1; i < pin.length(); i++) {
        const int difference = int(bytes[i]) - int(bytes[i - 1]);
        if (difference > 1 || difference < -1)
            variation += 2;
        else if (difference != 0)
            variation += 1;
    }
    return pin.length() > length && variation > length;
}

const char* password_refusal(const str& password)
{
    if (password.empty() || check_password_strength(password)) return nullptr;
    // The score counts a character only where it does not continue a run,
    // so "aaaa" and "abcd" are as weak as one letter: say so.
    return ctrl_read_registry(setting::password_policy) == "high"
               ? "too weak for the high password policy: use a longer mix of upper- and lower-case letters, "
                 "digits and signs such as ! or #, without runs such as abc or 111"
               : "too weak for the password policy: mix upper- and lower-case letters, digits and signs such as "
                 "! or #, without runs such as abc or 111";
}

const char* pin_refusal(const str& pin)
{
    if (pin.empty()) return nullptr;
    // A PIN is typed on a phone's keypad, whose keys give no letters: one
    // with another character could be stored but never entered.
    const unsigned char* bytes = pin.peek_bytes();
    for (int i = 0; i < pin.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9')
            return "a mailbox PIN is digits only (0 to 9), since it is typed on a phone's keypad";
    if (check_pin_strength(pin)) return nullptr;
    return ctrl_read_registry(setting::password_policy) == "high"
               ? "too simple for the high PIN policy: use at least 6 digits that neither repeat nor count up or down"
               : "too simple for the PIN policy: use at least 4 digits that neither repeat nor count up or down";
}

void add_password_history(int row, extensions_col column, const str& password)
{
    std::list<str> entries = split_list(extensions.get(row, column), ' ');
    str entry = digest_text(password);
    const int duration = ctrl_read_registry(setting::password_duration).to_int();
    if (duration > 0) {
        atimestamp expiry = atimestamp::now();
        expiry.add_seconds(duration);
        entry += str("/") + expiry.get_string();
    }
    entries.push_front(entry);
    const int kept = ctrl_read_registry(setting::password_history).to_int();
    while (int(entries.size()) > (kept > 0 ? kept : 0)) entries.pop_back();
    extensions.set(row, column, join_list(entries, ' '), true);
}

bool password_in_history(int row, extensions_col column, const str& password)
{
    const str digest = digest_text(password);
    for (const str& entry : split_list(extensions.get(row, column), ' '))
        if (entry.field(0, '/') == digest) return true;
    return false;
}

bool extension_password_strong(int account, extensions_col column)
{
    return account != 0 && check_password_strength(get_extension_value(account, column));
}

bool extension_pin_strong(int account, extensions_col column)
{
    return account != 0 && check_pin_strength(get_extension_value(account, column));
}

bool extension_waits_for_password(int account)
{
    const int row = extension_id(account);
    if (row == 0) return false;
    for (const extensions_col column : {extensions_col::password, extensions_col::web_pass})
        if (extensions.secret_left_out(row, column) && extensions.get(row, column).empty()) return true;
    return false;
}

str extension_sip_password(int account)
{
    const str password = get_extension_value(account, extensions_col::password);
    const int row = extension_id(account);
    if (!password.empty() || row == 0 || !extensions.secret_left_out(row, extensions_col::password)) return password;
    return random_password();
}

bool set_untold_web_password(int account)
{
    if (!set_extension_value(account, extensions_col::web_pass, random_password())) return false;
    const int row = extension_id(account);
    const str word = str(untold_secret_prefix) + "web_pass";
    const str mark = extensions.get(row, extensions_col::secrets_out);
    for (int i = 0;; i++) {
        const str name = mark.word(i, str(" "));
        if (name.empty()) break;
        if (name == word) return true;
    }
    extensions.set(row, extensions_col::secrets_out, mark.empty() ? word : mark + " " + word, true);
    return true;
}

void secure_extension(int account, const account_requester& requester)
{
    const bool sip = extension_password_strong(account, extensions_col::password);
    const bool http = extension_password_strong(account, extensions_col::web_pass);
    const bool pin = extension_pin_strong(account, extensions_col::mb_pin);
    if (sip && http && pin) {
        account_log(log_category::APP, 5, account_domain(account),
                    str::sprintf("User %s already has secure password and PIN",
                                 str::make_arg(account_address(account))));
        return;
    }
    std::list<str> weak;
    if (!sip) weak.push_back(str("SIP"));
    if (!http) weak.push_back(str("HTTP"));
    if (!pin) weak.push_back(str("PIN"));
    add_extlog(account, requester,
               str::sprintf("Secure extension by settings passwords and PIN (%s)", str::make_arg(join_list(weak, ' '))));
    if (!sip) set_extension_value(account, extensions_col::password, random_password());
    if (!http) set_untold_web_password(account);
    if (!pin) set_extension_value(account, extensions_col::mb_pin, random_pin());
}
