// callback_argument: a plain function pointer stored with its arguments, the
// one callback form of the system (timers, completions of network requests,
// queued jobs). Build it with the constructor that matches the function, keep
// or copy it, and call invoke() when the action is due.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class mutex;

class callback_argument {
public:
    using function_void = void (*)();
    using function_s = void (*)(const str&);
    using function_n = void (*)(int32_t);
    using function_ss = void (*)(const str&, const str&);
    using function_sn = void (*)(const str&, int32_t);
    using function_sss = void (*)(const str&, const str&, const str&);

    // Form 1 without a function: invoking it does nothing.
    callback_argument();
    explicit callback_argument(function_void f);
    callback_argument(function_s f, const str& s1);
    callback_argument(function_n f, int32_t n);
    callback_argument(function_ss f, const str& s1, const str& s2);
    callback_argument(function_sn f, const str& s1, int32_t n);
    callback_argument(function_sss f, const str& s1, const str& s2, const str& s3);
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    ~callback_argument();

    // Calls the function with the stored arguments; the texts are passed as
    // references to the stored values, so the function must copy what it keeps.
    void invoke() const;

    int get_form() const { return form; }
    bool has_function() const { return function != nullptr; }

private:
    void count_object();

    // 1 f(), 2 f(s1), 3 f(n), 4 f(s1, s2), 5 f(s1, n), 6 f(s1, s2, s3).
    int form = 1;
    // Stored as the one function type every other converts to and back from.
    function_void function = nullptr;
    str s1;
    str s2;
    str s3;
    int32_t n = 0;
};

// Live callback_argument objects (timeouts included, since a timeout carries
// one). Read it under callback_argument_mutex; the memory report prints it.
extern int callback_objects;
extern mutex& callback_argument_mutex;
