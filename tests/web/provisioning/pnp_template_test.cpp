// Provisioning templates rendered for a phone bound to two extensions of one
// domain: golden renders of plain and XML files over the control tokens,
// both loops, the account, domain, dial plan and time-zone values; XML
// renders that xmllint accepts; parameters that refer to themselves ending
// at the depth bound; secret settings and columns kept out of templates.
#include "web/provisioning/pnp_template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "crypto/x509/certificate_store.h"
#include "db/table.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/settings/settings.h"
#include "tests/web/provisioning/pnp_render_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class pnp_template_test : public pnp_render_fixture {
protected:
    void SetUp() override
    {
        pnp_render_fixture::SetUp();
        load_timezones_from(str("<timezones><zone name=\"Odd\"><gmt_offset>45900</gmt_offset></zone></timezones>"));
        load_pnp_description(str("<plug-and-play><file name=\"t.cfg\"/><file name=\"t.xml\" encoding=\"xml\"/>"
                                 "</plug-and-play>"));
        load_dialplan_description(str("<dialplans><plan name=\"nanpa\"><vendor pattern=\"yealink\">[2-9]xx&amp;"
                                      "</vendor></plan></dialplans>"));
        add_domain("example.com");
        domains.set(domain, domains_col::dp, str("nanpa"), false);
        domains.set(domain, domains_col::e911, str("911 112"), false);
        domains.set(domain, domains_col::email_pass, str("mail-secret"), false);
        domains.set(domain, domains_col::mb_prefix, str("*97"), false);
        domains.set(domain, domains_col::prov_pass, str("adm<in>"), false);
        domains.set(domain, domains_col::tz, str("Odd"), false);
        for (int account : {7, 9}) {
            add_extension(account, account == 7 ? "40" : "41", account == 7 ? "pw<&>7" : "pw9");
            put_extension_value(account, str("mb_pin"), str("1234"));
        }
        add_parameter("p", "5");
        add_parameter("self", "[{parameter self}]");
        add_parameter("nested", "({account}){lc}");
        add_adrbook(9, "Cy", "Own", "309", "*3");
        add_adrbook(0, "Al", "Shared", "100", "");
        add_adrbook(7, "Bo", "", "207", "*2");
        variables[str("a")] = str("b");
    }
    void add_parameter(const char* name, const char* value) REQUIRES(ctrl_run_mutex)
    {
        const int row = pnp_parms.add(false);
        pnp_parms.set(row, pnp_parms_col::name, str(name), false);
        pnp_parms.set(row, pnp_parms_col::value, str(value), false);
    }
    std::string render(const char* entry, const std::string& text, std::vector<int> ids = {7, 9})
        REQUIRES(ctrl_run_mutex)
    {
        const str name(entry);
        const auto found = pnp_entries.find(name);
        const str encoding = found == pnp_entries.end() ? str() : found->second.encoding;
        return text_of(render_pnp_template(str(text.c_str()), name, encoding, ids, variables, 1));
    }
};

TEST_F(pnp_template_test, golden_plain_renders)
{
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        // Scanning: braces that make no token stay; names ignore case.
        {"}{a {mac} x{}y{ }z", "}{a 001122AABBCC xyz"},
        {"{MAC}{open-curly}{close-curly}{unknown token}", "001122AABBCC{}"},
        // The output switch: one flag, any fi switches it on.
        {"{if_parm a b}x{fi_parm}y", "xy"},
        {"{if_parm a c}x{fi_parm}y", "y"},
        {"{ifn_parm a b}x{if_parm a b}z{fin_parm}y", "y"},
        {"{if_gt p 4}on{fi_gt}|{if_gt p 5}off{fi_gt}|{if_gt missing 0}gone", "on||"},
        // Pass numbers and the account loop.
        {"{lc}{lc 10}", "111"},
        {"{loop-start}[{lc}:{account}]{loop-end}", "[1:40][2:41]"},
        {"{Loop-Start 0 1}[{lc}]{LOOP-END}{loop-end}.", "[0]."},
        {"{loop-start}<{id}>{lc}", "<7>1<9>2"},
        {"{use-account 2}{account}{use-account 5}{account}{use-account 0}[{account}]", "4141[]"},
        // Parameters render with the whole id list and pass 0.
        {"{use-account 2}{parameter nested}", "(40)0"},
        {"{adrbook-start}{adrbook-name}={adrbook-number}/{adrbook-speed};{adrbook-end}",
         "Cy Own=309/3;Al Shared=100/;Bo=207/2;"},
        // Account and domain values.
        {"{password}|{pin}|{domain}|{mwicallback}|{emergency-numbers}|{admin-pass}",
         "pw<&>7|1234|example.com|*9740|911 112|adm<in>"},
        {"{dialplan yealink}|{dialplan grandstream}|{tz gmt-offset}", "[2-9]xx&||45900"},
        {"{ere x a /b/c/}{attribute x}|{attribute-partial mac 6}|{attribute-match mac [a-c]+}|{attribute none}",
         "c|001122|AABBCC|"},
        {"{enum domain lang_tones x de=1}|{enum domain name - example.com=yes}", "x|yes"},
        // Secrets stay on the server; the phone's own credentials do not.
        {"[{global pw_pass}][{global email_pass}][{starcode email_pass}][{enum domain email_pass d}]"
         "[{global max_web_requests}]",
         "[][][][d][500]"},
    };
    for (const auto& c : cases) EXPECT_EQ(render("t.cfg", c.text), c.expected) << c.text;
    // Without an account, account values are dropped.
    EXPECT_EQ(render("t.cfg", "[{account}{password}{domain}{emergency-numbers}]{mac}", {}), "[]001122AABBCC");
    // An entry that is not described renders nothing, even plain text.
    EXPECT_EQ(render("other.cfg", "plain"), "");
}

