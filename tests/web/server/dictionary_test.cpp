// The dictionary of the web interface: translation.txt read and written
// (a fixture that comes back byte for byte, headers and records that are
// normalised on the way), the objects' columns and copies, the lookups with
// their fallbacks and logged misses, session texts with placeholders, the
// texts of one file, and a failed write that keeps the old file.
#include "web/server/dictionary.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "web/server/dictionary_objects.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Read while the working directory is still the tests folder.
const std::string fixture = read_text((tests_source() / "data/dictionary/translation.txt").string());

class dictionary_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fixture.empty()) << "the fixture translation.txt is missing";
        clear_translations();
    }
    void TearDown() override
    {
        clear_translations();
        web_file_hooks = web_file_duties();
        set_registry_value(setting::languages_web, str(definition_of(setting::languages_web).default_value));
    }

    static void load_text(const std::string& text)
    {
        std::filesystem::create_directories("html");
        write_text("html/translation.txt", text);
        mutex_guard control(ctrl_run_mutex);
        load_dictionary();
    }
    static std::string saved()
    {
        EXPECT_TRUE(save_dictionary());
        return read_text("html/translation.txt");
    }

    working_folder folder;
};

TEST_F(dictionary_file, the_fixture_comes_back_byte_for_byte)
{
    load_text(fixture);
    // What was read, as the lookups see it: a quoted text with a line break,
    // a TAB, doubled quotes, blanks kept, a file name with a TAB in it.
    EXPECT_EQ(translate(str("dom_extb.htm"), str("wrap"), str("en")), str("Line one\r\nline two"));
    EXPECT_EQ(translate(str("dom_extb.htm"), str("wrap"), str("de")), str("Tab\there"));
    EXPECT_EQ(translate(str("dom_extb.htm"), str("wrap"), str("fr")), str("Say \"hi\""));
    EXPECT_EQ(translate(str("odd\tname.htm"), str("x"), str("en")), str("  padded  "));
    EXPECT_EQ(translate(str("dom_extb.htm"), str("save"), str("fr")), str("Enregistrer"));
    EXPECT_EQ(translate(str("usr_index.htm"), str("caf\xC3\xA9"), str("fr")), str("\xC3\x80 caf\xC3\xA9"));
    EXPECT_EQ(registry_value(setting::languages_web), str("en de fr"));

    std::filesystem::remove("html/translation.txt");
    EXPECT_EQ(saved(), fixture);
}

