#include "monitor/engine/flow_rates.h"

#include <algorithm>
#include <iterator>

namespace {

std::uint16_t Halved(std::uint16_t v) { // rounded, so a scale change does not bias the sums down
    return static_cast<std::uint16_t>((v + 1u) >> 1);
}

} // namespace

void FlowRates::Push(std::uint32_t bytes) {
    m_peak = std::max(m_peak, bytes);
    std::swap(bytes, m_last);
    std::uint64_t units =
        m_shift ? (std::uint64_t{bytes} + (std::uint64_t{1} << (m_shift - 1))) >> m_shift : bytes;
    while (units > 0xFFFF) {
        for (std::uint16_t& v : m_ended)
            v = Halved(v);
        ++m_shift;
        units = (std::uint64_t{bytes} + (std::uint64_t{1} << (m_shift - 1))) >> m_shift;
    }
    if (++m_head == kSlots - 1)
        m_head = 0;
    m_ended[m_head] = static_cast<std::uint16_t>(units);
}

void FlowRates::Roll(std::uint32_t slot) {
    const std::uint32_t gap = slot - m_slot;
    Push(m_current);
    // The slots without bytes in between; past 20 none of the old ones is left.
    for (std::uint32_t i = 1; i < std::min<std::uint32_t>(gap, kSlots + 1); ++i)
        Push(0);
    m_history = static_cast<std::uint8_t>(std::min<std::uint32_t>(kSlots, m_history + gap));
    m_slot = slot;
    m_current = 0;
    // Quieter slots get back the precision a burst took from them, once the burst has aged out.
    if (m_shift) {
        std::uint16_t most = *std::max_element(std::begin(m_ended), std::end(m_ended));
        while (m_shift && most < 0x8000) {
            for (std::uint16_t& v : m_ended)
                v = static_cast<std::uint16_t>(v << 1);
            most = static_cast<std::uint16_t>(most << 1);
            --m_shift;
        }
    }
}

std::int32_t FlowRates::Gap(std::uint64_t captureMs) const {
    if (!m_started)
        return 0;
    const auto gap = static_cast<std::int32_t>(static_cast<std::uint32_t>(captureMs / kSlotMs) - m_slot);
    return gap > 0 ? gap : 0;
}

std::uint64_t FlowRates::EndedSlot(int age, std::uint64_t captureMs) const {
    if (!m_started || age < 0 || age >= kSlots)
        return 0;
    const std::int32_t gap = Gap(captureMs);
    // Ended since the last Add: the empty ones, then the one that ran.
    if (age < gap - 1)
        return 0;
    if (age == gap - 1)
        return m_current;
    const int kept = age - gap;
    if (kept == 0)
        return m_last;
    return std::uint64_t{m_ended[(m_head + kSlots - kept) % (kSlots - 1)]} << m_shift;
}

FlowRates::Figures FlowRates::Read(std::uint64_t captureMs) const {
    Figures f;
    if (!m_started)
        return f;
    const std::int32_t gap = Gap(captureMs);
    const int history = static_cast<int>(std::min<std::int64_t>(kSlots, std::int64_t{m_history} + gap));
    std::uint64_t sum = 0;
    for (int age = 0; age < history; ++age) {
        sum += EndedSlot(age, captureMs);
        if (age == 0)
            f.last2 = sum / 2;
        if (age == std::min(history, 5) - 1)
            f.last10 = sum / (2 * static_cast<std::uint64_t>(age + 1));
    }
    f.last40 = history ? sum / (2 * static_cast<std::uint64_t>(history)) : 0;
    f.peak = std::max<std::uint64_t>(m_peak, gap > 0 ? m_current : 0) / 2;
    return f;
}
