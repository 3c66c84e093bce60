// Tests of callback_argument: every form passes exactly its stored arguments,
// copies are independent of their source, and the live-object count follows
// construction and destruction but not assignment.
#include "runtime/timer/callback_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct call_record {
    int form = 0;
    std::vector<std::string> texts;
    int32_t n = 0;
};

std::vector<call_record> calls;

void f_void() { calls.push_back({1, {}, 0}); }
void f_s(const str& a) { calls.push_back({2, {text_of(a)}, 0}); }
void f_n(int32_t n) { calls.push_back({3, {}, n}); }
void f_ss(const str& a, const str& b) { calls.push_back({4, {text_of(a), text_of(b)}, 0}); }
void f_sn(const str& a, int32_t n) { calls.push_back({5, {text_of(a)}, n}); }
void f_sss(const str& a, const str& b, const str& c)
{
    calls.push_back({6, {text_of(a), text_of(b), text_of(c)}, 0});
}

int live_callbacks()
{
    callback_argument_mutex.lock();
    int count = callback_objects;
    callback_argument_mutex.unlock();
    return count;
}

TEST(callback_argument, each_form_passes_its_stored_arguments)
{
    // Bytes a C-string path would cut short, and the ends of the 32-bit range.
    const str binary("\0\xff\x01", 3);
    const struct {
        callback_argument action;
        call_record expected;
    } cases[] = {
        {callback_argument(f_void), {1, {}, 0}},
        {callback_argument(f_s, binary), {2, {std::string("\0\xff\x01", 3)}, 0}},
        {callback_argument(f_n, INT32_MIN), {3, {}, INT32_MIN}},
        {callback_argument(f_n, INT32_MAX), {3, {}, INT32_MAX}},
        {callback_argument(f_ss, "first", ""), {4, {"first", ""}, 0}},
        {callback_argument(f_sn, "call-7", -1), {5, {"call-7"}, -1}},
        {callback_argument(f_sss, "a", "bb", "ccc"), {6, {"a", "bb", "ccc"}, 0}},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(c.action.get_form(), c.expected.form);
        c.action.invoke();
        ASSERT_EQ(calls.size(), 1u) << "form " << c.expected.form;
        EXPECT_EQ(calls[0].form, c.expected.form);
        EXPECT_EQ(calls[0].texts, c.expected.texts) << "form " << c.expected.form;
        EXPECT_EQ(calls[0].n, c.expected.n) << "form " << c.expected.form;
    }
}

TEST(callback_argument, without_a_function_invoking_does_nothing)
{
    calls.clear();
    callback_argument empty;
    EXPECT_EQ(empty.get_form(), 1);
    EXPECT_FALSE(empty.has_function());
    empty.invoke();
    callback_argument copy(empty);
    copy.invoke();
    EXPECT_TRUE(calls.empty());
}

TEST(callback_argument, copies_keep_their_arguments_when_the_source_changes)
{
    calls.clear();
    auto* source = new callback_argument(f_sss, "x", "y", "z");
    callback_argument copy(*source);
    callback_argument assigned;
    assigned = *source;
    *source = callback_argument(f_n, 42);
    delete source;
    assigned = assigned; // to itself: unchanged
    copy.invoke();
    assigned.invoke();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.form, 6);
        EXPECT_EQ(call.texts, (std::vector<std::string>{"x", "y", "z"}));
    }
}

TEST(callback_argument, live_count_follows_construction_not_assignment)
{
    int before = live_callbacks();
    {
        callback_argument a(f_n, 1);
        callback_argument b(a);
        callback_argument c;
        EXPECT_EQ(live_callbacks(), before + 3);
        c = a;
        b = c;
        EXPECT_EQ(live_callbacks(), before + 3);
    }
    EXPECT_EQ(live_callbacks(), before);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
