/*
 * Keeps a sorted copy of the rows' rate figures and makes cell texts from it on demand. Bind
 * installs one callback per column, Update builds a new copy and swaps it in, and Clear drops it;
 * both then tell the bound model to ask again. Format, behind the callbacks and Text alike, takes
 * its own reference to the current copy and searches it without holding the lock. Bind comes
 * first, since an Update without a live model refreshes the copy but notifies nobody.
 */
#include "monitor/host/rate_cells.h"

#include "platform/comctl/listview_model.h"

#include <algorithm>
#include <charconv>

RateCells::RateCells() : m_shared(std::make_shared<Shared>()) {}

void RateCells::Bind(const std::shared_ptr<platform::ListViewModel>& model) {
    // Binding the same model again does nothing; a different one gets its own sources and becomes
    // the one notified.
    if (!model || m_model.lock() == model)
        return;
    m_model = model;
    for (int which = 0; which < kCount; ++which)
        model->SetTextSource(kFirstSubItem + which,
                             [shared = m_shared, which](LPARAM row, char* out, std::size_t size) {
                                 return Format(*shared, row, which, out, size);
                             });
}

void RateCells::Update(const CTrafficList& list) {
    auto entries = std::make_shared<std::vector<Entry>>();
    entries->reserve(list.RowCount());
    const std::uint64_t clock = list.RateClock();
    // An entry holds 32-bit figures, so a rate of 5000000000 is kept as 4294967295 instead of
    // wrapping to a small number.
    auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
    };
    for (std::size_t i = 0; i < list.RowCount(); ++i) {
        const TrafficRow* row = list.Row(i);
        const FlowRates::Figures f = row->rates.Read(clock);
        entries->push_back(
            {row, IdentityOf(*row), {clamp(f.last2), clamp(f.last10), clamp(f.last40), clamp(f.peak)}});
    }
    // Format's binary search needs this order by row address; the two comparisons must stay the
    // same.
    std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->entries = std::move(entries);
    }
    // Told after the lock is released: the mutex is not recursive, so a model asking for texts
    // within this call would otherwise block in Format.
    if (auto model = m_model.lock())
        for (int which = 0; which < kCount; ++which)
            model->TextsChanged(kFirstSubItem + which);
}

std::uint64_t RateCells::IdentityOf(const TrafficRow& row) {
    // Hashes field by field, not the whole row, because the row's counters change and padding
    // bytes have no fixed value.
    std::uint64_t h = 0xCBF29CE484222325ull; // FNV-1a over the flow's ends and the first tick
    auto mix = [&h](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            h ^= static_cast<const unsigned char*>(data)[i];
            h *= 0x100000001B3ull;
        }
    };
    mix(row.sourceAddress.bytes, sizeof row.sourceAddress.bytes);
    mix(row.destinationAddress.bytes, sizeof row.destinationAddress.bytes);
    mix(&row.sourcePort, sizeof row.sourcePort);
    mix(&row.destinationPort, sizeof row.destinationPort);
    mix(&row.protocol, sizeof row.protocol);
    mix(&row.firstSeen, sizeof row.firstSeen);
    return h;
}

void RateCells::Clear() {
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->entries.reset();
    }
    if (auto model = m_model.lock())
        for (int which = 0; which < kCount; ++which)
            model->TextsChanged(kFirstSubItem + which);
}

std::size_t RateCells::Format(const Shared& shared, LPARAM row, int which, char* out, std::size_t size) {
    std::shared_ptr<const std::vector<Entry>> entries;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        entries = shared.entries;
    }
    if (!entries)
        return 0;
    const auto* wanted = reinterpret_cast<const TrafficRow*>(row);
    auto it = std::lower_bound(entries->begin(), entries->end(), wanted,
                               [](const Entry& e, const TrafficRow* r) { return e.row < r; });
    // The order of the tests matters: the row is read through its pointer only once its address is
    // found in the copy.
    if (it == entries->end() || it->row != wanted || it->identity != IdentityOf(*wanted))
        return 0; // a row newer than the copy: its figures come with the next
    // Writes no terminating null, so the returned length alone marks the end; a buffer too small
    // for the digits yields an empty text.
    auto [end, ec] = std::to_chars(out, out + size, it->figures[static_cast<std::size_t>(which)]);
    return ec == std::errc() ? static_cast<std::size_t>(end - out) : 0;
}

std::string RateCells::Text(const TrafficRow* row, int which) const {
    char text[32];
    std::size_t n = Format(*m_shared, reinterpret_cast<LPARAM>(row), which, text, sizeof text);
    return std::string(text, n);
}
