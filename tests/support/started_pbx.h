// vantrel started in the foreground inside a namespace, on a working folder
// holding a copy of the two-extension test data and the settings the test
// gives: where the tests of whole registrations, with sipp or a real phone,
// start from. Its rows are read back from the table files it writes.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"

// How often the part occurs in the text.
inline int count_of(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

// curl inside the namespace with the cookie jar at jar_path, kept across
// calls: the body, then a line with the status code.
inline std::string curl_with_jar(const network_namespace& ns, const std::string& jar_path,
                                 const std::string& arguments)
{
    return ns.run("curl -s --max-time 20 -b " + jar_path + " -c " + jar_path + " -w '\\n%{http_code}' " + arguments);
}

// A visitor's page, then the login form, through that jar; true when the
// login landed (302). web: curl's Host option, if any, and the base address.
inline bool log_in_with_jar(const network_namespace& ns, const std::string& jar_path, const std::string& web,
                            const std::string& account, const std::string& password)
{
    curl_with_jar(ns, jar_path, "-o /dev/null " + web + "/welcome.htm");
    return curl_with_jar(ns, jar_path,
                         "-o /dev/null --data 'login_account=" + account + "&login_password=" + password + "' " +
                             web + "/login.htm") == "\n302";
}

// The anti-forgery token a page's form carries; empty when it has none.
inline std::string form_token(const std::string& page)
{
    std::smatch found;
    if (!std::regex_search(page, found, std::regex("name=\"token\" value=\"([0-9a-z]+)\""))) return std::string();
    return found[1];
}

// Logs in through the jar as log_in_with_jar does, then reads the session's
// token from the form of the page (a path below web); empty when either fails.
inline std::string log_in_for_token(const network_namespace& ns, const std::string& jar_path, const std::string& web,
                                    const std::string& account, const std::string& password, const std::string& page)
{
    if (!log_in_with_jar(ns, jar_path, web, account, password)) return std::string();
    return form_token(curl_with_jar(ns, jar_path, web + page));
}

// A domain administrator opens the accounts (names, comma-separated) for
// plug and play through the accounts page, as its button does; false when
// the login or the page's token failed. The change lands in the tables
// shortly after; callers wait for the row they need.
inline bool open_for_plug_and_play(const network_namespace& ns, const std::string& jar_path, const std::string& web,
                                   const std::string& admin, const std::string& password, const std::string& accounts)
{
    const std::string token = log_in_for_token(ns, jar_path, web, admin, password, "/dom_accounts.htm");
    if (token.empty()) return false;
    curl_with_jar(ns, jar_path, "-F token=" + token + " -F acc_action=open_pnp -F accounts=" + accounts + " " + web +
                                    "/dom_accounts.htm");
    return true;
}

// True once something listens on the TCP port inside the namespace.
inline bool wait_for_tcp_listener(const network_namespace& ns, int port)
{
    const std::string bound = ":" + std::to_string(port) + " ";
    return wait_until([&] { return ns.run("ss -H -lnt").find(bound) != std::string::npos; }, busy_machine_bound,
                      std::chrono::milliseconds(50));
}

// True once something listens on the UDP port inside the namespace: a sipp
// phone started in the background is then ready for what is sent to it.
inline bool wait_for_udp_listener(const network_namespace& ns, int port)
{
    const std::string bound = ":" + std::to_string(port) + " ";
    return wait_until([&] { return ns.run("ss -H -lnu").find(bound) != std::string::npos; }, busy_machine_bound,
                      std::chrono::milliseconds(50));
}

// Adds column elements to a row file of the copied test data.
inline void add_row_columns(const std::filesystem::path& row_file, const std::string& columns)
{
    std::string row = read_text(row_file);
    row.insert(row.rfind("</row>"), columns);
    write_text(row_file, row);
}

// Writes the rows as 1.xml, 2.xml, ... of a table of the working directory,
// with the index of the next row.
inline void write_table_rows(const std::filesystem::path& dir, const std::string& table,
                             const std::vector<std::string>& rows)
{
    std::filesystem::create_directories(dir / table);
    for (size_t i = 0; i < rows.size(); i++) write_text(dir / table / (std::to_string(i + 1) + ".xml"), rows[i]);
    write_text(dir / table / "index.txt", std::to_string(rows.size() + 1));
}

// The table "certificates" of a working directory holding one trusted CA
// under the subject given (its PEM escaped for the row file).
inline void write_trusted_ca(const std::filesystem::path& dir, const std::string& subject, const std::string& pem)
{
    std::string escaped;
    for (char c : pem) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    write_table_rows(dir, "certificates",
                     {"<row><type>server</type><subject>" + subject + "</subject><public>" + escaped + "</public></row>"});
}

// A second tenant beside the test data's pbx.example.test: domain 2 and its
// alias row 3, the next free ids of both tables.
inline void add_second_domain(const std::filesystem::path& dir, const std::string& name = "other.example.test")
{
    write_text(dir / "domains" / "2.xml", "<row><name>" + name + "</name></row>");
    write_text(dir / "domains" / "index.txt", "3");
    write_text(dir / "domain_alias" / "3.xml", "<row><domain>2</domain><name>" + name + "</name></row>");
    write_text(dir / "domain_alias" / "index.txt", "4");
}

// The second tenant of add_second_domain with its extension 50 (account 3,
// SIP password "secret50-Yv"), and a web password for extension 40 of the
// test data, so that a user and both tenants can sign in.
inline void add_second_tenant_with_extension(const std::filesystem::path& dir)
{
    add_second_domain(dir);
    write_text(dir / "users" / "3.xml", "<row><alias>3</alias><domain>2</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "users" / "index.txt", "4");
    write_text(dir / "user_alias" / "3.xml", "<row><user>3</user><domain>2</domain><name>50</name><display>50</display></row>");
    write_text(dir / "user_alias" / "index.txt", "4");
    write_text(dir / "extensions" / "3.xml", "<row><password>secret50-Yv</password></row>");
    write_text(dir / "extensions" / "index.txt", "4");
    add_row_columns(dir / "extensions" / "1.xml", "<web_pass>user40-Pw7</web_pass>");
}

// The dial plan "Office", whose entries send a number dialled with a
// leading 9 to each trunk id in turn, given to extension 40 with its
// outside number.
inline void write_office_dial_plan(const std::filesystem::path& dir, const std::vector<int>& trunk_ids)
{
    write_table_rows(dir, "dial_plan", {"<row><name>Office</name><domain>1</domain></row>"});
    std::vector<std::string> entries;
    for (size_t i = 0; i < trunk_ids.size(); i++) {
        entries.push_back("<row><id>1</id><preference>" + std::to_string(10 * (i + 1)) + "</preference><trunk>" +
                          std::to_string(trunk_ids[i]) + "</trunk><pattern>9*</pattern></row>");
    }
    write_table_rows(dir, "dial_plan_entry", entries);
    add_row_columns(dir / "users/1.xml", "<dial_plan>1</dial_plan><ani>+19785550140</ani>");
}

#ifdef VANTREL_BUILTIN_FILES
// The pages as shipped (the build's vantrel.dat) and an administrator of the
// test data's domain, "dadm" with the password "dom-Pw7x": what the tests of
// the administration pages start from.
inline void add_shipped_pages_and_domain_admin(const std::filesystem::path& dir)
{
    std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
    write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>"});
}
#endif

// The settings of an SNMP agent on port 1161 that answers the community
// from loopback, for snmp_figure.
inline std::string snmp_agent_settings(const std::string& community)
{
    return "<ip_snmp_port>1161</ip_snmp_port><ip_snmp_community>" + community +
           "</ip_snmp_community><snmp_trusted_ip>127.0.0.1</snmp_trusted_ip>";
}

// The figure of the agent's SNMP object 1.3.6.1.4.1.32473.1.N.0, read with
// snmpget inside the namespace; -1 when snmpget did not read it, with what
// it said in output when one is given.
inline long long snmp_figure(const network_namespace& ns, const std::string& community, int id,
                             std::string* output = nullptr)
{
    const std::string object = ".1.3.6.1.4.1.32473.1." + std::to_string(id) + ".0";
    const std::string said =
        ns.run("snmpget -v1 -r 2 -t 2 -On -m '' -c " + community + " udp:127.0.0.1:1161 " + object + " 2>&1");
    const std::string prefix = object + " = INTEGER: ";
    const size_t at = said.find(prefix);
    if (at != std::string::npos) return std::stoll(said.substr(at + prefix.size()));
    if (output != nullptr) *output = said;
    return -1;
}

struct started_pbx {
    working_folder folder;
    std::filesystem::path dir;  // the working directory
    std::filesystem::path log;  // what the server logs
    peer_process server;
    // The executable started, and NAME=value pairs set for it.
    std::string binary = VANTREL_BINARY;
    std::vector<std::string> environment;
    // Changes to the copied working directory before the server starts, such
    // as rows of tables the test data does not have.
    std::function<void(const std::filesystem::path&)> prepare;

    // settings: the elements of pbx.xml. False when the server did not come
    // up with listeners sockets on port 5060 (UDP alone: 1; with TCP: 2).
    bool start(const network_namespace& ns, const std::string& settings, int listeners = 1)
    {
        dir = folder.folder / "pbx";
        std::filesystem::create_directories(dir);
        std::filesystem::copy(std::filesystem::path(VANTREL_TEST_DATA) / "two_extensions", dir,
                              std::filesystem::copy_options::recursive);
        if (prepare) prepare(dir);
        write_text(dir / "pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>" + settings +
                                        "</pbx-config>");
        log = folder.folder / "log.txt";
        return launch(ns, listeners);
    }

    // Stops the server and starts it again on the working directory as it
    // left it, logging to a file of its own: what a restart keeps.
    bool restart(const network_namespace& ns, int listeners = 1)
    {
        server.stop();
        log = folder.folder / "log_restarted.txt";
        return launch(ns, listeners);
    }

    bool launch(const network_namespace& ns, int listeners)
    {
        std::vector<std::string> command = {"ip", "netns", "exec", ns.name, "env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {binary, "--no-daemon", "--dir", dir.string()});
        if (!server.start(command, (folder.folder / "stdout.txt").string(), log.string()))
            return false;
        return wait_until(
            [&] {
                return read_text(log).find("The server is running") != std::string::npos &&
                       count_of(ns.run("ss -H -lnut"), ":5060 ") >= listeners;
            },
            busy_machine_bound, std::chrono::milliseconds(100));
    }

    // start with the web pages on HTTP port 8080 (HTTPS off) besides the
    // settings given; false also when the web port does not come up.
    bool start_web(const network_namespace& ns, const std::string& settings)
    {
        return start(ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>" + settings) &&
               wait_for_tcp_listener(ns, 8080);
    }

    // Writes the steps as the sipp scenario name.xml of the test's folder;
    // its path, for sipp's -sf.
    std::string write_sipp_scenario(const std::string& name, const std::string& steps) const
    {
        const std::filesystem::path file = folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }

    // Starts sipp as the phone of user at 127.0.0.1:5070 (media on 6100):
    // it answers one call and takes the caller's BYE, its output in the
    // test's folder as phone_out.txt and phone_err.txt.
    bool start_answering_phone(peer_process& phone, const network_namespace& ns, const std::string& user) const
    {
        return phone.start({"ip", "netns", "exec", ns.name, "sipp", "-sf",
                            write_sipp_scenario("phone", sipp_answering_phone_steps(user)), "-t", "u1", "-i",
                            "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6100", "-m", "1", "-nostdin",
                            "-timeout", "20s", "-timeout_error"},
                           (folder.folder / "phone_out.txt").string(), (folder.folder / "phone_err.txt").string());
    }

    // Every text file the test's peers left in its folder, each under its
    // name, then the server's log: what a failed assertion prints.
    std::string report() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder.folder))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "log.txt")
                text += "--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
        return text + "--- log\n" + read_text(log);
    }

    // The row files of a table of the working directory, one text each.
    std::vector<std::string> table_rows(const std::string& table) const
    {
        std::vector<std::string> rows;
        const std::filesystem::path folder_path = dir / table;
        if (!std::filesystem::exists(folder_path)) return rows;
        for (const auto& entry : std::filesystem::directory_iterator(folder_path))
            if (entry.path().extension() == ".xml") rows.push_back(read_text(entry.path()));
        return rows;
    }

    // True once a row file of the table holds the text (the server writes
    // its changes shortly after it makes them).
    bool wait_for_row_with(const std::string& table, const std::string& text) const
    {
        return wait_until(
            [&] {
                for (const std::string& row : table_rows(table))
                    if (row.find(text) != std::string::npos) return true;
                return false;
            },
            busy_machine_bound, std::chrono::milliseconds(100));
    }
};
