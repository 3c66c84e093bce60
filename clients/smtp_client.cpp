// The SMTP client's clients, their attempts and the main loop's service of
// their sockets. Runs with ctrl_run_mutex held: socket events from the main
// loop, timers on the control timer queue, DNS answers from the engine link.
#include "clients/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "crypto/tls/tls.h"
#include "db/schema.h"
#include "db/table.h"
#include "core/text/random.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/callback_argument.h"
#include "server/listening_ports.h"
#include "server/run_server.h"

int smtp_attempt_timeout_ms = 60000;
int smtp_retry_pause_ms = 30000;

namespace {

int sent_count = 0;
int failed_count = 0;

// The longest back-off pause, as a multiple of the first (10 min for 30 s).
constexpr int max_pause_factor = 20;
// A logged copy of sent traffic is cut here.
constexpr int max_logged_bytes = 500;

bool log_wanted(int level, int domain, int category = log_category::EMAIL)
{
    return log_enabled(category, level) || (domain > 0 && log_enabled_for_domain(category, level, domain));
}

void log_email(int level, int domain, const str& text, const str& detail = str(), bool system_only = false,
               int category = log_category::EMAIL)
{
    log_add_with_domain(category, level, system_only ? 0 : domain, text, detail);
}

int front_domain(const email_client& client)
{
    return client.queue.empty() ? 0 : client.queue.front().domain;
}

str with_server(const email_client& client, const char* format)
{
    return str::sprintf(format, str::make_arg(client.server));
}

void arm_timer(email_client& client)
{
    client.timer.callback(http_thread_queue, int64_t(smtp_attempt_timeout_ms) * 1000000,
                          callback_argument(smtp_timeout, client.server));
}

void retry_due(const str& server) REQUIRES(ctrl_run_mutex)
{
    auto found = email_clients().find(server);
    if (found == email_clients().end()) return;
    email_client& client = found->second;
    if (client.state == smtp_idle && !client.queue.empty()) smtp_start(client);
}

// The next attempt after one that never got an answer from the server (a
// refused connect, an early close, no address, a time-out): a growing pause,
// so a dead server is not hammered and a live one is tried again without
// waiting for the next e-mail.
void retry_later(email_client& client)
{
    if (client.queue.empty()) return;
    if (client.retry_pause_ms <= 0) client.retry_pause_ms = smtp_retry_pause_ms;
    else client.retry_pause_ms = std::min(client.retry_pause_ms * 2, smtp_retry_pause_ms * max_pause_factor);
    log_email(7, front_domain(client),
              str::sprintf("%s: Next attempt in %d s", str::make_arg(client.server),
                           str::make_arg((client.retry_pause_ms + 999) / 1000)));
    client.retry_timer.callback(http_thread_queue, int64_t(client.retry_pause_ms) * 1000000,
                                callback_argument(retry_due, client.server));
}

void close_connection(email_client& client)
{
    client.connection.close();
    client.dns.stop();
}

void load_smtp_credentials(email_client& client, int domain) REQUIRES(ctrl_run_mutex)
{
    client.user = registry_value(setting::email_user);
    client.password = registry_value(setting::email_pass);
    client.tls_mode = registry_value(setting::smtp_starttls);
    if (domain == 0 || registry_value(setting::email_global) == "true") return;
    const str user = domains.get(domain, domains_col::email_user);
    if (user.empty()) return;
    client.user = user;
    client.password = domains.get(domain, domains_col::email_pass);
    client.tls_mode = domains.get(domain, domains_col::email_starttls);
}

// Credentials go only over TLS while STARTTLS is asked for: a server that
// offers none (or a path that skipped it) gets neither AUTH nor the message.
// The choice is the one loaded with the credentials, so a domain's own mail
// account follows its own setting, not the system's.
bool tls_required(const email_client& client)
{
    return !client.tls_active && !client.user.empty() && client.tls_mode == "true";
}

void smtp_send(email_client& client, const str& text, const str& shown)
{
    arm_timer(client);
    if (!client.queue.empty() && log_wanted(8, front_domain(client))) {
        if (shown.length() >= max_logged_bytes)
            log_email(8, front_domain(client),
                      str::sprintf("Send SMTP traffic (%d bytes)", str::make_arg(shown.length())),
                      shown.leftstr(max_logged_bytes));
        else
            log_email(8, front_domain(client), str("Send SMTP traffic"), shown);
    }
    if (client.tls_active && client.tls_session) client.connection.send(client.tls_session->send(text));
    else client.connection.send(text);
}

void smtp_send(email_client& client, const str& text)
{
    smtp_send(client, text, text);
}

void smtp_failed(email_client& client) REQUIRES(ctrl_run_mutex)
{
    if (!client.queue.empty()) {
        email& front = client.queue.front();
        front.tries++;
        if (front.tries < 10) {
            client.queue.push_back(front);
        } else {
            failed_count++;
            log_email(3, front.domain, str::sprintf("Dropping email after %d retries", str::make_arg(front.tries)));
        }
        client.queue.pop_front();
    }
    if (client.connection.connected()) {
        smtp_send(client, str("QUIT\r\n"));
        client.state = smtp_quit_sent;
    }
}

void fail_with_code(email_client& client, int code) REQUIRES(ctrl_run_mutex)
{
    log_email(5, front_domain(client), str::sprintf("SMTP Server returned %d", str::make_arg(code)));
    smtp_failed(client);
}

str ehlo_command() REQUIRES(ctrl_run_mutex)
{
    str host = registry_value(setting::email_domain);
    if (host.empty()) host = "localhost";
    return str::sprintf("EHLO %s\r\n", str::make_arg(host));
}

str auth_plain_payload(const email_client& client)
{
    str message;
    message += '\0';
    message += client.user;
    message += '\0';
    message += client.password;
    return base64_encode(message, 0x7FFFFFFF);
}

bool holds_line_break(const str& text)
{
    for (int i = 0; i < text.length(); i++)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return true;
    return false;
}

void smtp_send_envelope(email_client& client) REQUIRES(ctrl_run_mutex)
{
    if (client.queue.empty()) return;
    const auto& envelope = client.queue.front().envelope;
    if (client.envelope_position >= envelope.size()) return;
    const auto& [kind, value] = envelope[client.envelope_position++];
    const str address = envelope_address(value);
    if (holds_line_break(address)) {
        // Composition refuses these; one that got here anyway must not
        // become a second SMTP command.
        log_email(3, front_domain(client), str("SMTP: Envelope address with a line break refused"));
        smtp_failed(client);
        return;
    }
    smtp_send(client, (kind.to_lower() == "from" ? str("MAIL FROM:") : str("RCPT TO:")) + address + "\r\n");
}

// Sends the first envelope command, or fails the attempt when there is none.
void start_envelope(email_client& client) REQUIRES(ctrl_run_mutex)
{
    client.envelope_position = 0;
    if (client.queue.empty() || client.queue.front().envelope.empty()) {
        smtp_failed(client);
        return;
    }
    client.state = smtp_envelope_sent;
    smtp_send_envelope(client);
}

void authentication_step(email_client& client) REQUIRES(ctrl_run_mutex)
{
    if (tls_required(client)) {
        log_email(3, front_domain(client), with_server(client, "%s: No STARTTLS, credentials not sent in clear"));
        smtp_failed(client);
        return;
    }
    if (client.auth_mechanism.empty() || client.user.empty()) {
        start_envelope(client);
        return;
    }
    client.state = smtp_auth_sent;
    client.login_answers = 0;
    if (client.auth_mechanism == "PLAIN")
        smtp_send(client, str::sprintf("AUTH PLAIN %s\r\n", str::make_arg(auth_plain_payload(client))),
                  str("AUTH PLAIN ***\r\n"));
    else
        smtp_send(client, str::sprintf("AUTH %s\r\n", str::make_arg(client.auth_mechanism)));
}

// The name the server gives itself in a Message-ID: the mail domain it
// greets with, else the machine's host name; only a dot-atom of letters,
// digits, "-" and "." is taken (RFC 5322 3.6.4).
str message_id_host() REQUIRES(ctrl_run_mutex)
{
    auto usable = [](const str& name) {
        if (name.empty() || name.length() > 253 || name[0] == '.' || name[name.length() - 1] == '.') return false;
        for (int at = 0; at < name.length(); at++) {
            const char c = name[at];
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || (c == '.' && name[at - 1] != '.');
            if (!allowed) return false;
        }
        return true;
    };
    const str configured = registry_value(setting::email_domain).trim(str(" \t"));
    if (usable(configured)) return configured;
    char machine[256] = {};
    if (gethostname(machine, sizeof machine - 1) == 0 && usable(str(machine))) return str(machine);
    return str("localhost");
}

// The DATA of the queue's first message. Its Message-ID is made at the first
// attempt and kept for the retries, so that a receiver can tell a repeat.
str message_block(email& message) REQUIRES(ctrl_run_mutex)
{
    if (message.message_id.empty())
        message.message_id = str("<") + hex_encode(random_bytes(12), false) + "@" + message_id_host() + ">";
    return smtp_message_text(message, mail_date(int64_t(std::time(nullptr)), get_system_timezone()),
                             message.message_id);
}

bool in_class(int code, int hundreds)
{
    return code >= hundreds * 100 && code < hundreds * 100 + 100;
}

void act_on_reply(email_client& client, int code, const str& challenge) REQUIRES(ctrl_run_mutex)
{
    switch (client.state) {
    case smtp_greeting:
        if (!in_class(code, 2)) return fail_with_code(client, code);
        smtp_send(client, ehlo_command());
        load_smtp_credentials(client, front_domain(client));
        client.state = smtp_ehlo_sent;
        return;
    case smtp_ehlo_sent:
        if (in_class(code, 2)) {
            if (!client.tls_active && client.starttls_offered) {
                smtp_send(client, str("STARTTLS\r\n"));
                client.state = smtp_starttls_sent;
                return;
            }
            return authentication_step(client);
        }
        if (in_class(code, 5)) {
            smtp_send(client, ehlo_command());
            client.state = smtp_ehlo_repeated;
            return;
        }
        return fail_with_code(client, code);
    case smtp_ehlo_repeated:
        if (!in_class(code, 2)) return fail_with_code(client, code);
        if (tls_required(client)) {
            log_email(3, front_domain(client),
                      with_server(client, "%s: No STARTTLS after EHLO refused, credentials not sent in clear"));
            return smtp_failed(client);
        }
        return start_envelope(client);
    case smtp_starttls_sent: {
        if (!in_class(code, 2)) return fail_with_code(client, code);
        client.tls_active = true;
        client.auth_mechanism.clear();
        client.input.clear();
        tls& session = *client.tls_session;
        session.verify_certs(registry_value(setting::email_certs) != "false");
        session.start_client();
        smtp_send(client, ehlo_command());
        client.state = smtp_tls_ehlo_sent;
        return;
    }
    case smtp_tls_ehlo_sent:
        if (!in_class(code, 2)) return fail_with_code(client, code);
        return authentication_step(client);
    case smtp_auth_sent:
        if (in_class(code, 2)) return start_envelope(client);
        if (in_class(code, 3)) {
            if (client.auth_mechanism != "LOGIN") {
                log_email(5, front_domain(client),
                          str::sprintf("SMTP Server returned unexpected authentication result %d",
                                       str::make_arg(code)));
                return smtp_failed(client);
            }
            // "Username:" and "Password:" are the usual prompts; servers that
            // word them otherwise (aiosmtpd asks for "User Name") get the
            // user first and the password after, as the mechanism orders them.
            bool user_asked = client.login_answers == 0;
            if (challenge == "VXNlcm5hbWU6") user_asked = true;
            else if (challenge == "UGFzc3dvcmQ6") user_asked = false;
            client.login_answers++;
            smtp_send(client, base64_encode(user_asked ? client.user : client.password, 0x7FFFFFFF) + "\r\n",
                      str("***\r\n"));
            return;
        }
        return fail_with_code(client, code);
    case smtp_envelope_sent:
        if (!in_class(code, 2)) return fail_with_code(client, code);
        if (!client.queue.empty() && client.envelope_position < client.queue.front().envelope.size())
            return smtp_send_envelope(client);
        smtp_send(client, str("DATA\r\n"));
        client.state = smtp_data_sent;
        return;
    case smtp_data_sent:
        if (!in_class(code, 3)) return fail_with_code(client, code);
        if (client.queue.empty()) return smtp_failed(client);
        {
            const str block = message_block(client.queue.front());
            smtp_send(client, block);
        }
        client.state = smtp_message_sent;
        return;
    case smtp_message_sent:
        if (!in_class(code, 2)) return fail_with_code(client, code);
        smtp_send(client, str("QUIT\r\n"));
        sent_count++;
        client.accepted = true;
        client.retry_pause_ms = 0;
        if (!client.queue.empty()) client.queue.pop_front();
        // The server has the message; its goodbye is awaited on the side and
        // the next e-mail starts at once.
        client.goodbyes.push_back(client.connection);
        if (client.goodbyes.size() > max_goodbyes) client.goodbyes.erase(client.goodbyes.begin());
        client.connection = tcp::connection();
        client.state = smtp_idle;
        client.timer.clear();
        if (!client.queue.empty()) smtp_start(client);
        return;
    case smtp_quit_sent:
        return;
    default:
        log_email(0, front_domain(client), str("SMTP: Illegal state"));
        smtp_failed(client);
        return;
    }
}

void connect_client(email_client& client) REQUIRES(ctrl_run_mutex)
{
    if (client.queue.empty()) return;
    log_email(7, front_domain(client),
              str::sprintf("%s: Connect to %s:%d", str::make_arg(client.server), str::make_arg(client.address),
                           str::make_arg(client.port)));
    client.state = smtp_connecting;
    const ip_port target(parse_ip_address(client.address), client.port);
    // A mail server named by an administrator never is one of the server's
    // own ports, where the mail's lines would arrive from its own address.
    // Without a socket the loop tells the failure.
    if (own_listening_port(target)) {
        log_email(2, front_domain(client),
                  str::sprintf("%s: Refused to connect to %s:%d, a listening port of this server itself",
                               str::make_arg(client.server), str::make_arg(client.address),
                               str::make_arg(client.port)));
        wake_run_server();
        return;
    }
    client.connection.connect(target, false);
    // Mails are sent from call events too, while the loop waits with the
    // sockets it knew: the greeting would otherwise wait for its time-out.
    wake_run_server();
    arm_timer(client);
}

// Whether the byte at position starts a UTF-8 sequence, and of how many
// bytes; 1 for anything that is not a complete sequence.
int utf8_sequence_length(const str& value, int position)
{
    const unsigned char lead = static_cast<unsigned char>(value[position]);
    int length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (position + length > value.length()) return 1;
    for (int i = 1; i < length; i++)
        if ((static_cast<unsigned char>(value[position + i]) & 0xC0) != 0x80) return 1;
    return length;
}

int q_width(unsigned char byte)
{
    if (byte == ' ') return 1;
    if (byte < 0x20 || byte >= 0x7F || byte == '?' || byte == '=' || byte == '_') return 3;
    return 1;
}

}  // namespace

