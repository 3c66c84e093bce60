// Button key templates: reading "buttons.xml" (names, keys in file order,
// later devices of a name winning, what is ignored), copying the templates a
// domain lacks into "button_lists" and "buttons" and their row files, adding
// nothing twice, the shipped file, and a failed write being reported.
#include "server/button_templates.h"

#include <filesystem>

#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

// Taken while the working directory is still the tests folder.
const std::filesystem::path shipped_buttons = tests_source() / "../web/files/buttons.xml";

str buttons_text;

str test_buttons_reader(const str& name)
{
    return name == "buttons.xml" ? buttons_text : str();
}

const char alpha_beta[] =
    "<?xml version=\"1.0\"?>\r\n<!-- templates -->\r\n<buttons>"
    "<device><name>beta</name><key><n>1</n><t>dnd</t></key></device>"
    "<device><name>alpha</name>"
    "<key><n>2</n><t>speed</t><p>100</p><l>Desk &amp; co</l></key>"
    "<key><l>only a label</l><t>blf</t><n>1</n><x>ignored</x></key>"
    "<key><t>mwi</t></key>"
    "</device></buttons>";

struct key_row {
    std::string profile, number, type, parameter, label, user, line, prefix;
    bool operator==(const key_row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const key_row& k)
{
    return out << "{" << k.profile << "," << k.number << "," << k.type << "," << k.parameter << "," << k.label << ","
               << k.user << "," << k.line << "," << k.prefix << "}";
}

std::vector<key_row> keys_of_list(int list) REQUIRES(ctrl_run_mutex)
{
    std::vector<key_row> result;
    const str profile(list, 1);
    for (int id = buttons.first(); id != 0; id = buttons.next(id)) {
        if (buttons.get(id, buttons_col::profile) != profile) continue;
        auto column = [id](buttons_col c) REQUIRES(ctrl_run_mutex) { return text(buttons.get(id, c)); };
        result.push_back({column(buttons_col::profile), column(buttons_col::number), column(buttons_col::type),
                          column(buttons_col::parameter), column(buttons_col::label), column(buttons_col::user),
                          column(buttons_col::line), column(buttons_col::prefix)});
    }
    return result;
}

// name -> list id of the domain's lists.
std::map<std::string, int> lists_of(int domain) REQUIRES(ctrl_run_mutex)
{
    std::map<std::string, int> result;
    for (int id = button_lists.first(); id != 0; id = button_lists.next(id))
        if (button_lists.get(id, button_lists_col::domain) == str(domain, 1)) result[text(button_lists.get(id, button_lists_col::name))] = id;
    return result;
}

int add_domain(const char* name) REQUIRES(ctrl_run_mutex)
{
    const int id = domains.add(false);
    domains.set(id, domains_col::name, str(name), true);
    return id;
}

class button_templates_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        buttons_file_reader = test_buttons_reader;
        buttons_text = str(alpha_beta);
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        buttons.clear();
        button_lists.clear();
        domains.clear();
        buttons_text = str();
    }

    working_folder folder;
};

TEST_F(button_templates_test, reading_the_templates)
{
    key_template_map templates;
    read_buttons_xml(str(alpha_beta), templates);
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates.begin()->first, str("alpha"));
    const std::vector<key_template>& alpha = templates[str("alpha")];
    ASSERT_EQ(alpha.size(), 3u);
    EXPECT_EQ(text(alpha[0].number), "2");
    EXPECT_EQ(text(alpha[0].type), "speed");
    EXPECT_EQ(text(alpha[0].parameter), "100");
    EXPECT_EQ(text(alpha[0].label), "Desk & co");
    EXPECT_EQ(text(alpha[1].number), "1");
    EXPECT_EQ(text(alpha[1].label), "only a label");
    EXPECT_EQ(text(alpha[2].type), "mwi");
    EXPECT_TRUE(alpha[2].number.empty() && alpha[2].parameter.empty() && alpha[2].label.empty());

    const struct {
        const char* file;
        std::map<std::string, std::vector<std::string>> expected;  // name -> types of its keys
    } cases[] = {
        // A later device of the same name replaces the keys; the last "name"
        // counts; a repeated member of a key overrides the earlier one.
        {"<buttons><device><name>a</name><key><t>dnd</t></key></device>"
         "<device><name>x</name><name>a</name><key><t>mwi</t><t>blf</t></key><key><t>park</t></key></device>"
         "</buttons>",
         {{"a", {"blf", "park"}}}},
        // No name, an empty name: dropped with their keys. No keys: an empty list.
        {"<buttons><device><key><t>dnd</t></key></device><device><name></name><key><t>dnd</t></key></device>"
         "<device><name>empty</name></device></buttons>",
         {{"empty", {}}}},
        // Other children of the root and of a device are ignored.
        {"<buttons><phone><name>p</name></phone><device><name>d</name><label>x</label>"
         "<key><t>cell</t></key></device></buttons>",
         {{"d", {"cell"}}}},
        {"<button><device><name>a</name><key><t>dnd</t></key></device></button>", {}},
        {"<Buttons><device><name>a</name></device></Buttons>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        key_template_map read;
        read_buttons_xml(str(c.file), read);
        std::map<std::string, std::vector<std::string>> got;
        for (const auto& [name, keys] : read) {
            std::vector<std::string>& types = got[text(name)];
            for (const key_template& key : keys) types.push_back(text(key.type));
        }
        EXPECT_EQ(got, c.expected) << c.file;
    }
}

