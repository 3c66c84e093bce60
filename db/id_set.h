// id_set: the row ids a value index files under one value, in ascending
// order. Most values name one or two rows (a Call-ID, an instance, a name),
// which are held in place; more ids go into sorted chunks of a few hundred.
// A tree node per id (as std::set keeps) costs twelve times the id itself,
// and a table of a hundred thousand bindings files every row in six indexes.
// Iterators stay valid only while the set is not changed.
#pragma once
#include <cstdint>
#include <iterator>
#include <vector>

class id_set {
public:
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = const int*;
        using reference = const int&;

        const_iterator() = default;
        const int& operator*() const { return owner->at(chunk, position); }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--();
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        bool operator==(const const_iterator& other) const
        {
            return chunk == other.chunk && position == other.position;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class id_set;
        const_iterator(const id_set* set, int chunk_index, int place)
            : owner(set), chunk(chunk_index), position(place)
        {
        }
        const id_set* owner = nullptr;
        // The end is (chunk count, 0); a set held in place has one chunk.
        int chunk = 0;
        int position = 0;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    id_set() = default;
    id_set(const id_set& other);
    id_set(id_set&& other) noexcept;
    id_set& operator=(const id_set& other);
    id_set& operator=(id_set&& other) noexcept;
    ~id_set();

    // False when the id was there already.
    bool insert(int id);
    // False when the id was not there.
    bool erase(int id);
    bool contains(int id) const;
    int size() const { return count; }
    bool empty() const { return count == 0; }

    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, chunk_count(), 0); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    // The first id not below (lower_bound) or above (upper_bound) the id.
    const_iterator lower_bound(int id) const;
    const_iterator upper_bound(int id) const;

    // Ids a chunk holds at most; a full chunk is split in two, except that an
    // id beyond the last starts a chunk of its own, so ids added in rising
    // order (as new rows are) fill their chunks.
    static constexpr int chunk_limit = 512;

private:
    static constexpr int held_in_place = 2;
    using chunk_list = std::vector<std::vector<int>>;

    bool in_place() const { return count <= held_in_place; }
    int chunk_count() const;
    const int& at(int chunk, int position) const;
    int chunk_size(int chunk) const;
    // The chunk an id belongs in: the first whose last id is not below it,
    // else the last chunk.
    int chunk_for(int id) const;
    void spill();  // in place -> chunks, before the third id
    void gather(); // chunks -> in place, once the ids fit again

    int count = 0;
    union {
        int few[held_in_place];
        chunk_list* chunks;
    };
};
