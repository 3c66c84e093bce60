// json: the system's JSON value (number, string, boolean, array, object), built
// by parsing a text with the lenient reader below and read through its type,
// views of its elements and members, and typed member lookups with defaults.
#pragma once
#include "core/string/str.h"

class json {
public:
    // Outside texts nest a few levels at most; the bound keeps the reader's
    // recursion (and every later copy or release) within a small stack.
    static constexpr int max_depth = 64;
    // A value costs some 130 bytes of memory against two or three bytes of
    // text, so the count, not the text's length, bounds what one text may
    // take: about 35 MB at most, far beyond any request or answer we read.
    static constexpr int max_values = 1 << 18;

    enum { type_none = 0, type_number = 1, type_string = 2, type_boolean = 3, type_array = 4, type_object = 5 };

    // One token of the reader: a string's unescaped content (quoted), or the
    // characters of a number, "true", "false" or a single other byte.
    struct token {
        bool quoted = false;
        str text;
    };

    struct member;

    // Read-only view of an array's elements, in text order.
    class array_view {
    public:
        class iterator {
        public:
            explicit iterator(json* const* at) : at(at) {}
            const json& operator*() const { return **at; }
            const json* operator->() const { return *at; }
            iterator& operator++()
            {
                ++at;
                return *this;
            }
            bool operator==(const iterator& other) const { return at == other.at; }
            bool operator!=(const iterator& other) const { return at != other.at; }

        private:
            json* const* at;
        };

        array_view(json* const* items, int count) : items(items), count(count) {}
        int size() const { return count; }
        bool empty() const { return count == 0; }
        // Positions outside the array give a shared value of type none.
        const json& operator[](int position) const;
        iterator begin() const { return iterator(items); }
        iterator end() const { return iterator(items + count); }

    private:
        json* const* items;
        int count;
    };

    // Read-only view of an object's members, ordered by key bytes as unsigned
    // values, a proper prefix first; one member per key.
    class map_view {
    public:
        class iterator {
        public:
            explicit iterator(member* const* at) : at(at) {}
            const member& operator*() const { return **at; }
            const member* operator->() const { return *at; }
            iterator& operator++()
            {
                ++at;
                return *this;
            }
            bool operator==(const iterator& other) const { return at == other.at; }
            bool operator!=(const iterator& other) const { return at != other.at; }

        private:
            member* const* at;
        };

        map_view(member* const* members, int count) : members(members), count(count) {}
        int size() const { return count; }
        bool empty() const { return count == 0; }
        // The member's value, found by binary search; nullptr when missing.
        const json* find(const str& key) const;
        iterator begin() const { return iterator(members); }
        iterator end() const { return iterator(members + count); }

    private:
        member* const* members;
        int count;
    };

    json() {}
    // Reads the first value of the text; whatever follows it is ignored. A
    // syntax error is logged and the value keeps what was read before it; a
    // text nested deeper than max_depth or holding more than max_values
    // values is refused whole and reads as none.
    explicit json(const str& text);
    json(const json& other);
    json& operator=(const json& other);
    ~json();

    int get_type() const { return type; }
    const str& get_string() const { return string; }
    // Elements of arrays have no member name to look them up by.
    int get_number() const { return number; }
    bool get_boolean() const { return boolean; }
    array_view get_array() const { return array_view(elements, element_count); }
    map_view get_map() const { return map_view(members, member_count); }

    // Lookups by exact key bytes. Each gives its default when this is not an
    // object, the member is missing or has another type; none converts.
    const str& member_string(const str& name) const;
    int member_int(const str& name) const;
    bool member_bool(const str& name) const;
    const json& member_object(const str& name) const;
    const json& member_array(const str& name) const;
    bool has_string(const str& name) const;
    bool has_int(const str& name) const;
    bool has_bool(const str& name) const;
    bool has_object(const str& name) const;
    bool has_array(const str& name) const;

private:
    friend struct json_reader;

    void release();
    void copy_from(const json& other);
    const json* find_member(const str& name, int wanted_type) const;

    int type = type_none;
    int number = 0;
    str string;
    bool boolean = false;
    // Children are owned through arrays of pointers kept by hand: the header
    // stays free of containers, and growing an array while reading moves
    // pointers instead of values whose strings sit in shared rings.
    json** elements = nullptr;
    int element_count = 0;
    member** members = nullptr;
    int member_count = 0;
};

struct json::member {
    str key;
    json value;
};

// The content of a string given with its quotes (double or single), escapes
// replaced; a text shorter than two bytes or with different end bytes gives
// an empty text. Without a backslash the result shares the text's buffer.
str json_unescape(const str& quoted);