TEST_F(button_templates_test, a_domain_gets_only_the_templates_it_lacks)
{
    mutex_guard control(ctrl_run_mutex);
    const int domain = add_domain("a.example.com");
    const int other = add_domain("b.example.com");
    const int beta = button_lists.add(false);
    button_lists.set(beta, button_lists_col::name, str("beta"), false);
    button_lists.set(beta, button_lists_col::domain, str(domain, 1), true);
    // A list of the name in another domain, or of another case, does not count.
    const int foreign = button_lists.add(false);
    button_lists.set(foreign, button_lists_col::name, str("alpha"), false);
    button_lists.set(foreign, button_lists_col::domain, str(other, 1), true);
    EXPECT_TRUE(has_button_list(domain, str("beta")));
    EXPECT_FALSE(has_button_list(domain, str("Beta")));
    EXPECT_FALSE(has_button_list(domain, str("alpha")));

    EXPECT_TRUE(create_domain_buttons(domain));

    const std::map<std::string, int> lists = lists_of(domain);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.at("beta"), beta);
    EXPECT_TRUE(keys_of_list(beta).empty());
    const int alpha = lists.at("alpha");
    EXPECT_TRUE(button_lists.get(alpha, button_lists_col::user).empty());
    const std::string p = std::to_string(alpha);
    EXPECT_EQ(keys_of_list(alpha), (std::vector<key_row>{
                                       {p, "2", "speed", "100", "Desk & co", "", "", ""},
                                       {p, "1", "blf", "", "only a label", "", "", ""},
                                       {p, "", "mwi", "", "", "", "", ""},
                                   }));
    // Written to disk: the list and its keys have their row files.
    EXPECT_TRUE(std::filesystem::exists(folder.folder / "button_lists" / (p + ".xml")));
    for (int id = buttons.first(); id != 0; id = buttons.next(id))
        EXPECT_TRUE(std::filesystem::exists(folder.folder / "buttons" / (std::to_string(id) + ".xml"))) << id;
}

TEST_F(button_templates_test, every_domain_once_and_nothing_the_second_time)
{
    mutex_guard control(ctrl_run_mutex);
    const int first = add_domain("a.example.com");
    const int second = add_domain("b.example.com");
    EXPECT_TRUE(add_all_button_templates());
    EXPECT_EQ(lists_of(first).size(), 2u);
    EXPECT_EQ(lists_of(second).size(), 2u);
    const int lists = button_lists.size();
    const int keys = buttons.size();
    EXPECT_EQ(keys, 2 * 4);
    EXPECT_TRUE(add_all_button_templates());
    EXPECT_EQ(button_lists.size(), lists);
    EXPECT_EQ(buttons.size(), keys);

    // A deleted template list comes back at the next load.
    button_lists.remove(lists_of(second).at("beta"));
    EXPECT_TRUE(add_all_button_templates());
    EXPECT_EQ(lists_of(second).size(), 2u);

    // A misspelt document element adds nothing anywhere.
    const int third = add_domain("c.example.com");
    buttons_text = str("<button><device><name>gamma</name></device></button>");
    EXPECT_TRUE(add_all_button_templates());
    EXPECT_TRUE(create_domain_buttons(third));
    EXPECT_TRUE(lists_of(third).empty());
}

TEST_F(button_templates_test, the_shipped_file_gives_named_lists_a_phone_can_ask_for)
{
    mutex_guard control(ctrl_run_mutex);
    buttons_text = str(read_text(shipped_buttons).c_str());
    ASSERT_FALSE(buttons_text.empty()) << shipped_buttons;
    key_template_map templates;
    read_buttons_xml(buttons_text, templates);
    ASSERT_GE(templates.size(), 3u);
    for (const auto& [name, keys] : templates) {
        // A phone names its list in a "buttons-<name>" option tag, lower
        // case and split at '-'.
        EXPECT_EQ(name, name.to_lower());
        EXPECT_LT(name.find("-"), 0) << text(name);
        EXPECT_FALSE(keys.empty()) << text(name);
        for (const key_template& key : keys) EXPECT_FALSE(key.type.empty()) << text(name);
    }
    const int domain = add_domain("a.example.com");
    EXPECT_TRUE(create_domain_buttons(domain));
    EXPECT_EQ(lists_of(domain).size(), templates.size());
}

TEST_F(button_templates_test, a_failed_write_is_reported)
{
    mutex_guard control(ctrl_run_mutex);
    start_log();
    const int domain = add_domain("a.example.com");
    // The list folder cannot be made: a file is in its place.
    std::filesystem::remove_all(folder.folder / "button_lists");
    write_text(folder.folder / "button_lists", "in the way");
    EXPECT_FALSE(create_domain_buttons(domain));
    EXPECT_TRUE(logged("Could not write button list alpha of domain " + std::to_string(domain)));
    // Both lists were still tried and are in memory.
    EXPECT_EQ(lists_of(domain).size(), 2u);
    std::filesystem::remove(folder.folder / "button_lists");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