TEST_F(pnp_template_test, xml_renders_escape_values_and_are_well_formed)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\n<config mac=\"{mac}\">\n"
        "{loop-start}<line n=\"{lc}\" user=\"{account}\" pass=\"{password}\" admin=\"{admin-pass}\"/>\n{loop-end}"
        "<book>{adrbook-start}<entry name=\"{adrbook-name}\" number=\"{adrbook-number}\"/>{adrbook-end}</book>\n"
        "<plan>{dialplan yealink}</plan>\n<raw>{open-curly}{parameter nested}{close-curly}</raw>\n</config>\n";
    const std::string rendered = render("t.xml", text);
    EXPECT_EQ(rendered,
              "<?xml version=\"1.0\"?>\n<config mac=\"001122AABBCC\">\n"
              "<line n=\"1\" user=\"40\" pass=\"pw&lt;&amp;&gt;7\" admin=\"adm&lt;in&gt;\"/>\n"
              "<line n=\"2\" user=\"41\" pass=\"pw9\" admin=\"adm&lt;in&gt;\"/>\n"
              "<book><entry name=\"Cy Own\" number=\"309\"/><entry name=\"Al Shared\" number=\"100\"/>"
              "<entry name=\"Bo\" number=\"207\"/></book>\n"
              "<plan>[2-9]xx&amp;</plan>\n<raw>{(40)0}</raw>\n</config>\n");
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "pnp_template_test_render.xml";
    std::ofstream(file) << rendered;
    EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << rendered;
    std::filesystem::remove(file);
}

TEST_F(pnp_template_test, self_reference_ends_at_the_depth_bound)
{
    // Each level adds its brackets; the innermost rendering is empty.
    std::string expected;
    for (int level = 1; level < pnp_render_depth_limit; level++) expected = "[" + expected + "]";
    EXPECT_EQ(render("t.cfg", "{parameter self}"), expected);
    // A template that hashes itself ends as well.
    webpages.clear();
    EXPECT_EQ(render("t.cfg", "{filehash none.cfg}"), "");
    EXPECT_EQ(render("t.cfg", "{filehash t.cfg}").size(), 32u);
}

TEST_F(pnp_template_test, mac_hash_reads_the_binding_and_may_close_the_window)
{
    put_extension_value(7, str("pnp_open"), str("12345"));
    EXPECT_EQ(render("t.cfg", "[{mac-hash true}]"), "[]");
    const int row = macs.add(false);
    macs.set(row, macs_col::adr, str("001122AABBCC"), false);
    macs.set(row, macs_col::pass, str("bound-pass"), false);
    variables[str("mac")] = str("001122aabbcc");
    EXPECT_EQ(render("t.cfg", "[{mac-hash}]"), "[bound-pass]");
    EXPECT_EQ(text_of(extensions.get(7, extensions_col::pnp_open)), "12345");
    EXPECT_EQ(render("t.cfg", "[{mac-hash TRUE}]"), "[bound-pass]");
    EXPECT_EQ(text_of(extensions.get(7, extensions_col::pnp_open)), "");
    // A request no account was found for gets no MAC password either.
    EXPECT_EQ(render("t.cfg", "[{mac-hash}]", {}), "[]");
}