TEST_F(dictionary_file, headers_and_records_are_read_as_written_and_saved_in_one_order)
{
    const struct {
        const char* what;
        std::string file;
        const char* languages;
        std::string saved;
    } cases[] = {
        {"en first, the rest in byte order",
         "\t\tfr\tde\ten\r\npages\ta\tA-fr\tA-de\tA-en\r\n", "fr de en",
         "\t\ten\tde\tfr\r\npages\ta\tA-en\tA-de\tA-fr\r\n"},
        {"codes trimmed, an empty header column dropped and the texts after it shifted",
         "\t\t de \t\ten\r\npages\ta\tA-de\tA-en\tlost\r\n", "de en",
         "\t\ten\tde\r\npages\ta\tA-en\tA-de\r\n"},
        {"an empty file name is the file before, the global one before any is named",
         "\t\ten\r\n\tglobal\tG\r\nb.htm\tone\t1\r\n\ttwo\t2\r\na.htm\tthree\t3\r\n", "en",
         "\t\ten\r\n\tglobal\tG\r\na.htm\tthree\t3\r\nb.htm\tone\t1\r\n\ttwo\t2\r\n"},
        {"a record without entry name, blank lines and entries without text are skipped",
         "\t\ten\tde\n\n\t\tnameless\r\npages\tempty\t\t\r\n\tkept\tK\r\n", "en de",
         "\t\ten\r\npages\tkept\tK\r\n"},
        {"a byte-order mark is no part of the header", "\xEF\xBB\xBF\t\ten\r\n\tok\tOK\r\n", "en",
         "\t\ten\r\n\tok\tOK\r\n"},
        {"bare line feeds and a last record without line end", "\t\ten\n\ta\tA\n\tb\tB", "en",
         "\t\ten\r\n\ta\tA\r\n\tb\tB\r\n"},
        {"no file", "", "", "\t\ten\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_translations();
        std::filesystem::remove("html/translation.txt");
        if (!c.file.empty()) load_text(c.file);
        else {
            mutex_guard control(ctrl_run_mutex);
            load_dictionary();
        }
        EXPECT_EQ(registry_value(setting::languages_web), str(c.languages));
        EXPECT_EQ(saved(), c.saved);
    }
}

TEST_F(dictionary_file, the_web_file_store_gives_the_file_when_it_is_installed)
{
    // The store is the one reader of web files; the disk copy is ignored.
    load_text("\t\ten\r\n\tdisk\tfrom disk\r\n");
    install_boundary(web_file_hooks, {.get_web_file = [](const str& name, str& stamp, int32_t, int32_t) {
                                          stamp.clear();
                                          return name == "translation.txt" ? str("\t\tde\r\n\tstore\tAus dem Speicher\r\n")
                                                                           : str();
                                      }});
    {
        mutex_guard control(ctrl_run_mutex);
        load_dictionary();
    }
    EXPECT_EQ(translate_or_empty(str(), str("store"), str("de")), str("Aus dem Speicher"));
    EXPECT_EQ(translate_or_empty(str(), str("disk"), str("en")), str());
    EXPECT_EQ(registry_value(setting::languages_web), str("de"));
}

TEST_F(dictionary_file, a_failed_write_keeps_the_old_file_and_says_so)
{
    load_text(fixture);
    // Larger than the file size limit below, so the kernel refuses the
    // write itself as it would on a full disk; root is bound by it too.
    set_translation(str("big.htm"), str("text"), str("en"), str(static_cast<unsigned char>('z'), 8000));
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = save_dictionary();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_text("html/translation.txt"), fixture);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("html"), std::filesystem::directory_iterator()), 1);
    // The dictionary in memory keeps the new text; the next save writes it.
    EXPECT_EQ(translate_or_empty(str("big.htm"), str("text"), str("en")).length(), 8000);
    EXPECT_TRUE(save_dictionary());
    EXPECT_NE(read_text("html/translation.txt").find("big.htm\ttext\tzzz"), std::string::npos);
}

class dictionary_lookups : public ::testing::Test {
protected:
    void SetUp() override { clear_translations(); }
    void TearDown() override
    {
        clear_translations();
        mutex_guard control(ctrl_run_mutex);
        http_sessions.clear();
    }
    static void set(const char* file, const char* entry, const char* language, const char* text)
    {
        set_translation(str(file), str(entry), str(language), str(text));
    }
};

TEST_F(dictionary_lookups, a_new_language_takes_the_next_column_and_grows_only_the_entry_it_is_given_to)
{
    set("pages", "first", "en", "First");
    set("pages", "second", "en", "Second");
    set("pages", "second", "de", "Zweite");
    EXPECT_EQ(dictionary.languages.at(str("en")), 0);
    EXPECT_EQ(dictionary.languages.at(str("de")), 1);
    const auto& entries = dictionary.files.at(str("pages")).entries;
    EXPECT_EQ(entries.at(str("first")).texts.size(), 1u);
    EXPECT_EQ(entries.at(str("second")).texts.size(), 2u);

    // Reading the shorter entry in the new language finds no text and
    // grows nothing.
    bool existed = true;
    EXPECT_EQ(dictionary_entry(existed, str("pages"), str("first"), str("de"), true), str());
    EXPECT_FALSE(existed);
    EXPECT_EQ(entries.at(str("first")).texts.size(), 1u);
    EXPECT_EQ(translate_or_empty(str("pages"), str("first"), str("de")), str());
    // Nor does a look-up of an unknown file, entry or language create it.
    for (const char* missing : {"nowhere", "pages"}) {
        dictionary_entry(existed, str(missing), str("third"), str("fr"), true);
        EXPECT_FALSE(existed);
    }
    EXPECT_EQ(dictionary.files.size(), 1u);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(dictionary.languages.size(), 2u);

    // A third language given to the shorter entry: its vector grows to the
    // languages known, the new one gets column 2.
    set("pages", "first", "fr", "Premier");
    EXPECT_EQ(dictionary.languages.at(str("fr")), 2);
    EXPECT_EQ(entries.at(str("first")).texts.size(), 3u);
    EXPECT_EQ(entries.at(str("second")).texts.size(), 2u);
    // A slot written through the creating look-up reads back.
    dictionary_entry(existed, str("pages"), str("first"), str("de"), false) = str("Erste");
    EXPECT_EQ(translate_or_empty(str("pages"), str("first"), str("de")), str("Erste"));
    EXPECT_TRUE(dictionary_entry(existed, str("pages"), str("first"), str("de"), true) == str("Erste") && existed);
}

