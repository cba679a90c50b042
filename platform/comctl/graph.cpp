/*
 * Keeps one GraphModel for each graph window, made at WM_NCCREATE, dropped from a shared map at
 * WM_NCDESTROY and found through GraphOf. A method that changes the model does so under its lock,
 * takes a snapshot and the current observers there, and tells them once the lock is released.
 * Points are numbered from 0 since the last Reset, so next_ minus the count held is the oldest
 * one's number.
 */
#include "platform/comctl/graph.h"

#include "platform/user/user.h"

#include <algorithm>
#include <unordered_map>

namespace platform {
namespace {

struct Graphs {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<GraphModel>> byWindow;
};

Graphs& AllGraphs() {
    static auto* graphs = new Graphs(); // screens may still ask while global objects go away at exit
    return *graphs;
}

LRESULT GraphWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        std::lock_guard<std::mutex> hold(AllGraphs().lock);
        AllGraphs().byWindow[hwnd] = std::make_shared<GraphModel>();
    } else if (msg == WM_NCDESTROY) {
        std::lock_guard<std::mutex> hold(AllGraphs().lock);
        // Only the map's reference goes: a thread that got the model from GraphOf can still read
        // it.
        AllGraphs().byWindow.erase(hwnd);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

int GraphModel::AddObserver(Observer observer) {
    std::lock_guard<std::mutex> hold(lock_);
    return observers_.Add(std::move(observer));
}

void GraphModel::RemoveObserver(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    observers_.Remove(id);
}

// Runs under the same hold of the lock as the change, so the snapshot shows exactly that change's
// result. Without observers nothing is copied.
std::shared_ptr<const GraphModel::Observers> GraphModel::ChangedLocked(bool whole, std::size_t brought,
                                                                       Change* change) const {
    std::shared_ptr<const Observers> observers = observers_.Current();
    if (observers) {
        change->after = ReadLocked(whole ? SIZE_MAX : brought);
        change->whole = whole;
    }
    return observers;
}

void GraphModel::SetSeries(std::vector<std::string> names) {
    // Cut before the comparison, so a fifth name alone neither counts as a change nor reaches the
    // observers.
    names.resize(std::min(names.size(), kMaxSeries));
    Change change;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (names == series_)
            return;
        series_ = std::move(names);
        observers = ChangedLocked(false, 0, &change);
    }
    ObserverList<Change>::Tell(observers, change);
}

void GraphModel::SetCapacity(std::size_t points) {
    Change change;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        points = std::max<std::size_t>(points, 1);
        if (points == capacity_)
            return;
        capacity_ = points;
        while (points_.size() > capacity_)
            points_.pop_front();
        // Told as whole even when the capacity grew and no point went. next_ stays as it was: 300
        // points with next_ at 300, cut to 100, keep the numbers 200 to 299.
        observers = ChangedLocked(true, 0, &change);
    }
    ObserverList<Change>::Tell(observers, change);
}

void GraphModel::Reset(const std::vector<Values>& points) {
    Change change;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Rises even when the new points equal the old ones, because their numbers start again.
        ++epoch_;
        points_.clear();
        std::size_t skip = points.size() > capacity_ ? points.size() - capacity_ : 0;
        points_.assign(points.begin() + static_cast<std::ptrdiff_t>(skip), points.end());
        // Counts only the points kept: 350 points at a capacity of 300 skip the first 50 and give
        // 300.
        next_ = points_.size();
        observers = ChangedLocked(true, 0, &change);
    }
    ObserverList<Change>::Tell(observers, change);
}

void GraphModel::Append(const Values& values) {
    Change change;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        points_.push_back(values);
        if (points_.size() > capacity_)
            points_.pop_front();
        // Goes up even when the oldest point fell out, so a reader can tell from it how many
        // points it missed.
        ++next_;
        observers = ChangedLocked(false, 1, &change);
    }
    ObserverList<Change>::Tell(observers, change);
}

void GraphModel::SetTop(std::uint64_t top) {
    Change change;
    std::shared_ptr<const Observers> observers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (top == top_)
            return;
        top_ = top;
        observers = ChangedLocked(false, 0, &change);
    }
    ObserverList<Change>::Tell(observers, change);
}

GraphModel::Snapshot GraphModel::ReadLocked(std::size_t newest) const {
    Snapshot s{epoch_, next_, capacity_, top_, series_, {}};
    // Bounded before the cast below, since SIZE_MAX does not fit a ptrdiff_t.
    std::size_t n = std::min(newest, points_.size());
    s.points.assign(points_.end() - static_cast<std::ptrdiff_t>(n), points_.end());
    return s;
}

GraphModel::Snapshot GraphModel::Read(std::size_t newest) const {
    std::lock_guard<std::mutex> hold(lock_);
    return ReadLocked(newest);
}

std::shared_ptr<GraphModel> GraphOf(HWND hwnd) {
    std::lock_guard<std::mutex> hold(AllGraphs().lock);
    auto it = AllGraphs().byWindow.find(hwnd);
    return it == AllGraphs().byWindow.end() ? nullptr : it->second;
}

namespace comctl {
void RegisterGraphClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &GraphWndProc;
    wc.lpszClassName = WC_GRAPHA;
    // A repeated registration fails, and the caller's last error must not show it.
    DWORD error = GetLastError();
    if (!RegisterClassA(&wc)) // the class is there already
        SetLastError(error);
}
} // namespace comctl

} // namespace platform
