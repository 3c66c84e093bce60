// callback_argument: the six call forms and the count of live objects that the
// memory report shows.
#include "runtime/timer/callback_argument.h"

#include "runtime/sync/mutex.h"

namespace {

// Never destroyed: callbacks held by other globals are released during exit.
constinit lasting_mutex callback_argument_mutex_storage;

} // namespace

mutex& callback_argument_mutex = callback_argument_mutex_storage.m;
constinit int callback_objects = 0;

void callback_argument::count_object()
{
    mutex_guard guard(callback_argument_mutex);
    callback_objects++;
}

callback_argument::callback_argument()
{
    count_object();
}

callback_argument::callback_argument(function_void f) : form(1), function(f)
{
    count_object();
}

callback_argument::callback_argument(function_s f, const str& s1)
    : form(2), function(reinterpret_cast<function_void>(f)), s1(s1)
{
    count_object();
}

callback_argument::callback_argument(function_n f, int32_t n)
    : form(3), function(reinterpret_cast<function_void>(f)), n(n)
{
    count_object();
}

callback_argument::callback_argument(function_ss f, const str& s1, const str& s2)
    : form(4), function(reinterpret_cast<function_void>(f)), s1(s1), s2(s2)
{
    count_object();
}

callback_argument::callback_argument(function_sn f, const str& s1, int32_t n)
    : form(5), function(reinterpret_cast<function_void>(f)), s1(s1), n(n)
{
    count_object();
}

callback_argument::callback_argument(function_sss f, const str& s1, const str& s2, const str& s3)
    : form(6), function(reinterpret_cast<function_void>(f)), s1(s1), s2(s2), s3(s3)
{
    count_object();
}

callback_argument::callback_argument(const callback_argument& other)
    : form(other.form), function(other.function), s1(other.s1), s2(other.s2), s3(other.s3), n(other.n)
{
    count_object();
}

callback_argument& callback_argument::operator=(const callback_argument& other)
{
    if (this == &other) return *this;
    form = other.form;
    function = other.function;
    s1 = other.s1;
    s2 = other.s2;
    s3 = other.s3;
    n = other.n;
    return *this;
}

callback_argument::~callback_argument()
{
    mutex_guard guard(callback_argument_mutex);
    callback_objects--;
}

void callback_argument::invoke() const
{
    if (!function) return;
    switch (form) {
    case 1:
        function();
        break;
    case 2:
        reinterpret_cast<function_s>(function)(s1);
        break;
    case 3:
        reinterpret_cast<function_n>(function)(n);
        break;
    case 4:
        reinterpret_cast<function_ss>(function)(s1, s2);
        break;
    case 5:
        reinterpret_cast<function_sn>(function)(s1, n);
        break;
    case 6:
        reinterpret_cast<function_sss>(function)(s1, s2, s3);
        break;
    default:
        break;
    }
}
