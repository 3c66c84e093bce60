// The form actions as a browser reaches them: the router with the login
// steps and post_file installed, one domain with extensions 40 and 41, a
// second domain with extension 50, a domain administrator of each and
// sessions logged in through the login form, so that every post carries a
// real cookie and anti-forgery token.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>

#include "tests/web/server/login_fixture.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/long_job.h"

namespace forms_test {

using namespace login_test;

// The text as a posted form value: every byte but letters and digits
// percent-encoded.
inline std::string url_encoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) out += char(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// The text a page's script string stands for (an export a browser saves):
// its "\n", "\xHH" and backslash escapes undone.
inline std::string script_string_text(const std::string& escaped)
{
    std::string text;
    for (size_t i = 0; i < escaped.size(); i++) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[++i];
            if (next == 'n') text += '\n';
            else if (next == 'x') {
                text += char(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else text += next;
        } else {
            text += escaped[i];
        }
    }
    return text;
}

// A logged-in browser: its session id and token.
struct browser {
    std::string id;
    std::string token;
};

class forms_fixture : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        web_router_hooks.post_file = post_file;
        other_domain = make_domain("other.example.test");
        carol = make_extension(other_domain, {"50"});
        add_admin("dadm", "dom-pw", domain);
        add_admin("oadm", "other-pw", other_domain);
    }

    void add_admin(const char* name, const char* password, int admin_domain) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, str(name), false);
        admins.set(row, admins_col::domain, str(admin_domain, 1), false);
        admins.set(row, admins_col::password, str(password), false);
    }

    // Logs in through the login form; a super administrator is then put to
    // work in the first domain, as the domain list's link does.
    browser log_in(const char* account, const char* password) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        const std::string visitor = visit(c);
        test_connection c2;
        const std::string id = cookie_id(exchange(
            c2, post("/login.htm", std::string("login_account=") + account + "&login_password=" + password,
                     cookie(visitor))));
        EXPECT_EQ(id.size(), 20u) << account;
        session& logged_in = get_session(str(id.c_str()));
        if (session::is_admin(logged_in.type)) logged_in.variables[str("domain")] = str(domain, 1);
        return {id, text_of(logged_in.variable("token"))};
    }
    browser admin() REQUIRES(ctrl_run_mutex) { return log_in("root", "root-pw"); }
    browser domain_admin() REQUIRES(ctrl_run_mutex) { return log_in("dadm", "dom-pw"); }
    browser user() REQUIRES(ctrl_run_mutex) { return log_in("40", "alice-pw"); }

    // A form posted from the page with the browser's cookie and token.
    std::string submit(const browser& b, const std::string& page, const std::string& body,
                       const std::string& headers = std::string()) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, post("/" + page, "token=" + b.token + "&" + body, cookie(b.id) + headers));
    }
    // A multipart upload from the page; fields are (name, value) pairs, a
    // name starting with '@' a file part.
    std::string upload(const browser& b, const std::string& page,
                       const std::vector<std::pair<std::string, std::string>>& fields) REQUIRES(ctrl_run_mutex)
    {
        std::string body = "--b1\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + b.token + "\r\n";
        for (const auto& [name, value] : fields) {
            const bool file = !name.empty() && name[0] == '@';
            body += "--b1\r\nContent-Disposition: form-data; name=\"" + (file ? name.substr(1) : name) + "\"" +
                    (file ? "; filename=\"f.bin\"\r\nContent-Type: application/octet-stream" : "") + "\r\n\r\n" +
                    value + "\r\n";
        }
        body += "--b1--\r\n";
        test_connection c;
        return exchange(c, "POST /" + page + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + cookie(b.id) +
                               "Content-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // The page a changed form's answer sends the browser to, fetched as the
    // browser does after the redirect.
    std::string page_after(const browser& b, const std::string& reply) REQUIRES(ctrl_run_mutex)
    {
        EXPECT_EQ(status_of(reply), "HTTP/1.1 303 See Other") << reply;
        test_connection c;
        return exchange(c, get(header_of(reply, "Location"), cookie(b.id)));
    }
    std::string link(const browser& b, const std::string& target) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, get("/" + target, cookie(b.id)));
    }
    void open_account(const browser& b, int account) REQUIRES(ctrl_run_mutex)
    {
        get_session(str(b.id.c_str())).variables[str("id")] = str(account, 1);
    }

    static std::string id(int row) { return std::to_string(row); }
    // A row of the table with the columns given, written to its file.
    template <class C>
    static int add_row(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> values)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : values) rows.set(row, column, value_of(value), false);
        EXPECT_TRUE(rows.write_row(row, false));
        return row;
    }

    // The account's extension column.
    // The cases name it as the form does, so a name the table lacks fails.
    static std::string extension_value(int account, const char* column) REQUIRES(ctrl_run_mutex)
    {
        const auto named = extensions.column_named(str(column));
        EXPECT_TRUE(named) << column;
        return named ? text_of(get_extension_value(account, *named)) : std::string();
    }
    static int account_named(int in_domain, const char* name) REQUIRES(ctrl_run_mutex)
    {
        return find_account(in_domain, str(name));
    }
    // Runs the steps of the domain's import job as the control timer would,
    // until the job has ended; false when it has not within ten seconds.
    static bool finish_import(int in_domain) REQUIRES(ctrl_run_mutex)
    {
        return wait_until(
            [in_domain]() REQUIRES(ctrl_run_mutex) {
                run_due_timers();
                return !job_running(in_domain);
            },
            std::chrono::seconds(10), std::chrono::milliseconds(1));
    }

    int other_domain = 0;
    int carol = 0;
};

}  // namespace forms_test
