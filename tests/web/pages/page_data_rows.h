// Rows for the page data tests: domains with their names, accounts of any
// type with their primary name, bindings, and Python's JSON parser as the
// judge of the JSON texts.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "db/schema.h"
#include "db/table.h"
#include "tests/support/str_test_util.h"

template <class C>
inline void put_row(typed_table<C>& rows, int id, std::initializer_list<std::pair<C, str>> values)
    REQUIRES(ctrl_run_mutex)
{
    for (const auto& [column, value] : values) rows.set(id, column, value, false);
}

// A domain named by its first name; every name (the first one included) is
// a "domain_alias" row, added in the order given.
inline int make_domain(std::initializer_list<const char*> names, const char* country = "1") REQUIRES(ctrl_run_mutex)
{
    const int domain = domains.add(false);
    put_row(domains, domain, {{domains_col::name, str(*names.begin())}, {domains_col::country_code, str(country)}});
    for (const char* name : names) put_row(domain_alias, domain_alias.add(false), {{domain_alias_col::name, str(name)}, {domain_alias_col::domain, str(domain, 1)}});
    return domain;
}

// An account with its primary name and its row in the type table.
template <class C>
inline int make_account(int domain, const str& name, const char* type, typed_table<C>& rows, bool disabled = false)
    REQUIRES(ctrl_run_mutex)
{
    const int row = rows.add(false);
    const int id = users.add(false);
    const int alias = user_alias.add(false);
    put_row(user_alias, alias, {{user_alias_col::name, name}, {user_alias_col::user, str(id, 1)}, {user_alias_col::domain, str(domain, 1)}});
    put_row(users, id, {{users_col::alias, str(alias, 1)}, {users_col::type, str(type)}, {users_col::id, str(row, 1)}, {users_col::domain, str(domain, 1)}});
    if (disabled) users.set(id, users_col::disabled, str("true"), false);
    return id;
}

inline int make_binding(int domain, int account, const char* event = "") REQUIRES(ctrl_run_mutex)
{
    const int row = registrations.add(false);
    put_row(registrations, row,
            {{registrations_col::domain, str(domain, 1)}, {registrations_col::tuser, str(account, 1)}, {registrations_col::fuser, str(account, 1)}, {registrations_col::event, str(event)}});
    return row;
}

// What python3 prints for the expression over the parsed document ("d"),
// as its repr; "error" when the text does not parse.
inline std::string python_json(const std::string& document, const std::string& expression)
{
    char path[] = "/tmp/vantrel_json_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "no file";
    FILE* file = fdopen(fd, "w");
    std::fwrite(document.data(), 1, document.size(), file);
    std::fclose(file);
    // The expression goes as an argument, its quotes closed and reopened for
    // the shell.
    std::string quoted;
    for (char c : expression) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = std::string("python3 -c 'import json,sys\ntry:\n d=json.load(open(sys.argv[1]))\n"
                                            "except ValueError:\n print(\"error\"); sys.exit()\n"
                                            "print(repr(eval(sys.argv[2])))' ") +
                                path + " '" + quoted + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}
