// The messages of the internal message link, from one table: each kind names
// its element and its fields in the order they are written, and the table
// makes of each kind a struct with typed members, its writer and its reader,
// used by the half that sends it and the half that takes it alike. A field
// is read by the local name of its element, as every reader of the link
// reads (the last of repeated children winning). A required field that is
// missing makes the reader log "SOAP: <kind> without <field>, message
// dropped" and refuse the message, so that a name misspelt on one side is
// seen instead of read as empty.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/string/str.h"

// The kinds of field, each with its member's type:
//   text     always written, escaped; required
//   opt      written only when not empty; may be absent (reads as empty)
//   kept     always written, may be absent (a second form of the message
//            leaves it out)
//   raw      always written as it is (a transport name, an address and a
//            port: nothing to escape); required
//   num      a signed decimal; required
//   unum     an unsigned decimal; required
//   flag     "true" or "false"; required; only "true" reads as set
//   if_true  "<Name>true</Name>" when set, nothing otherwise
//   content  the element's whole content, escaped, without a child element
//   maybe    written when set (even empty); set when present
//   maybe_num  a signed decimal written when set; set when present
//   num_or<N>  a signed decimal, always written; absent reads as N
//   kept_flag  "true" or "false", always written; absent reads as unset;
//            only "true" reads as set
//   nocase_flag  the same, but "true" in any case reads as set
//   nocase_if_true  "<Name>true</Name>" when set; "true" in any case reads
//            as set
//   texts    one element per text, in order; every one present is read
//   headers  one "<Name name="key">value</Name>" per entry; a later one of
//            the same key wins
//   list<item>  one element per item, whose children are the item's fields
//            (an item is a field list of its own, LINK_ITEM_KINDS below)
struct link_text { using type = str; };
struct link_opt { using type = str; };
struct link_kept { using type = str; };
struct link_raw { using type = str; };
struct link_num { using type = int; };
struct link_unum { using type = uint32_t; };
struct link_flag { using type = bool; };
struct link_if_true { using type = bool; };
struct link_content { using type = str; };
struct link_maybe { using type = std::optional<str>; };
struct link_maybe_num { using type = std::optional<int>; };
template <int absent>
struct link_num_or { using type = int; };
struct link_kept_flag { using type = bool; };
struct link_nocase_flag { using type = bool; };
struct link_nocase_if_true { using type = bool; };
struct link_texts { using type = std::vector<str>; };
struct link_headers { using type = std::map<str, str>; };
template <typename item>
struct link_list { using type = std::vector<item>; };

// A member's value before anything is read into it: what an absent field
// reads as.
template <typename field_kind>
typename field_kind::type link_initial(field_kind)
{
    return {};
}
template <int absent>
int link_initial(link_num_or<absent>)
{
    return absent;
}

// The table: LINK_MESSAGE_KINDS names every kind with its struct, its
// element, its direction and its fields.
#include "server/link_messages.def"

// Every kind by its struct's name, in the order of the table.
#define LINK_KIND_ENUM(type, element_name, direction, fields) type,
enum class link_kind : uint16_t { LINK_MESSAGE_KINDS(LINK_KIND_ENUM) };
#undef LINK_KIND_ENUM
#define LINK_KIND_COUNT(type, element_name, direction, fields) +1
constexpr int link_kind_count = 0 LINK_MESSAGE_KINDS(LINK_KIND_COUNT);
#undef LINK_KIND_COUNT
// The element name of each kind (without prefix), by link_kind.
extern const char* const link_kind_elements[link_kind_count];

#define LINK_MEMBER(kind, member, name) link_##kind::type member = link_initial(link_##kind{});
#define LINK_ITEM_STRUCT(type, fields) \
    struct type {                      \
        fields(LINK_MEMBER)            \
    };
LINK_ITEM_KINDS(LINK_ITEM_STRUCT)
#undef LINK_ITEM_STRUCT
#define LINK_STRUCT(type, element_name, direction, fields) \
    struct type {                                          \
        static constexpr const char* element = element_name; \
        static constexpr link_kind kind = link_kind::type; \
        using link_type = type;                            \
        fields(LINK_MEMBER)                                \
    };
