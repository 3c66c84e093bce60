// The objects that hold the texts of the web interface: the one
// class_language of the process, a class_dictionary per dictionary file (a
// page or template name; the empty name is the global file), and a
// class_file per entry with one text per language column. Plain values
// owned down the tree; nothing points into them between calls, so copies are
// deep and independent. Control half only, with ctrl_run_mutex held: the
// objects have no lock of their own.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "core/string/str.h"

class class_dictionary {
public:
    // One entry: its text in each language, by the language's column. A
    // column beyond the end of texts, or an empty text, means no text in
    // that language; the vector grows only when a text is stored in it.
    class class_file {
    public:
        class_file() = default;
        class_file(const class_file& other) = default;
        class_file& operator=(const class_file& other) = default;
        ~class_file() = default;

        std::vector<str> texts;
    };

    class_dictionary() = default;
    class_dictionary(const class_dictionary& other) = default;
    class_dictionary& operator=(const class_dictionary& other) = default;
    ~class_dictionary() = default;

    // By entry name, in byte order.
    std::map<str, class_file> entries;
};

class class_language {
public:
    class_language() = default;
    class_language(const class_language& other) = default;
    class_language& operator=(const class_language& other) = default;
    ~class_language() = default;

    // By dictionary file name, in byte order; the global file sorts first.
    std::map<str, class_dictionary> files;
    // The column of each language code: the number of codes known before it
    // was first given a text, so columns are never reused. Columns live only
    // in memory; the file names its languages in its header.
    std::map<str, int32_t> languages;
};

// The dictionary of the process. Never destroyed: a timer or page may still
// look a text up while the process exits.
extern class_language& dictionary;