email_client::email_client() = default;
email_client::~email_client()
{
    timer.clear();
    retry_timer.clear();
}

std::map<str, email_client>& email_clients()
{
    static std::map<str, email_client>& clients = *new std::map<str, email_client>;
    return clients;
}

int emails_sent()
{
    return sent_count;
}

int emails_failed()
{
    return failed_count;
}

void count_unqueued_email()
{
    failed_count++;
}

str encode_header(const str& name, const str& value)
{
    const str prefix = name + ": ";
    if (!needs_header_encoding(value) && prefix.length() + value.length() < 72) return prefix + value;
    str line = prefix + "=?UTF-8?Q?";
    int count = prefix.length() + 9;
    static const char hex[] = "0123456789ABCDEF";
    for (int at = 0; at < value.length();) {
        const int length = utf8_sequence_length(value, at);
        int width = 0;
        for (int i = 0; i < length; i++) width += q_width(static_cast<unsigned char>(value[at + i]));
        // A character stays in one encoded word (RFC 2047 section 5); the
        // word ends before 72 columns.
        if (count > 66 || count + width > 69) {
            line += "?=\r\n =?UTF-8?Q?";
            count = 11;
        }
        for (int i = 0; i < length; i++, at++) {
            const unsigned char byte = static_cast<unsigned char>(value[at]);
            if (byte == ' ') {
                line += '_';
            } else if (q_width(byte) == 3) {
                line += '=';
                line += hex[byte >> 4];
                line += hex[byte & 15];
            } else {
                line += static_cast<char>(byte);
            }
        }
        count += width;
    }
    line += "?=";
    return line;
}

