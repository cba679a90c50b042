// A flow's rates as a person reads them at a glance: its bytes per second over the last 2, 10 and 40
// seconds and its busiest 2 seconds, timed by the capture's clock (a replay paced as it came shows what the
// live capture showed).
//
// The bytes go into slots of 2 seconds of that clock, as iftop keeps them; the rates are averages over the
// last 1, 5 and 20 slots that have ended (a flow younger than the window is averaged over its own age). The
// slot that runs and the newest ended one are counted exactly; the 19 before are kept in 16 bits each with
// a scale shared by the row (exact below 64 kB a slot, else within 1/32768 of the row's busiest slot), so
// that a row's rates cost 64 bytes rather than the 160 of plain counters. Host's thread, as the row that
// holds it.
#pragma once

#include <cstdint>

class FlowRates {
public:
    static constexpr std::uint32_t kSlotMs = 2000;
    static constexpr int kSlots = 20; // 40 s

    // Bytes per second.
    struct Figures {
        std::uint64_t last2 = 0, last10 = 0, last40 = 0, peak = 0;
    };

    // `bytes` taken at capture time `captureMs` (Unix milliseconds). An earlier time than the slot that runs
    // counts in that slot.
    void Add(std::uint32_t bytes, std::uint64_t captureMs) {
        const auto slot = static_cast<std::uint32_t>(captureMs / kSlotMs);
        if (!m_started) {
            m_started = true;
            m_slot = slot;
        }
        if (static_cast<std::int32_t>(slot - m_slot) > 0)
            Roll(slot);
        m_current = bytes > 0xFFFFFFFFu - m_current ? 0xFFFFFFFFu : m_current + bytes;
    }

    // The figures at capture time `captureMs`: slots that ended since the last Add count as they stand.
    Figures Read(std::uint64_t captureMs) const;
    // Read's last2 alone, without the walk through the older slots (a busiest-first order of many rows).
    std::uint64_t Last2(std::uint64_t captureMs) const { return EndedSlot(0, captureMs) / 2; }
    // Bytes of the `age`th slot that has ended by `captureMs`, 0 the newest; 0 past the 20 kept.
    std::uint64_t EndedSlot(int age, std::uint64_t captureMs) const;

    // For the run's once-a-second samples: the row's byte count (modulo 2^32) when it last sampled.
    mutable std::uint32_t sampled = 0; // a mark of the reader's, not of the rates

private:
    void Roll(std::uint32_t slot);
    void Push(std::uint32_t bytes);
    std::int32_t Gap(std::uint64_t captureMs) const;

    std::uint32_t m_current = 0;            // bytes of the slot that runs, saturating
    std::uint32_t m_slot = 0;               // its number: capture ms / kSlotMs, modulo 2^32
    std::uint32_t m_peak = 0;               // bytes of the busiest ended slot
    std::uint32_t m_last = 0;               // bytes of the newest ended slot
    std::uint16_t m_ended[kSlots - 1] = {}; // the ones before it, newest at m_head, in units of 2^m_shift
    std::uint8_t m_head = 0;
    std::uint8_t m_shift = 0;
    std::uint8_t m_history = 0; // slots ended since the first byte, up to kSlots
    bool m_started = false;
};

static_assert(sizeof(FlowRates) <= 64, "a row's rates stay within its memory budget");
