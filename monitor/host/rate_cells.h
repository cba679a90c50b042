// The window's optional rate columns ("2 s", "10 s", "40 s", "Peak"): the list view makes their texts when a
// reader asks (its text sources), from figures the host's thread works out once a second. A row's rates are
// the host's thread's alone (FlowRates is no atomic record), and the page reads cells on the display's
// thread, so the sources read a copy: every row's four figures, taken at the refresh and swapped in whole.
//
// Threads: Bind, Update and Clear on the host's thread; the sources on any reader's thread. The lock guards
// which copy is current; a copy never changes once swapped in.
#pragma once

#include "monitor/engine/traffic_list.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class RateCells {
public:
    static constexpr int kCount = 4;
    // Sub-items of their own past the Program column's, whether that column shows or not.
    static constexpr int kFirstSubItem = CTrafficList::kProgramColumn + 1;
    static constexpr const char* kHeadings[kCount] = {"2 s", "10 s", "40 s", "Peak"};

    RateCells();

    // Gives the model its four sources, once: they stay bound and make empty texts while nothing is shown,
    // since a source taken away leaves a text in every row.
    void Bind(const std::shared_ptr<platform::ListViewModel>& model);
    // Every row's figures at the table's rate clock; the model is told its texts changed.
    void Update(const CTrafficList& list);
    // Nothing to show (the rates are off).
    void Clear();
    // Figure `which` (0 the 2 s rate ... 3 the peak) of the row as its cell shows it; empty when unknown.
    std::string Text(const TrafficRow* row, int which) const;

private:
    struct Entry {
        const TrafficRow* row;  // a row gone since the copy is simply not asked for
        std::uint64_t identity; // IdentityOf the row: a new row at a gone one's address is not taken for it
        std::array<std::uint32_t, kCount> figures;
    };
    // From what a row never changes once made (its flow and first tick), so a reader may work it out on any
    // thread while the row stands.
    static std::uint64_t IdentityOf(const TrafficRow& row);
    struct Shared {
        mutable std::mutex lock;
        std::shared_ptr<const std::vector<Entry>> entries; // sorted by row
    };
    static std::size_t Format(const Shared& shared, LPARAM row, int which, char* out, std::size_t size);

    std::shared_ptr<Shared> m_shared; // the sources hold it too: the model may outlive the window
    std::weak_ptr<platform::ListViewModel> m_model;
};
