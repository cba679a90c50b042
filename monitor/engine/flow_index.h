// The traffic table's index of rows by flow: open addressing with linear probing in one array of small slots,
// each a row and 32 bits of its flow's hash. The flow itself is kept only in the row, so the array of a big
// table is a third of what it would be with the keys in it and mostly stays in the cache: a packet's lookup
// costs the miss on its row, not one more on the slot first. Growing and removing work from the stored hash
// bits alone, without reading a row.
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

// Value: what is stored (a row pointer), empty when value-initialised. Matches(value, key): whether a stored
// value is the key's.
template <typename Key, typename Value, typename Hash, typename Matches> class FlowIndex {
public:
    // The key's hash bits, for the calls below that take them ready-made (computed once per key).
    static std::uint32_t Tag(const Key& key) { return static_cast<std::uint32_t>(Hash{}(key)); }

    // The value of a key that is not there; never stored.
    Value Find(const Key& key) const { return Find(key, Tag(key)); }
    Value Find(const Key& key, std::uint32_t tag) const {
        if (slots_.empty())
            return Value{};
        for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.value)
                return Value{};
            if (s.tag == tag && Matches{}(s.value, key))
                return s.value;
        }
    }

    // Asks the memory for the key's home slot ahead of a Find, so that a caller looking up many keys in a
    // row overlaps their cache misses.
    void Prefetch(std::uint32_t tag) const {
        if (!slots_.empty())
            Touch(&slots_[tag & mask_]);
    }

    // The value most likely the key's, judged by the hash bits alone without reading any value: what to
    // prefetch before a Find.
    Value Likely(std::uint32_t tag) const {
        if (slots_.empty())
            return Value{};
        for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.value || s.tag == tag)
                return s.value;
        }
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
        Place(Tag(key), value);
        ++count_;
    }

    // Removes a key if there; the slots after it that would no longer be reached move back.
    void Erase(const Key& key) {
        if (slots_.empty())
            return;
        std::uint32_t tag = Tag(key);
        std::size_t i = tag & mask_;
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].value)
                return;
            if (slots_[i].tag == tag && Matches{}(slots_[i].value, key))
                break;
        }
        std::size_t hole = i;
        for (std::size_t j = (hole + 1) & mask_; slots_[j].value; j = (j + 1) & mask_) {
            if (!ReachedPastHole(slots_[j].tag & mask_, hole, j)) {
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
        std::uint32_t tag = 0; // the hash's low bits; the home is tag & mask_ (at most 2^32 slots)
        Value value{};
    };

    void Place(std::uint32_t tag, Value value) {
        std::size_t i = tag & mask_;
        while (slots_[i].value)
            i = (i + 1) & mask_;
        slots_[i] = Slot{tag, value};
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        std::size_t size = old.empty() ? 64 : old.size() * 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const Slot& s : old)
            if (s.value)
                Place(s.tag, s.value);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};
