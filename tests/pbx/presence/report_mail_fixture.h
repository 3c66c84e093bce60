// Shared by the tests of the report and status mails: the mailbox fixture's
// domain and extensions with one mail server for the domain and the
// installation, the templates the test hands in, and the queued mails read
// back as their headers and decoded parts.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "clients/email_address.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/str_test_util.h"

// Template text by file name; a name not in the map reads as missing.
inline std::map<std::string, std::string>& report_templates()
{
    static std::map<std::string, std::string> templates;
    return templates;
}

struct read_mail {
    std::string to;
    std::string subject;
    std::string type;
    std::string body;                 // decoded when the mail is one part
    std::vector<std::string> parts;   // decoded parts of a multipart mail
    std::vector<std::string> part_types;
};

class report_mail_fixture : public voicemail_fixture {
protected:
    static constexpr const char* server_text = "192.0.2.1:9";

    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        load_test_zones();
        report_templates().clear();
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            const auto found = report_templates().find(text_of(name));
            return found == report_templates().end() ? str() : str(found->second.c_str());
        };
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
        domains.set(domain, domains_col::email_from, str("Office <office@example.test>"), false);
        domains.set(domain, domains_col::email_smtp, str(server_text), false);
        set_setting(setting::email_from, "PBX <pbx@example.test>");
        set_setting(setting::email_smtp, server_text);
        set_setting(setting::sys_name, "");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        report_templates().clear();
        voicemail_fixture::TearDown();
    }

    static std::vector<read_mail> take_mails() REQUIRES(ctrl_run_mutex)
    {
        std::vector<read_mail> mails;
        for (const email& message : email_clients()[str(server_text)].queue) {
            read_mail m;
            m.to = text_of(get_email_header(str("To"), message.headers));
            m.subject = text_of(get_email_header(str("Subject"), message.headers));
            const str type = get_email_header(str("Content-Type"), message.headers);
            m.type = text_of(type);
            const int at = type.find(str("boundary=\""));
            if (at < 0) {
                m.body = text_of(base64_decode(message.text));
            } else {
                const str boundary = type.midstr(at + 10, type.length() - at - 11);
                const std::vector<str> parts = split_mime_parts(message.text, boundary);
                for (size_t i = 1; i < parts.size(); i++) {
                    const int blank = parts[i].find(str("\r\n\r\n"));
                    const std::string head = text_of(parts[i].leftstr(blank));
                    const size_t type_at = head.find("Content-Type: ");
                    m.part_types.push_back(type_at == std::string::npos
                                               ? std::string()
                                               : head.substr(type_at + 14, head.find("\r\n", type_at) - type_at - 14));
                    m.parts.push_back(text_of(base64_decode(parts[i].midstr(blank + 4))));
                }
            }
            mails.push_back(m);
        }
        email_clients().clear();
        return mails;
    }
};
