// A graph control of our own ("Graph32"): a few series of numbers, one point per step, that the screen draws
// as curves over a fixed number of steps, the newest at the right. The owner keeps the model (GraphOf) and
// appends a point a step; a screen hears of each change through an observer and sends what it brought, and
// the whole of the points only to a reader that missed some, so a point costs a few bytes on the wire
// whatever the graph holds.
//
// Threads: the window's own thread creates it and changes its model, and its observers run there; a screen
// reads the model from any thread. The model's lock guards its points, series, scale and observers.
#pragma once

#include "platform/comctl/observer_list.h"
#include "platform/kernel/win_types.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr const char WC_GRAPHA[] = "Graph32";

namespace platform {

class GraphModel {
public:
    static constexpr std::size_t kMaxSeries = 4;
    static constexpr std::int64_t kNone = -1; // a series without a value at this point
    using Values = std::array<std::int64_t, kMaxSeries>;

    // What a reader takes: the points before `next`, oldest first. `epoch` changes when the points begin
    // again (Reset), so a reader that keeps its own copy knows to take them all.
    struct Snapshot {
        std::uint64_t epoch = 0;
        std::uint64_t next = 0; // the number the next point will have
        std::size_t capacity = 0;
        std::uint64_t top = 0; // the scale's top
        std::vector<std::string> series;
        std::vector<Values> points;
    };

    // What a change leaves: the model's numbers, series and scale as after it, with the points it brought:
    // the one appended, or every point when `whole` (the points began again, or fewer are kept).
    struct Change {
        Snapshot after;
        bool whole = false;
    };
    using Observer = std::function<void(const Change&)>;

    // Any thread. Observers run on the owning thread right after each change that alters something, outside
    // the model's lock, in the order of the changes; they may read the model.
    int AddObserver(Observer observer);
    void RemoveObserver(int id);

    // Owning thread.
    void SetSeries(std::vector<std::string> names);
    void SetCapacity(std::size_t points);
    // The points begin again with these, oldest first.
    void Reset(const std::vector<Values>& points);
    void Append(const Values& values);
    void SetTop(std::uint64_t top);

    // Any thread: the newest `newest` points at most.
    Snapshot Read(std::size_t newest = SIZE_MAX) const;

private:
    using Observers = ObserverList<Change>::Entries;
    // requires lock_: the observers, with the change filled in when there are any.
    std::shared_ptr<const Observers> ChangedLocked(bool whole, std::size_t brought, Change* change) const;
    Snapshot ReadLocked(std::size_t newest) const;

    mutable std::mutex lock_;
    std::vector<std::string> series_;
    std::deque<Values> points_;
    std::size_t capacity_ = 300;
    std::uint64_t epoch_ = 0, next_ = 0, top_ = 0;
    ObserverList<Change> observers_;
};

// The model of a graph window, or null when the window is not one.
std::shared_ptr<GraphModel> GraphOf(HWND hwnd);

namespace comctl {
void RegisterGraphClass();
} // namespace comctl

} // namespace platform