str smtp_message_text(const email& message, const str& date, const str& message_id)
{
    str block;
    for (const auto& [name, value] : message.headers) {
        if (!name.empty() && name[0] == '-') continue;
        // These are the sender's own to write, once each.
        if (name.equals_nocase("Date") || name.equals_nocase("Message-ID") || name.equals_nocase("MIME-Version") ||
            name.equals_nocase("Content-Length"))
            continue;
        block += encode_header(name, value.trim(str(" \t\r\n")));
        block += "\r\n";
    }
    block += str("Date: ") + date + "\r\n";
    block += str("Message-ID: ") + message_id + "\r\n";
    block += "MIME-Version: 1.0\r\n\r\n";
    // A line that starts with "." gets one more (RFC 5321 4.5.2), so that no
    // line of the text can end the data early.
    const str& text = message.text;
    for (int at = 0; at < text.length(); at++) {
        if (text[at] == '.' && (at == 0 || text[at - 1] == '\n')) block += '.';
        block += text[at];
    }
    // The ending "." stands on a line of its own; a text that ends its last
    // line gets no empty line added.
    if (text.length() < 2 || text.rightstr(2) != "\r\n") block += "\r\n";
    block += ".\r\n";
    return block;
}

str envelope_address(const str& value)
{
    if (value.empty()) return str();
    const int length = value.length();
    if (value[0] == '"') {
        const int last_quote = value.rfind("\"");
        if (last_quote > 0) return angle_address(value.midstr(last_quote + 1).trim(str(" \t\r\n")));
    }
    int open = 0;
    int close = 0;
    for (int at = 0; at < length; at++) {
        if (value[at] == '<') open = at;
        else if (value[at] == '>' && close == 0 && at > 0 && at > open) close = at;
    }
    if (close > open && value[open] == '<') return value.midstr(open, close - open + 1);
    return angle_address(value);
}