TEST_F(dictionary_lookups, a_copy_changes_apart_from_what_it_was_copied_from)
{
    set("pages", "a", "en", "A");
    set("pages", "b", "de", "B");
    class_dictionary copy = dictionary.files.at(str("pages"));
    copy.entries.at(str("a")).texts[0] = str("changed");
    copy.entries[str("c")].texts.push_back(str("new"));
    copy.entries.erase(str("b"));
    EXPECT_EQ(translate_or_empty(str("pages"), str("a"), str("en")), str("A"));
    EXPECT_EQ(translate_or_empty(str("pages"), str("b"), str("de")), str("B"));
    EXPECT_EQ(dictionary.files.at(str("pages")).entries.count(str("c")), 0u);

    class_language whole = dictionary;
    set("pages", "a", "en", "later");
    set("other", "x", "it", "X");
    EXPECT_EQ(whole.files.at(str("pages")).entries.at(str("a")).texts[0], str("A"));
    EXPECT_EQ(whole.files.count(str("other")), 0u);
    EXPECT_EQ(whole.languages.count(str("it")), 0u);
}

TEST_F(dictionary_lookups, fallbacks_go_to_the_named_file_the_global_file_and_english_in_that_order)
{
    set("a", "b", "de", "a-b in German");
    set("a", "b", "en", "a-b in English");
    set("", "save", "de", "Speichern");
    set("", "save", "en", "Save");
    set("pages", "cancel", "en", "Cancel on pages");
    set("", "cancel", "en", "Cancel");
    set("", "cancel", "fr", "Annuler");
    set("pages", "empty", "de", "{}");
    set("pages", "empty", "en", "Empty");
    set("pages", "own", "de", "Eigen");
    set("", "own", "de", "global");
    const struct {
        const char* file;
        const char* entry;
        const char* language;
        const char* translated;
        const char* or_empty;
    } cases[] = {
        {"pages", "a#b", "de", "a-b in German", ""},
        {"pages", "a#b", "fr", "a-b in English", ""},
        // Runs of "#" count as one, leading ones are skipped.
        {"pages", "#a##b", "de", "a-b in German", ""},
        {"pages", "save", "de", "Speichern", ""},
        {"pages", "save", "it", "Save", ""},
        // The global file in the language comes before the page's English.
        {"pages", "cancel", "fr", "Annuler", ""},
        {"pages", "cancel", "de", "Cancel on pages", ""},
        {"pages", "cancel", "", "Cancel on pages", "Cancel on pages"},
        {"", "cancel", "fr", "Annuler", "Annuler"},
        // "{}" is a translation as empty: it stops the fallbacks.
        {"pages", "empty", "de", "", ""},
        {"pages", "empty", "fr", "Empty", ""},
        {"pages", "own", "de", "Eigen", "Eigen"},
        {"pages", "missing", "de", "", ""},
        {"nowhere", "save", "de", "Speichern", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.entry + " " + c.language);
        EXPECT_EQ(translate(str(c.file), str(c.entry), str(c.language)), str(c.translated));
        EXPECT_EQ(translate_or_empty(str(c.file), str(c.entry), str(c.language)), str(c.or_empty));
    }
}