TEST_F(pnp_template_test, missing_parameters_are_logged)
{
    system_log_capture log({log_category::PROV});
    EXPECT_EQ(render("t.cfg", "{parameter nothing}x"), "x");
    EXPECT_EQ(log.level_of("PnP parameter nothing not found"), 7);
}

TEST_F(pnp_template_test, phone_keys_of_the_model_list)
{
    // Account 9 watches from key 3; account 7's phone has no list of its
    // own and takes the domain's list named like its model.
    extensions.set(7, extensions_col::profile, str(), false);
    put_extension_value(9, str("first_name"), str("Anna"));
    const int list = button_lists.add(false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
    button_lists.set(list, button_lists_col::name, str("T46S"), false);
    add_keys(list, {{"3", "blf", "201", "", "9"},     {"4", "none", "", "", ""},
                    {"5", "speed", "0049", "Office", ""}, {"6", "private", "", "", ""},
                    {"7", "prefix", "9", "", ""}});
    EXPECT_EQ(render("t.cfg", "[{blf 3}]"), "[]");  // no model: no list
    variables[str("model")] = str("T46S");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{blf 3}|{blf-label 3}|{button-label 3}|{button 3}|{yealink-button-type 3}|{blf-type 3 0 1}",
         "201|Anna|Anna|button 3|16|1"},
        {"[{button 4}][{button 6}][{button 7}][{blf 5}][{button-param 8}]", "[][line][prefix 9][][]"},
        {"{speed-label 5}={speed-number 5} {yealink-button-type 5}", "Office=0049 13"},
        {"{enum_button 3 line%20key blf=16 speed=13}|{enum_button 5 line%20key blf=16 speed=13}|"
         "{enum_button 7 line%20key blf=16}|{enum_button 8 x+y}",
         "16|13|line key|x y"},
        {"{if_button 4 none}a{fi_button}{if_button 5 none}b{fi_button}{ifn_button 4 none}c{fin_button}"
         "{if_button 8 none}d{fi_button}",
         "bc"},
        // Without an account even fi_button is dropped.
        {"{use-account 0}{if_parm a x}{fi_button}hidden", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render("t.cfg", c.text, {7}), c.expected) << c.text;
    // The extension's own list wins over the model's.
    variables.erase(str("model"));
    put_extension_value(7, str("profile"), str(list, 1));
    EXPECT_EQ(render("t.cfg", "{blf 3}", {7}), "201");
}

// Runs a shell command and gives its standard output.
std::string shell(const std::string& command)
{
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(pnp_template_test, certificate_hands_out_the_root_that_signed_the_domain_certificate)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pnp_template_test_certificate";
    std::filesystem::create_directories(folder);
    const std::string dir = folder.string();
    shell("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 "
          "-subj /CN=Example-Root >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout domain.key "
          "-out domain.csr -subj /CN=example.com >/dev/null 2>&1 && openssl x509 -req -in domain.csr -CA root.pem "
          "-CAkey root.key -CAcreateserial -out domain.pem -days 30 >/dev/null 2>&1");
    const std::string root_base64 = shell("openssl x509 -in " + dir + "/root.pem -outform DER | base64 -w0");
    ASSERT_FALSE(root_base64.empty());
    certificate_store::reset();

    system_log_capture log({log_category::PROV});
    // No certificate for the domain at all: nothing, and the log says why.
    EXPECT_EQ(render("t.cfg", "[{certificate}]"), "[]");
    EXPECT_TRUE(log.has("No certificate found for provisioning"));

    ASSERT_FALSE(certificate_store::import(str(certificate_type::domain), str("example.com"),
                                           str(file_text(folder / "domain.pem").c_str()),
                                           str(file_text(folder / "domain.key").c_str()))
                     .empty());
    // The root is not held by this server yet.
    EXPECT_EQ(render("t.cfg", "[{certificate}]"), "[]");
    EXPECT_TRUE(log.has("Certificate for Example-Root not found on this server"));

    ASSERT_FALSE(certificate_store::import(str(certificate_type::server), str("Example-Root"),
                                           str(file_text(folder / "root.pem").c_str()), str())
                     .empty());
    EXPECT_EQ(render("t.cfg", "[{certificate}]"), "[" + root_base64 + "]");
    certificate_store::reset();
    std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
