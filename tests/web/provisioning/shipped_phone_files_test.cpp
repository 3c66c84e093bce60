// The phone and gateway files that come with the system, rendered from the
// shipped descriptions and templates for a phone bound to two extensions
// with keys and an address book: every template renders, each XML file
// passes xmllint, no token is left behind and golden files pin the results;
// anonymous files carry no secret, XML files read no raw request data; the
// gateway templates filled as their set-up fills them match their golden
// files. Run with VANTREL_WRITE_GOLDEN=1 to rewrite the golden files after a
// deliberate change of a template (and read the differences before keeping
// them).
#include "web/provisioning/pnp_template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/text/text_utils.h"
#include "db/table.h"
#include "web/provisioning/pnp_requests.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "prov/template_variables.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "tests/web/provisioning/pnp_render_fixture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

namespace fs = std::filesystem;

const fs::path shipped = tests_source() / "../web/files";
const fs::path golden = tests_source() / "web/provisioning/golden";

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

str shipped_text(const std::string& name)
{
    const std::string text = read_text(shipped / name);
    return str(text.data(), int(text.size()));
}

// Compares with the golden file, or writes it when asked to.
void expect_golden(const std::string& name, const std::string& rendered)
{
    const fs::path path = golden / name;
    if (std::getenv("VANTREL_WRITE_GOLDEN")) {
        fs::create_directories(golden);
        std::ofstream(path, std::ios::binary) << rendered;
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(rendered, read_text(path)) << name;
}

// A token the renderer would have acted on: a brace, a name and its
// arguments. The dial plans of one make are themselves written in braces,
// with a blank after the opening one, which this does not take for a token.
const std::regex leftover_token("\\{[A-Za-z][A-Za-z0-9_-]*( [^{}\\n]*)?\\}");

// The token names of a template, lower-cased, as the renderer scans them.
std::vector<std::string> token_names(const str& text)
{
    std::vector<std::string> names;
    str rest = text;
    str before;
    str token;
    str after;
    while (next_variable(rest, before, token, after)) {
        names.push_back(text_of(token.field(0, ' ').to_lower()));
        rest = after;
    }
    return names;
}

class shipped_phone_files_test : public pnp_render_fixture {
protected:
    void SetUp() override
    {
        pnp_render_fixture::SetUp();
        load_timezones_from(shipped_text("timezones.xml"));
        load_pnp_description(shipped_text("pnp.xml"));
        load_ring_description(shipped_text("ringtones.xml"));
        load_dialplan_description(shipped_text("dialplans.xml"));

        add_domain("example.com");
        domains.set(domain, domains_col::dp, str("nanpa"), false);
        domains.set(domain, domains_col::tz, str("America/New_York"), false);
        domains.set(domain, domains_col::mb_prefix, str("*97"), false);
        domains.set(domain, domains_col::prov_pass, str("admin-Secret1"), false);
        const struct {
            int id;
            const char* name;
            const char* first;
            const char* last;
            const char* password;
        } lines[] = {{7, "40", "Anna", "Berg & Co", "pw<&>40-Secret"}, {9, "41", "Cy", "O'Neil", "pw41-Secret"}};
        for (const auto& line : lines) {
            add_extension(line.id, line.name, line.password);
            put_extension_value(line.id, str("web_pass"), str("web-Secret"));
            put_extension_value(line.id, str("mb_pin"), str("8642"));
            put_extension_value(line.id, str("first_name"), str(line.first));
            put_extension_value(line.id, str("display_name"), str(line.last));
        }
        // The phone's keys: its line, a busy lamp on 41, a speed dial, a
        // park key, a key switched off and a prefix key.
        const int list = button_lists.add(false);
        button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
        button_lists.set(list, button_lists_col::name, str("desk"), false);
        put_extension_value(7, str("profile"), str(list, 1));
        add_keys(list, {{"1", "private", "", "", ""},       {"2", "blf", "41", "", "9"},
                        {"3", "speed", "0049301234", "Office", ""}, {"4", "park", "700", "Park", ""},
                        {"5", "none", "", "", ""},          {"6", "prefix", "9", "", ""}});
        add_adrbook(0, "Al", "Shared <Sales>", "100", "");
        add_adrbook(7, "Bo", "", "207", "*2");
        add_adrbook(9, "Cy", "Own & Sons", "309", "*3");
        variables[str("auth")] = str("true");
    }
    // The entry's template rendered as a request for its first pattern gets
    // it (the name the phone asks for, with the fixture's MAC in it).
    std::string render(const str& name, const pnp_entry& entry, const std::vector<int>& ids)
        REQUIRES(ctrl_run_mutex)
    {
        pnp_vars request = variables;
        std::string file = text_of(entry.patterns.begin()->first);
        const int at = entry.patterns.begin()->second;
        if (at >= 0) file.replace(size_t(at), 12, "001122aabbcc");
        request[str("filename")] = str(file.c_str());
        request[str("content-type")] = str(entry.encoding == "xml" ? "text/xml" : "text/plain");
        return text_of(render_pnp_template(shipped_text(text_of(name)), name, entry.encoding, ids, request, 1));
    }
};

TEST_F(shipped_phone_files_test, every_template_renders_to_its_golden_file)
{
    ASSERT_GE(pnp_entries.size(), 12u);
    for (const auto& [name, entry] : pnp_entries) {
        SCOPED_TRACE(text_of(name));
        ASSERT_TRUE(fs::exists(shipped / text_of(name))) << "the entry names no shipped template";
        ASSERT_FALSE(entry.patterns.empty());
        const std::string rendered = render(name, entry, {7, 9});
        EXPECT_FALSE(rendered.empty());
        std::smatch token;
        EXPECT_FALSE(std::regex_search(rendered, token, leftover_token)) << token.str();
        if (entry.encoding == "xml") {
            const fs::path file = work / "render.xml";
            std::ofstream(file, std::ios::binary) << rendered;
            EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << rendered;
        }
        expect_golden(text_of(name), rendered);
    }
}

// The names each make asks for find that make's entries over HTTP and
// HTTPS, with the MAC from the name or the User-Agent; another make's
// User-Agent finds none. TFTP, which carries no User-Agent, reaches the
// names only one make uses, and never a name two makes share; the entries
// that open TFTP leave HTTP closed to a foreign User-Agent.
TEST_F(shipped_phone_files_test, names_find_the_entries_of_the_asking_make)
{
    const char* const yealink = "Yealink SIP-T46U 108.86.0.45";
    const char* const polycom = "FileTransport PolycomVVX-VVX_450-UA/6.4.3.5018 Type/Application";
    const char* const grandstream = "Grandstream Model HW GXP2170 SW 1.0.11.3 DevId 000b82aabbcc";
    const char* const cisco = "Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)";
    const struct {
        const char* name;
        const char* protocol;
        const char* agent;
        const char* entry;  // empty: none
        const char* mac;
        bool needs_auth;
    } cases[] = {
        {"y000000000108.cfg", "http", yealink, "yealink_common.cfg", "", false},
        {"y000000000108.cfg", "tftp", "", "yealink_common_tftp.cfg", "", false},
        {"y000000000108.cfg", "https", "", "", "", false},
        {"001122aabbcc.cfg", "http", yealink, "yealink_phone.cfg", "001122AABBCC", true},
        {"001122aabbcc-directory.xml", "https", yealink, "yealink_directory.xml", "001122AABBCC", true},
        {"001122aabbcc-directory.xml", "tftp", "", "", "", true},
        {"yealink-ca.crt", "http", yealink, "yealink_ca.crt", "", false},
        {"001122aabbcc.cfg", "https", polycom, "polycom_master.cfg", "001122AABBCC", false},
        {"001122aabbcc.cfg", "tftp", "", "", "", false},
        {"yealink-ca.crt", "tftp", "", "", "", false},
        {"001122AABBCC-sip.cfg", "https", polycom, "polycom_sip.cfg", "001122AABBCC", true},
        {"001122aabbcc-directory.xml", "http", polycom, "polycom_directory.xml", "001122AABBCC", true},
        {"001122AABBCC-sip.cfg", "tftp", "", "polycom_sip_tftp.cfg", "001122AABBCC", true},
        {"001122aabbcc-sip.cfg", "http", yealink, "", "", true},
        {"cfg001122334455.xml", "http", grandstream, "grandstream_phone.xml", "000B82AABBCC", true},
        {"cfg001122334455.xml", "http", "Grandstream GXP2170", "grandstream_phone.xml", "001122334455", true},
        {"cfg001122334455.xml", "tftp", "", "grandstream_phone_tftp.xml", "001122334455", true},
        {"cfg001122334455.xml", "http", "curl/7.88.1", "", "", true},
        {"gs001122aabbcc/phonebook.xml", "http", grandstream, "grandstream_phonebook.xml", "001122AABBCC", true},
        {"gs001122aabbcc/phonebook.xml", "tftp", "", "", "", true},
        {"spa504g.cfg", "http", cisco, "cisco_common.xml", "", false},
        {"spa504g.cfg", "tftp", "", "cisco_common_tftp.xml", "", false},
        {"spa001122aabbcc.xml", "http", cisco, "cisco_phone.xml", "001122AABBCC", true},
        {"spa001122aabbcc.xml", "tftp", "", "cisco_phone_tftp.xml", "001122AABBCC", true},
        {"spa001122aabbcc-directory.xml", "http", "Linksys/SPA942-6.1.5(a)", "cisco_directory.xml", "001122AABBCC",
         true},
        {"spa001122aabbcc-directory.xml", "tftp", "", "", "", true},
        {"001122aabbcc.cfg", "http", "Mozilla/5.0", "", "", true},
        {"spa001122aabbcc.xml", "http", yealink, "", "", true},
    };
    for (const auto& c : cases) {
        bool needs_auth = false;
        str mac;
        str matched;
        const str entry = find_pnp_entry(str(c.name), str(c.protocol), str(c.agent), needs_auth, mac, matched);
        EXPECT_EQ(text_of(entry), c.entry) << c.name << " " << c.protocol << " " << c.agent;
        if (entry.empty()) continue;
        EXPECT_EQ(text_of(mac), c.mac) << c.name;
        EXPECT_EQ(needs_auth, c.needs_auth) << c.name;
    }
}

// The account data of the fixture must reach the phone: both lines, the
// busy lamp, the dial plan for the domain's plan, both address-book rows of
// the domain and each line's own.
TEST_F(shipped_phone_files_test, each_make_carries_lines_keys_plan_and_book)
{
    const struct {
        const char* entry;
        std::vector<std::string> parts;
    } cases[] = {
        {"yealink_phone.cfg",
         {"account.1.user_name = 40\n", "account.2.user_name = 41\n", "account.1.password = pw<&>40-Secret\n",
          "linekey.2.type = 16\nlinekey.2.value = 41\nlinekey.2.label = Cy O'Neil\n",
          "linekey.3.type = 13\nlinekey.3.value = 0049301234\n", "[2-9]11|0T|011xxx.T", "voice_mail.number.2 = *9741"}},
        {"polycom_sip.cfg",
         {"reg.2.address=\"41@example.com\"", "reg.1.auth.password=\"pw&lt;&amp;&gt;40-Secret\"",
          "attendant.resourceList.2.address=\"41\"", "attendant.resourceList.2.label=\"Cy O&apos;Neil\""}},
        {"grandstream_phone.xml",
         {"<P35>40</P35>", "<P404>41</P404>", "<P34>pw&lt;&amp;&gt;40-Secret</P34>", "<P324>1</P324>",
          "<P306>41</P306>", "<P325>0</P325>", "<P309>0049301234</P309>", "{ [2-9]11 | 0 |"}},
        {"cisco_phone.xml",
         {"<User_ID_1_ ua=\"na\">40</User_ID_1_>", "<User_ID_2_ ua=\"na\">41</User_ID_2_>",
          "fnc=blf+sd+cp;sub=41@$PROXY", "fnc=sd;ext=0049301234@$PROXY;nme=Office"}},
        {"yealink_directory.xml", {"<Name>Al Shared &lt;Sales&gt;</Name>", "<Telephone>207</Telephone>",
                                   "<Name>Cy Own &amp; Sons</Name>"}},
        {"polycom_directory.xml", {"<ct>100</ct>", "<ct>207</ct>\n      <sd>2</sd>", "<ct>309</ct>"}},
        {"grandstream_phonebook.xml", {"<phonenumber>100</phonenumber>", "<phonenumber>309</phonenumber>"}},
        {"cisco_directory.xml", {"<Telephone>100</Telephone>", "<Telephone>309</Telephone>"}},
    };
    for (const auto& c : cases) {
        const auto entry = pnp_entries.find(str(c.entry));
        ASSERT_NE(entry, pnp_entries.end()) << c.entry;
        const std::string rendered = render(entry->first, entry->second, {7, 9});
        for (const std::string& part : c.parts) EXPECT_NE(rendered.find(part), std::string::npos) << c.entry << ": " << part;
    }
    // A phone with one line gets one: the Grandstream file's second account
    // block stays out, and the keys are still those of the line.
    const auto grandstream = pnp_entries.find(str("grandstream_phone.xml"));
    const std::string one_line = render(grandstream->first, grandstream->second, {7});
    EXPECT_EQ(one_line.find("<P401>"), std::string::npos) << one_line;
    EXPECT_NE(one_line.find("<P306>41</P306>"), std::string::npos) << one_line;
    const auto cisco = pnp_entries.find(str("cisco_phone.xml"));
    EXPECT_EQ(render(cisco->first, cisco->second, {7}).find("User_ID_2_"), std::string::npos);
}

// Files served without device credentials: their templates hold no token
// that gives a secret, and rendered for an unknown phone (no account) or
// for the bound one they show none of the fixture's secrets.
TEST_F(shipped_phone_files_test, anonymous_files_carry_no_secret)
{
    const std::set<std::string> secrets = {"password", "sip-pass", "web-pass", "pin",
                                           "admin-pass", "admin-pin", "mac-hash", "webhash"};
    int anonymous = 0;
    for (const auto& [name, entry] : pnp_entries) {
        if (!entry.anonymous) continue;
        anonymous++;
        SCOPED_TRACE(text_of(name));
        std::vector<std::string> names = token_names(shipped_text(text_of(name)));
        // Parameter values are templates too.
        for (const std::string& token : names)
            if (token == "parameter") {
                for (int row : pnp_parms.select(pnp_parms_col::vendor, entry.vendor))
                    for (const std::string& inner : token_names(pnp_parms.get(row, pnp_parms_col::value)))
                        names.push_back(inner);
            }
        for (const std::string& token : names) EXPECT_EQ(secrets.count(token), 0u) << token;
        for (const std::vector<int>& ids : {std::vector<int>{}, std::vector<int>{7, 9}}) {
            const std::string rendered = render(name, entry, ids);
            for (const char* secret : {"Secret", "8642"}) EXPECT_EQ(rendered.find(secret), std::string::npos) << rendered;
        }
    }
    EXPECT_GE(anonymous, 4);
}

// Request data reaches XML files only escaped: no raw token that reads it.
TEST_F(shipped_phone_files_test, xml_files_read_no_raw_request_data)
{
    for (const auto& [name, entry] : pnp_entries) {
        if (entry.encoding != "xml") continue;
        for (const std::string& token : token_names(shipped_text(text_of(name))))
            EXPECT_TRUE(token != "attribute" && token != "attribute-partial" && token != "attribute-match")
                << text_of(name) << ": " << token;
    }
}

// The ring tones and dial plans the pages offer and the phones get.
TEST_F(shipped_phone_files_test, ring_tones_and_dial_plans)
{
    EXPECT_EQ(text_of(ringtone_internal), "ring1");
    EXPECT_EQ(text_of(ringtone_external), "ring2");
    EXPECT_EQ(text_of(ringtone_intercom), "intercom");
    mutex_guard engine(srv_run_mutex);
    ASSERT_EQ(ringtones.count(str("intercom")), 1u);
    EXPECT_TRUE(ringtones.at(str("intercom")).intercom);
    // Every tone has a rule for each make; the intercom tone's rules ask
    // each make to answer by itself in the form it documents.
    for (const auto& [name, tone] : ringtones) {
        for (const char* agent : {"Yealink SIP-T46U 108.86.0.45", "PolycomVVX-VVX_450-UA/6.4.3.5018",
                                  "Grandstream GXP2170 1.0.11.3", "Cisco/SPA504G-7.6.2"}) {
            bool found = false;
            for (const ringtone_entry::vendor& rule : tone.vendors) {
                if (rule.user_agent_pattern.empty()) continue;
                if (std::regex_search(agent, std::regex(text_of(rule.user_agent_pattern),
                                                        std::regex::icase | std::regex::extended)))
                    found = true;
            }
            EXPECT_TRUE(found) << text_of(name) << " " << agent;
        }
    }
    std::map<std::string, std::pair<int, std::string>> intercom;
    for (const ringtone_entry::vendor& rule : ringtones.at(str("intercom")).vendors)
        intercom[text_of(rule.user_agent_pattern)] = {int(rule.kind), text_of(rule.header)};
    EXPECT_EQ(intercom["Yealink"], std::make_pair(int(ringtone_entry::call_info), std::string("<sip:{domain}>;answer-after=0")));
    EXPECT_EQ(intercom[""], std::make_pair(int(ringtone_entry::answer_mode), std::string("Auto")));

    for (const char* plan : {"nanpa", "row"})
        for (const char* vendor : {"yealink", "polycom", "grandstream", "cisco"})
            EXPECT_FALSE(get_dialplan(str(plan), str(vendor)).empty()) << plan << " " << vendor;
    // An unknown plan falls back to the default.
    EXPECT_EQ(get_dialplan(str("unknown"), str("cisco")), get_dialplan(str("row"), str("cisco")));
}

// The gateway configurations, filled as the gateway set-up fills them
// (the e-mail renderer's brace replacement): Patton with fixed addressing,
// two routed lines of four; AudioCodes with the address and port.
TEST_F(shipped_phone_files_test, gateway_templates_render_to_their_golden_files)
{
    std::map<str, str> patton = {
        {str("pbx-ip"), str("192.0.2.10")},
        {str("pbx-port"), str("5060")},
        {str("dhcp-or-static-ip"), str("192.0.2.50")},
        {str("static-mask"), str("255.255.255.0")},
        {str("static-gateway-line1"), str("context ip router")},
        {str("static-gateway-line2"), str("route 0.0.0.0 0.0.0.0 192.0.2.1 0")},
    };
    for (int line = 1; line <= 4; line++)
        patton[str("fxoline") + str(line, 1)] =
            line <= 2 ? str::sprintf("route call %d dest-interface IF_FXO_%d", str::make_arg(line), str::make_arg(line))
                      : str();
    const std::map<str, str> audiocodes = {{str("pbx-ip"), str("192.0.2.10")}, {str("pbx-port"), str("5060")}};
    const struct {
        const char* name;
        const std::map<str, str>& values;
    } gateways[] = {{"gateway_patton.cfg", patton}, {"gateway_audiocodes.ini", audiocodes}};
    for (const auto& gateway : gateways) {
        const std::string rendered = text_of(replace_variables(shipped_text(gateway.name), gateway.values));
        EXPECT_EQ(rendered.find('{'), std::string::npos) << gateway.name;
        expect_golden(gateway.name, rendered);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