LINK_MESSAGE_KINDS(LINK_STRUCT)
#undef LINK_STRUCT
#undef LINK_MEMBER

// For each kind: the message element ("<sns:Kind>" ... "</sns:Kind>") and the
// reader of its inner text (the children, still escaped), false when a
// required field is missing (logged). A kind posted by the engine has
// link_post, which wraps it in the engine's envelope and queues it for the
// control half; one the control half sends has link_send, queued for the
// engine. Both are false when the queue refused the text (it has logged
// that).
#define LINK_SENDER_to_ctrl(type) bool link_post(const type& message);
#define LINK_SENDER_to_engine(type) bool link_send(const type& message);
#define LINK_DECLARE(type, element_name, direction, fields) \
    str link_body(const type& message);                     \
    str link_inner(const type& message);                    \
    bool link_read(const str& inner_text, type& message);   \
    LINK_SENDER_##direction(type)
LINK_MESSAGE_KINDS(LINK_DECLARE)
#undef LINK_DECLARE
#undef LINK_SENDER_to_ctrl
#undef LINK_SENDER_to_engine

// The message type a handler of one takes.
template <typename message_type>
message_type link_message_of(void (*)(const message_type&));

// A message as a half posts it for the other: the kind's struct, handed over
// whole, so that neither half writes or reads a text for it. Its text (the
// element with its fields, as the link's readers take it) is written only
// where it is read: a log line of the link, the status page's view of a
// queue, a handler that takes the text.
class posted_message {
public:
    explicit posted_message(link_kind posted_kind) : which(posted_kind) {}
    virtual ~posted_message() = default;
    posted_message(const posted_message&) = delete;
    posted_message& operator=(const posted_message&) = delete;

    link_kind kind() const { return which; }
    const char* element() const { return link_kind_elements[int(which)]; }
    // "<sns:Kind>" with the fields "</sns:Kind>".
    virtual str body() const = 0;
    // The fields alone, as the readers take them.
    virtual str inner() const = 0;

private:
    const link_kind which;
};

template <typename message_type>
class link_posted final : public posted_message {
public:
    explicit link_posted(const message_type& posted) : posted_message(message_type::kind), message(posted) {}
    str body() const override { return link_body(message); }
    str inner() const override { return link_inner(message); }

    const message_type message;
};

// A second form of a kind's element (a refusal beside the policy, a hang-up
// for a key beside the port's) as the handler of the element takes it: its
// fields copied into the handler's struct, the rest as absent.
#define LINK_COPY_MEMBER(kind, member, name) into.member = from.member;
#define LINK_ALIAS_COPY(from_type, to_type, fields)                    \
    inline void link_convert(const from_type& from, to_type& into)     \
    {                                                                  \
        fields(LINK_COPY_MEMBER)                                       \
    }
LINK_ALIASES(LINK_ALIAS_COPY)
#undef LINK_ALIAS_COPY
#undef LINK_COPY_MEMBER

// The posted message as the struct a handler takes: the struct itself when
// it is of that kind, or converted from another form of the element into
// scratch; any other kind is read from its text into scratch, as the link
// would have read it. Null when that reading refused it (logged).
template <typename message_type>
const message_type* link_as(const posted_message& posted, message_type& scratch)
{
    static_assert(std::is_same_v<message_type, typename message_type::link_type>, "a kind of the table");
    if (posted.kind() == message_type::kind) return &static_cast<const link_posted<message_type>&>(posted).message;
#define LINK_TRY_ALIAS(from_type, to_type, fields)                                              \
    if constexpr (std::is_same_v<message_type, to_type>)                                       \
        if (posted.kind() == from_type::kind) {                                                 \
            link_convert(static_cast<const link_posted<from_type>&>(posted).message, scratch); \
            return &scratch;                                                                    \
        }
    LINK_ALIASES(LINK_TRY_ALIAS)
#undef LINK_TRY_ALIAS
    return link_read(posted.inner(), scratch) ? &scratch : nullptr;
}
