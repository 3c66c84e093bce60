// Shared by the page template tests: a working folder with the settings and
// every table declared, the control mutex held, a request with or without a
// session of a given type, and the page pieces as one text or a list.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/support/str_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

namespace template_test {

inline bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How often the part occurs in the text, overlaps counted.
inline int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

inline std::string joined(const http_request& request)
{
    std::string text;
    for (const str& piece : request.page_parts) text += text_of(piece);
    return text;
}

inline std::vector<std::string> pieces(const http_request& request)
{
    std::vector<std::string> list;
    for (const str& piece : request.page_parts) list.push_back(text_of(piece));
    return list;
}

class fixture : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        webpages.clear();
        http_sessions.clear();
        clear_translations();
        locked_tables_fixture::TearDown();
    }

    // Binds the request to a new session of that type with the variables.
    session& log_in(session::session_t type, std::initializer_list<std::pair<const char*, const char*>> variables = {})
        REQUIRES(ctrl_run_mutex)
    {
        request.session_id = str("s0000000000000000001");
        session& web_session = http_sessions[request.session_id];
        web_session.variables.clear();
        web_session.type = type;
        for (const auto& [name, value] : variables) web_session.variables[str(name)] = str(value);
        return web_session;
    }
    session& current_session() REQUIRES(ctrl_run_mutex) { return http_sessions[request.session_id]; }

    working_folder folder;
    http_request request;
};

}  // namespace template_test
