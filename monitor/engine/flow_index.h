// The traffic table's index of rows by flow: open addressing with linear probing in one array, so that a
// packet's lookup touches one or two cache lines however many flows there are (a node-based map costs a
// bucket and a node in different places, each a cache miss once the table outgrows the cache).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Linear probing's deletion by moving entries back: whether the entry at `at`, whose home bucket is `home`,
// is still reached from its home once `hole` (before it in the probe order) is emptied; if not, it moves
// into the hole.
inline bool ReachedPastHole(std::size_t home, std::size_t hole, std::size_t at) {
    return hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
}

template <typename Key, typename Value, typename Hash> class FlowIndex {
public:
    // The value of a key that is not there; never stored.
    Value Find(const Key& key) const {
        if (slots_.empty())
            return Value{};
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.value)
                return Value{};
            if (s.key == key)
                return s.value;
        }
    }

    // Asks the memory for the key's home slot ahead of a Find, so that a caller looking up many keys in a
    // row overlaps their cache misses.
    void Prefetch(const Key& key) const {
        if (slots_.empty())
            return;
        const char* at = reinterpret_cast<const char*>(&slots_[Home(key)]);
        Touch(at);
        Touch(at + sizeof(Slot) - 1); // a slot may straddle two lines
    }

    // A prefetch the compiler keeps: GCC drops __builtin_prefetch of an address it sees nothing read.
    static void Touch(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
        __builtin_prefetch(at);
#endif
    }

    // Adds a key that is not there yet; value must not be the empty value.
    void Insert(const Key& key, Value value) {
        if ((count_ + 1) * 8 > slots_.size() * 7)
            Grow();
        std::size_t i = Home(key);
        while (slots_[i].value)
            i = (i + 1) & mask_;
        slots_[i] = Slot{key, value};
        ++count_;
    }

    // Removes a key if there; the slots after it that would no longer be reached move back.
    void Erase(const Key& key) {
        if (slots_.empty())
            return;
        std::size_t i = Home(key);
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].value)
                return;
            if (slots_[i].key == key)
                break;
        }
        std::size_t hole = i;
        for (std::size_t j = (hole + 1) & mask_; slots_[j].value; j = (j + 1) & mask_) {
            std::size_t home = Home(slots_[j].key);
            if (!ReachedPastHole(home, hole, j)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = Slot{};
        --count_;
    }

    void Clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        mask_ = 0;
        count_ = 0;
    }

    std::size_t Size() const {
        return count_;
    }
    // Memory held by the slots.
    std::size_t MemoryBytes() const {
        return slots_.capacity() * sizeof(Slot);
    }

private:
    struct Slot {
        Key key{};
        Value value{};
    };

    std::size_t Home(const Key& key) const {
        return Hash{}(key)&mask_;
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        std::size_t size = old.empty() ? 64 : old.size() * 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        count_ = 0;
        for (const Slot& s : old)
            if (s.value)
                Insert(s.key, s.value);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};