int parse_smtp_reply(email_client& client, bool& starttls_seen)
{
    for (;;) {
        const str line = cut_crlf_line(client.input);
        if (line.empty()) return 0;
        if (line.length() > 4 && line.leftstr(3) == "250") {
            const str keyword = line.midstr(4).word(0, str(" "));
            if (keyword == "AUTH") {
                std::set<str> mechanisms;
                for (int n = 1;; n++) {
                    const str word = line.midstr(4).word(n, str(" "));
                    if (word.empty()) break;
                    mechanisms.insert(word.to_upper());
                }
                if (mechanisms.count(str("PLAIN"))) client.auth_mechanism = "PLAIN";
                else if (mechanisms.count(str("LOGIN"))) client.auth_mechanism = "LOGIN";
                else client.auth_mechanism.clear();
            } else if (keyword == "STARTTLS") {
                starttls_seen = client.tls_mode == "true";
            }
        }
        // A final line is the code and a blank, or the code alone (RFC 5321
        // section 4.2: the text after the code is optional).
        if ((line.length() >= 4 && line[3] == ' ') || line.length() == 3) return line.word(0, str(" ")).to_int();
    }
}

bool queue_email(email_client& client, const email& message)
{
    if (client.queue.size() >= max_queued_emails) {
        failed_count++;
        log_email(2, message.domain,
                  str::sprintf("%s: Queue full, dropping email", str::make_arg(client.server)));
        return false;
    }
    client.queue.push_back(message);
    email_headers& headers = client.queue.back().headers;
    std::erase_if(headers, [](const auto& pair) { return (!pair.first.empty() && pair.first[0] == '-') || pair.first == "sms"; });
    if (client.state == smtp_idle && !client.retry_timer.pending()) smtp_start(client);
    return true;
}

