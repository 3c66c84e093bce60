// made_on_use: a container that a web connection carries for the requests it
// answers (its parameters, the pieces of a page, the cookies to set), made
// when it is first written. A held WebSocket or an idle keep-alive
// connection then carries a null pointer instead of an empty map or list.
// It reads and writes like the container: the container's own calls, range
// for, assignment and comparison, and it binds to a reference to the
// container. Reading one that was never made reads an empty container and
// makes nothing.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

template <typename container>
class made_on_use {
public:
    using value_type = typename container::value_type;

    made_on_use() = default;
    made_on_use(const made_on_use&) = delete;
    made_on_use& operator=(const made_on_use&) = delete;

    made_on_use& operator=(const container& value)
    {
        get() = value;
        return *this;
    }
    made_on_use& operator=(std::initializer_list<value_type> values)
    {
        get() = values;
        return *this;
    }

    container& get()
    {
        if (!held) held = std::make_unique<container>();
        return *held;
    }
    const container& get() const { return held ? *held : empty_value(); }
    operator container&() { return get(); }
    operator const container&() const { return get(); }

    bool made() const { return held != nullptr; }
    // Lets the container go. Only where no reference to it can be held:
    // once the answer it served is complete.
    void release() { held.reset(); }

    bool empty() const { return !held || held->empty(); }
    size_t size() const { return held ? held->size() : 0; }
    // Empties it, keeping it made: a reference taken earlier stays valid.
    void clear()
    {
        if (held) held->clear();
    }

    auto begin() { return get().begin(); }
    auto end() { return get().end(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }

    template <typename key>
    auto find(const key& k)
    {
        return get().find(k);
    }
    template <typename key>
    auto find(const key& k) const
    {
        return get().find(k);
    }
    template <typename key>
    size_t count(const key& k) const
    {
        return get().count(k);
    }
    template <typename key>
    auto& operator[](key&& k)
    {
        return get()[std::forward<key>(k)];
    }
    template <typename... arguments>
    auto erase(arguments&&... a)
    {
        return get().erase(std::forward<arguments>(a)...);
    }
    template <typename... arguments>
    auto emplace(arguments&&... a)
    {
        return get().emplace(std::forward<arguments>(a)...);
    }
    template <typename... arguments>
    auto insert(arguments&&... a)
    {
        return get().insert(std::forward<arguments>(a)...);
    }

    template <typename value>
    void push_back(value&& v)
    {
        get().push_back(std::forward<value>(v));
    }
    template <typename... arguments>
    auto& emplace_back(arguments&&... a)
    {
        return get().emplace_back(std::forward<arguments>(a)...);
    }
    void pop_back() { get().pop_back(); }
    auto& back() { return get().back(); }
    const auto& back() const { return get().back(); }
    auto& front() { return get().front(); }
    const auto& front() const { return get().front(); }

    friend bool operator==(const made_on_use& a, const container& b) { return a.get() == b; }
    friend bool operator==(const made_on_use& a, const made_on_use& b) { return a.get() == b.get(); }

private:
    static const container& empty_value()
    {
        static const container none;
        return none;
    }

    std::unique_ptr<container> held;
};
