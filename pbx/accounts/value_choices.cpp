// The fixed lists of words of the account type tables' columns: the words
// the features compare the stored value with, which the pages' choice lists
// offer.
#include "pbx/accounts/value_choices.h"

namespace {

struct column_choices {
    const char* table;
    const char* column;
    std::initializer_list<const char*> words;
};

// "fax" of mb_enable and "open" of a conference's type are read by the
// mailbox and the star codes though no page offers them: lists written by
// scripts may hold them.
const column_choices choices[] = {
    {"extensions", "mb_enable", {"true", "false", "fax"}},
    // Voicemail by e-mail: "none" is off; a value of another word would
    // look on and mail nothing.
    {"extensions", "email_vmail", {"none", "plain", "attach"}},
    {"extensions", "rec_internal", {"true", "false"}},
    {"extensions", "rec_external", {"true", "false"}},
    {"hoots", "mode", {"calls", "multicast"}},
    {"hoots", "record", {"live", "true", "static"}},
    {"hoots", "codec", {"PCMU", "PCMA", "G722"}},
    {"srvflags", "mode", {"manual", "clock"}},
    {"srvflags", "state", {"true", "false"}},
    {"srvflags", "sound", {"gong", "night", "service"}},
    {"conferences", "type", {"scheduled", "call", "open"}},
    {"conferences", "intro", {"ask_name", "none"}},
    {"acds", "algorithm", {"idle", "list"}},
};

}  // namespace

str words_refusal(std::initializer_list<const char*> words, const str& value)
{
    str listed;
    for (const char* word : words) {
        if (value == word) return str();
        listed += (listed.empty() ? str() : str(", ")) + str(word);
    }
    return str("must be one of: ") + listed;
}

str column_choice_refusal(const str& table, const str& column, const str& value)
{
    if (value.empty()) return str();
    for (const column_choices& entry : choices)
        if (table == entry.table && column == entry.column) return words_refusal(entry.words, value);
    return str();
}
