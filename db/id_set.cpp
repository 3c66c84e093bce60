// The compact id set of the value indexes: ids in place while they are few,
// sorted chunks once there are more.
#include "db/id_set.h"

#include <algorithm>
#include <climits>
#include <utility>

id_set::id_set(const id_set& other) : count(other.count)
{
    if (other.in_place())
        std::copy(other.few, other.few + other.count, few);
    else
        chunks = new chunk_list(*other.chunks);
}

id_set::id_set(id_set&& other) noexcept : count(other.count)
{
    if (other.in_place()) {
        std::copy(other.few, other.few + other.count, few);
    } else {
        chunks = other.chunks;
        other.count = 0;
    }
}

id_set& id_set::operator=(const id_set& other)
{
    if (this != &other) {
        id_set copy(other);
        *this = std::move(copy);
    }
    return *this;
}

id_set& id_set::operator=(id_set&& other) noexcept
{
    if (this != &other) {
        if (!in_place()) delete chunks;
        count = other.count;
        if (other.in_place()) {
            std::copy(other.few, other.few + other.count, few);
        } else {
            chunks = other.chunks;
            other.count = 0;
        }
    }
    return *this;
}

id_set::~id_set()
{
    if (!in_place()) delete chunks;
}

int id_set::chunk_count() const
{
    if (in_place()) return count > 0 ? 1 : 0;
    return int(chunks->size());
}

int id_set::chunk_size(int chunk) const
{
    if (in_place()) return count;
    return int((*chunks)[size_t(chunk)].size());
}

const int& id_set::at(int chunk, int position) const
{
    if (in_place()) return few[position];
    return (*chunks)[size_t(chunk)][size_t(position)];
}

int id_set::chunk_for(int id) const
{
    const chunk_list& list = *chunks;
    auto it = std::lower_bound(list.begin(), list.end(), id,
                               [](const std::vector<int>& chunk, int value) { return chunk.back() < value; });
    if (it == list.end()) --it;
    return int(it - list.begin());
}

void id_set::spill()
{
    auto* list = new chunk_list(1);
    list->front().assign(few, few + count);
    chunks = list;
}

void id_set::gather()
{
    chunk_list* list = chunks;
    int i = 0;
    for (const auto& chunk : *list)
        for (int id : chunk) few[i++] = id;
    delete list;
}

bool id_set::insert(int id)
{
    if (in_place()) {
        int* end = few + count;
        int* place = std::lower_bound(few, end, id);
        if (place != end && *place == id) return false;
        if (count < held_in_place) {
            std::move_backward(place, end, end + 1);
            *place = id;
            count++;
            return true;
        }
        spill();
    }
    chunk_list& list = *chunks;
    const int c = chunk_for(id);
    std::vector<int>& chunk = list[size_t(c)];
    auto place = std::lower_bound(chunk.begin(), chunk.end(), id);
    if (place != chunk.end() && *place == id) return false;
    count++;
    if (int(chunk.size()) < chunk_limit) {
        chunk.insert(place, id);
        return true;
    }
    if (place == chunk.end() && size_t(c) + 1 == list.size()) {
        list.emplace_back(1, id);
        return true;
    }
    // Split the full chunk in halves and put the id into its half.
    const auto half = chunk.begin() + chunk_limit / 2;
    std::vector<int> upper(half, chunk.end());
    chunk.erase(half, chunk.end());
    if (id < upper.front())
        chunk.insert(std::lower_bound(chunk.begin(), chunk.end(), id), id);
    else
        upper.insert(std::lower_bound(upper.begin(), upper.end(), id), id);
    list.insert(list.begin() + c + 1, std::move(upper));
    return true;
}

bool id_set::erase(int id)
{
    if (in_place()) {
        int* end = few + count;
        int* place = std::lower_bound(few, end, id);
        if (place == end || *place != id) return false;
        std::move(place + 1, end, place);
        count--;
        return true;
    }
    chunk_list& list = *chunks;
    const int c = chunk_for(id);
    std::vector<int>& chunk = list[size_t(c)];
    auto place = std::lower_bound(chunk.begin(), chunk.end(), id);
    if (place == chunk.end() || *place != id) return false;
    chunk.erase(place);
    if (chunk.empty()) list.erase(list.begin() + c);
    count--;
    if (in_place()) gather();
    return true;
}

bool id_set::contains(int id) const
{
    const_iterator it = lower_bound(id);
    return it != end() && *it == id;
}

id_set::const_iterator id_set::lower_bound(int id) const
{
    if (in_place()) {
        const int place = int(std::lower_bound(few, few + count, id) - few);
        return place == count ? end() : const_iterator(this, 0, place);
    }
    const int c = chunk_for(id);
    const std::vector<int>& chunk = (*chunks)[size_t(c)];
    const int place = int(std::lower_bound(chunk.begin(), chunk.end(), id) - chunk.begin());
    return place == int(chunk.size()) ? end() : const_iterator(this, c, place);
}

id_set::const_iterator id_set::upper_bound(int id) const
{
    if (in_place()) {
        const int place = int(std::upper_bound(few, few + count, id) - few);
        return place == count ? end() : const_iterator(this, 0, place);
    }
    // The chunk of id + 1 holds the first id above id, if any chunk does.
    if (id == INT_MAX) return end();
    const int c = chunk_for(id + 1);
    const std::vector<int>& chunk = (*chunks)[size_t(c)];
    const int place = int(std::upper_bound(chunk.begin(), chunk.end(), id) - chunk.begin());
    return place == int(chunk.size()) ? end() : const_iterator(this, c, place);
}

id_set::const_iterator& id_set::const_iterator::operator++()
{
    if (++position >= owner->chunk_size(chunk)) {
        chunk++;
        position = 0;
    }
    return *this;
}

id_set::const_iterator& id_set::const_iterator::operator--()
{
    if (position > 0) {
        position--;
    } else {
        chunk--;
        position = owner->chunk_size(chunk) - 1;
    }
    return *this;
}
