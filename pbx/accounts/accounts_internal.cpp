// Logging and file removal as the accounts unit does them.
#include "pbx/accounts/accounts_internal.h"

#include "core/string/file_helpers.h"
#include "runtime/log/log.h"

void account_log(int category, int level, int domain, const str& text)
{
    log_add_with_domain(category, level, domain, text);
}

void log_unknown_column(const char* table, const str& column)
{
    account_log(log_category::GENERAL, 1, 0,
                str::sprintf("Writing to column %s which table %s does not have, ignoring request",
                             str::make_arg(column), str::make_arg(table)));
}

bool confined_path(const str& path)
{
    if (path.empty() || path[0] == '/' || path.contains('\\') || path.contains('\0')) return false;
    int start = 0;
    for (int i = 0; i <= path.length(); i++) {
        if (i < path.length() && path[i] != '/') continue;
        const str step = path.midstr(start, i - start);
        if (step == "..") return false;
        start = i + 1;
    }
    return true;
}

void remove_confined_file(const str& path, bool quiet)
{
    if (!confined_path(path)) {
        if (!path.empty()) account_log(0, 1, 0, str::sprintf("Refusing to remove %s: outside its folder", str::make_arg(path)));
        return;
    }
    if (quiet && !file_exists(path)) return;
    remove_file(path, quiet);
}