TEST_F(dictionary_lookups, a_miss_is_logged_at_level_6_in_english_and_8_in_other_languages)
{
    system_log_capture log{{log_category::WEBSERVER}};
    set("", "save", "en", "Save");
    const struct {
        const char* entry;
        const char* language;
        const char* line;
        int level;
    } cases[] = {
        {"gone", "en", "Dictionary: Item pages gone not found", 6},
        {"lost", "", "Dictionary: Item pages lost not found", 6},
        {"gone", "de", "Dictionary: Item pages gone de not found", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        log.clear();
        EXPECT_EQ(translate(str("pages"), str(c.entry), str(c.language)), str());
        EXPECT_EQ(log.level_in(log_category::WEBSERVER, c.line), c.level);
        EXPECT_EQ(log.entries().size(), 1u);
    }
    // Hits, fallbacks that find a text and the look-up without fallback log
    // nothing.
    log.clear();
    translate(str("pages"), str("save"), str("de"));
    translate_or_empty(str("pages"), str("gone"), str("de"));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(dictionary_lookups, session_texts_fill_their_placeholders_from_the_session_variables)
{
    mutex_guard control(ctrl_run_mutex);
    set("pages", "title", "de", "Nebenstelle {0} von {1}");
    set("pages", "title", "en", "Extension {0} of {1}");
    set("pages", "second_only", "de", "Nur {1}");
    set("pages", "twice", "de", "{0} und {0}");
    set("pages", "plain", "de", "Einfach");
    set("a", "b", "de", "Aus a");
    session german;
    german.variables = {{str("lang"), str("de")}, {str("user"), str("40")}, {str("domain"), str("pbx.example")},
                        {str("braces"), str("{1}")}};
    http_sessions[str("german")] = german;
    session no_language = german;
    no_language.variables[str("lang")] = str();
    http_sessions[str("nolang")] = no_language;

    const struct {
        const char* session_id;
        const char* entry;
        const char* text;
    } cases[] = {
        {"german", "title user domain", "Nebenstelle 40 von pbx.example"},
        {"german", "  title   user  domain ", "Nebenstelle 40 von pbx.example"},
        // No {0}: the filling stops before it reaches {1}.
        {"german", "second_only user domain", "Nur {1}"},
        {"german", "twice user", "40 und {0}"},
        {"german", "title user missing", "Nebenstelle 40 von "},
        // Each search runs over the text as filled so far.
        {"german", "title braces domain", "Nebenstelle pbx.example von {1}"},
        {"german", "title", "Nebenstelle {0} von {1}"},
        {"german", "a#b", "Aus a"},
        {"german", "plain user", "Einfach"},
        {"nolang", "title user domain", "Extension 40 of pbx.example"},
        // No session: English, and no variables.
        {"unknown", "title user domain", "Extension  of "},
        {"", "plain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session_id) + ": " + c.entry);
        EXPECT_EQ(translate_for_session(str(c.session_id), str("pages"), str(c.entry)), str(c.text));
    }
    EXPECT_EQ(substitute_session_args(str("pages"), str("title user domain"), str("en"),
                                      {{str("user"), str("41")}, {str("domain"), str("b.example")}}),
              str("Extension 41 of b.example"));
}

TEST_F(dictionary_lookups, a_file_gives_each_entry_in_the_language_or_in_english)
{
    set("pages", "both", "de", "Beide");
    set("pages", "both", "en", "Both");
    set("pages", "english", "en", "English only");
    set("pages", "blank", "de", "{}");
    set("pages", "blank", "en", "Not blank");
    set("pages", "french", "fr", "Seulement");
    set("", "copyright", "en", "stored copyright");
    set("", "copyright", "de", "gespeichert");
    set("", "other", "en", "Other");
    set_registry_value(setting::app_copyright, str("(c) {0} Example"));

    const auto file_texts = [](const char* file, const char* language) {
        std::map<str, str> texts;
        get_dictionary_file(str(file), str(language), texts);
        return texts;
    };
    EXPECT_EQ(file_texts("pages", "de"), (std::map<str, str>{{str("blank"), str("{}")},
                                                             {str("both"), str("Beide")},
                                                             {str("english"), str("English only")}}));
    // No text at all in that language: nothing, even where English exists.
    EXPECT_TRUE(file_texts("pages", "it").empty());
    EXPECT_TRUE(file_texts("nowhere", "de").empty());
    // The global file's copyright is the setting's, in every language.
    for (const char* language : {"de", "fr"}) {
        SCOPED_TRACE(language);
        const auto texts = file_texts("", language);
        EXPECT_EQ(texts.at(str("copyright")), str("(c) {0} Example"));
        EXPECT_EQ(texts.at(str("other")), str("Other"));
    }
    set_registry_value(setting::app_copyright, str(definition_of(setting::app_copyright).default_value));
    // Without any English column nothing is given.
    clear_translations();
    set("pages", "only", "de", "Nur");
    EXPECT_TRUE(file_texts("pages", "de").empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
