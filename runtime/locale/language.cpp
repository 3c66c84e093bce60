// Language of the web interface and of prompts, from the account up through
// its domain to the system settings. A code that could not name a file (a
// user may set his own) is passed over, so it never reaches a path.
#include "runtime/locale/language.h"

#include "core/string/str.h"
#include "db/table.h"

// Owned by the server process: a numbered setting's text (or its default).
str ctrl_read_registry(int number);
// Owned by the accounts unit: the account's type, a column of its row in its
// type table ("extensions" or "conferences"), and its domain id.
bool is_extension(int account);
bool is_conference(int account);
str get_extension_value(int account, const str& column);
int account_domain(int account);
// The global table of tenant domains, declared by the schema.
extern table domains;

namespace {

constexpr int language_audio_setting = 165;
constexpr int language_web_setting = 167;
constexpr int max_code_length = 16;

const str english("en");
const str lang_web_column("lang_web");
const str conference_language_column("language");

str setting_or_english(int setting)
{
    str code = ctrl_read_registry(setting);
    return is_language_code(code) ? code : english;
}

} // namespace

bool is_language_code(const str& code)
{
    int n = code.length();
    if (n < 1 || n > max_code_length) return false;
    const unsigned char* bytes = code.peek_bytes();
    for (int i = 0; i < n; i++) {
        unsigned char c = bytes[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
        if (!allowed) return false;
    }
    return true;
}

str get_system_web_language()
{
    return setting_or_english(language_web_setting);
}

str get_system_audio_language()
{
    return setting_or_english(language_audio_setting);
}

str get_domain_web_language(int domain)
{
    if (domain != 0) {
        str code = domains.get(domain, lang_web_column);
        if (is_language_code(code)) return code;
    }
    return get_system_web_language();
}

str get_user_web_language(int account)
{
    if (is_extension(account)) {
        str code = get_extension_value(account, lang_web_column);
        if (is_language_code(code)) return code;
    } else if (is_conference(account)) {
        // The room's row in "conferences" is its type-table row.
        str code = get_extension_value(account, conference_language_column);
        if (is_language_code(code)) return code;
    }
    return get_domain_web_language(account_domain(account));
}
