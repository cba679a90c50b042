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
        AllGraphs().byWindow.erase(hwnd);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

void GraphModel::SetSeries(std::vector<std::string> names) {
    names.resize(std::min(names.size(), kMaxSeries));
    std::lock_guard<std::mutex> hold(lock_);
    series_ = std::move(names);
}

void GraphModel::SetCapacity(std::size_t points) {
    std::lock_guard<std::mutex> hold(lock_);
    capacity_ = std::max<std::size_t>(points, 1);
    while (points_.size() > capacity_)
        points_.pop_front();
}

void GraphModel::Reset(const std::vector<Values>& points) {
    std::lock_guard<std::mutex> hold(lock_);
    ++epoch_;
    points_.clear();
    std::size_t skip = points.size() > capacity_ ? points.size() - capacity_ : 0;
    points_.assign(points.begin() + static_cast<std::ptrdiff_t>(skip), points.end());
    next_ = points_.size();
}

void GraphModel::Append(const Values& values) {
    std::lock_guard<std::mutex> hold(lock_);
    points_.push_back(values);
    if (points_.size() > capacity_)
        points_.pop_front();
    ++next_;
}

void GraphModel::SetTop(std::uint64_t top) {
    std::lock_guard<std::mutex> hold(lock_);
    top_ = top;
}

GraphModel::Snapshot GraphModel::Read(std::size_t newest) const {
    std::lock_guard<std::mutex> hold(lock_);
    Snapshot s{epoch_, next_, capacity_, top_, series_, {}};
    std::size_t n = std::min(newest, points_.size());
    s.points.assign(points_.end() - static_cast<std::ptrdiff_t>(n), points_.end());
    return s;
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
    DWORD error = GetLastError();
    if (!RegisterClassA(&wc)) // the class is there already
        SetLastError(error);
}
} // namespace comctl

} // namespace platform