void smtp_start(email_client& client)
{
    if (client.queue.empty()) return;
    client.retry_timer.clear();
    client.accepted = false;
    client.envelope_position = 0;
    load_smtp_credentials(client, front_domain(client));
    arm_timer(client);
    client.tls_active = client.tls_mode == "tls";
    // Read once into 16 bits: the own-port check, the connect and the log
    // line all take this port.
    server_address server;
    const str refusal = read_server_address(client.server, client.tls_active ? 465 : 25, server);
    if (!refusal.empty()) {
        log_email(2, front_domain(client),
                  str::sprintf("%s: Refused to connect: %s", str::make_arg(client.server), str::make_arg(refusal)));
        client.state = smtp_idle;
        client.timer.clear();
        retry_later(client);
        return;
    }
    const str& host = server.host;
    client.port = server.port;
    if (is_host_name(host)) {
        client.state = smtp_resolving;
        if (!client.dns.ask(host, str(dns_tag_email) + client.server)) {
            log_email(7, front_domain(client), with_server(client, "%s: Could not locate server"));
            client.state = smtp_idle;
            client.timer.clear();
            retry_later(client);
        }
        return;
    }
    client.address = host;
    connect_client(client);
}

void smtp_connected(email_client& client)
{
    if (client.queue.empty()) return;
    log_email(7, front_domain(client), with_server(client, "%s: Connected"), str(), false, log_category::WEBCLIENT);
    client.input.clear();
    if (!client.tls_session) client.tls_session = std::make_unique<tls>();
    tls& session = *client.tls_session;
    session.reset();
    session.set_domain(front_domain(client));
    session.set_description(with_server(client, "SMTP %s"));
    session.verify_certs(registry_value(setting::email_certs) != "false");
    session.set_peer_name(get_host_part(client.server));
    if (client.tls_active) {
        session.start_client();
        client.connection.send(session.send(str()));
    }
    client.state = smtp_greeting;
    arm_timer(client);
}

void smtp_input(email_client& client, const str& bytes)
{
    if (client.queue.empty() && client.state != smtp_quit_sent) return;
    if (client.tls_active && client.tls_session) {
        client.input += client.tls_session->receive(bytes);
        const str reply = client.tls_session->send(str());
        if (!reply.empty()) client.connection.send(reply);
    } else {
        client.input += bytes;
    }
    for (;;) {
        const str challenge = client.input.word(1, str(" ")).word(0, str("\r\n"));
        const str received = client.input;
        bool starttls_seen = false;
        const int code = parse_smtp_reply(client, starttls_seen);
        if (starttls_seen) client.starttls_offered = true;
        if (code == 0) return;
        if (log_wanted(8, front_domain(client)))
            log_email(8, front_domain(client), str("Received SMTP traffic"), received);
        const bool was_tls = client.tls_active;
        act_on_reply(client, code, challenge);
        // Bytes after the reply that switched to TLS belong to the handshake,
        // never to the plain-text dialogue.
        if (client.tls_active != was_tls || client.input.empty()) return;
    }
}

void smtp_closed(email_client& client)
{
    const int state = client.state;
    close_connection(client);
    client.state = smtp_idle;
    client.timer.clear();
    if (client.queue.empty()) return;
    // After QUIT (or a failure the server reported) the next e-mail goes at
    // once; a close before that means the server is not taking mail now.
    if (state == smtp_quit_sent) smtp_start(client);
    else retry_later(client);
}

void smtp_dns_result(email_client& client, const str& type, const str& host, const str& address)
{
    log_email(7, front_domain(client),
              str::sprintf("%s: DNS %s returned %s", str::make_arg(client.server), str::make_arg(type.to_upper()),
                           str::make_arg(address)));
    if (client.state != smtp_resolving || client.queue.empty()) return;
    str found;
    switch (client.dns.answer(type, host, address, found)) {
    case dns_waiting::step::connect:
        client.address = found;
        connect_client(client);
        break;
    case dns_waiting::step::failed:
        log_email(7, front_domain(client), with_server(client, "%s: Could not locate server"));
        client.state = smtp_idle;
        client.timer.clear();
        close_connection(client);
        retry_later(client);
        break;
    default:
        break;
    }
}

void smtp_timeout(const str& server)
{
    auto found = email_clients().find(server);
    if (found == email_clients().end()) return;
    email_client& client = found->second;
    if (client.state == smtp_idle) return;
    log_email(3, 0, str("Timeout"), str(), true);
    // After the message was taken, or after QUIT on a failure already
    // charged, only the goodbye went missing: the e-mail now at the front
    // was never tried on this connection and is not charged for it.
    const bool nothing_to_charge = client.accepted || client.state == smtp_quit_sent;
    client.state = smtp_idle;
    close_connection(client);
    if (nothing_to_charge) {
        if (!client.queue.empty()) smtp_start(client);
        return;
    }
    smtp_failed(client);
    retry_later(client);
}

void smtp_dns_answer(const str& key, const str& type, const str& host, const str& result)
{
    auto found = email_clients().find(key);
    if (found == email_clients().end()) return;
    smtp_dns_result(found->second, type, host, result);
}

void watch_email_clients()
{
    for (auto found = email_clients().begin(); found != email_clients().end();) {
        email_client& client = found->second;
        std::erase_if(client.goodbyes, [](const tcp::connection& goodbye) REQUIRES(ctrl_run_mutex) {
            const int fd = goodbye.get_socket();
            return fd < 0 || !watch_client_socket(fd, goodbye.output_pending());
        });
        const int fd = client.connection.get_socket();
        if (fd >= 0) {
            if (!watch_client_socket(fd, client.connecting() || client.output_pending())) smtp_closed(client);
            ++found;
            continue;
        }
        if (client.state == smtp_connecting) {
            // The connect could not even start: told here, from the loop.
            smtp_closed(client);
            ++found;
            continue;
        }
        if (client.disposable() && client.goodbyes.empty()) {
            log_email(7, 0, str::sprintf("Closing connection %s", str::make_arg(client.server)), str(), true);
            found = email_clients().erase(found);
            continue;
        }
        ++found;
    }
}

void serve_email_clients()
{
    for (auto& [server, client] : email_clients()) {
        std::erase_if(client.goodbyes, [](tcp::connection& goodbye) REQUIRES(ctrl_run_mutex) {
            const int fd = goodbye.get_socket();
            if (fd < 0) return true;
            const unsigned ready = client_socket_ready(fd);
            if ((ready & client_writable) && goodbye.output_pending()) goodbye.send(str());
            // Whatever comes back answers the QUIT (or is the close): the
            // connection has done its work. Its content is not looked at.
            return (ready & client_readable) || !goodbye.connected();
        });
        const int fd = client.connection.get_socket();
        if (fd < 0) continue;
        const unsigned ready = client_socket_ready(fd);
        if (ready == 0) continue;
        if (ready & client_writable) {
            if (client.output_pending()) client.connection.send(str());
            if (client.connecting()) smtp_connected(client);
        }
        if ((ready & client_readable) || !client.connection.connected()) {
            const str data = client.connection.recv();
            if (data.empty()) {
                if (client.connection.connected()) continue;
                smtp_closed(client);
                continue;
            }
            smtp_input(client, data);
        }
    }
}
