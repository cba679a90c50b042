#include "platform/display/graph_mirror.h"

#include "platform/display/numbers.h"
#include "platform/display/publisher.h"
#include "platform/display/text.h"

namespace platform::display {
namespace {

using Json = nlohmann::json;

// [number, value, ...], a missing value as null.
Json Numbered(const GraphModel::Snapshot& s) {
    Json out = Json::array();
    std::uint64_t number = s.next - s.points.size();
    for (const GraphModel::Values& values : s.points) {
        Json point = Json::array({number++});
        for (std::size_t i = 0; i < s.series.size(); ++i)
            point.push_back(values[i] == GraphModel::kNone ? Json(nullptr) : Json(values[i]));
        out.push_back(std::move(point));
    }
    return out;
}

Json Entry(const GraphModel::Snapshot& s, bool whole) {
    Json series = Json::array();
    for (const std::string& name : s.series)
        series.push_back(AnsiToUtf8(name));
    Json out = {
        {"epoch", s.epoch}, {"next", s.next}, {"top", s.top}, {"series", series}, {"points", Numbered(s)}};
    if (whole) {
        out["whole"] = true;
        out["capacity"] = s.capacity;
    }
    return out;
}

} // namespace

Json DescribeGraphChange(const GraphModel::Change& change) {
    return Entry(change.after, change.whole);
}

GraphMirror::GraphMirror(Publisher& publisher) {
    feed_->publisher = &publisher;
}

Json GraphMirror::Describe(HWND hwnd, const std::shared_ptr<GraphModel>& model) {
    std::lock_guard<std::mutex> hold(feed_->lock);
    auto it = feed_->watched.find(hwnd);
    if (it == feed_->watched.end() || it->second.model.lock() != model) {
        if (!feed_->publisher) { // forgotten: the program is ending, nothing is sent any more
            GraphModel::Snapshot s = model->Read(0);
            return {{"epoch", s.epoch}, {"next", s.next}};
        }
        if (it != feed_->watched.end())
            if (auto old = it->second.model.lock())
                old->RemoveObserver(it->second.observer);
        std::erase_if(feed_->watched, [](const auto& entry) { return entry.second.model.expired(); });
        Watched w;
        w.model = model;
        w.serial = ++feed_->serials;
        std::weak_ptr<Feed> feed = feed_;
        w.observer = model->AddObserver([feed, hwnd, serial = w.serial](const GraphModel::Change& change) {
            Send(feed, hwnd, serial, change);
        });
        // Read after following: a change in between may be counted before its event goes, but no page holds
        // this graph yet, so each one asks for all its points.
        GraphModel::Snapshot s = model->Read(0);
        w.epoch = s.epoch;
        w.next = s.next;
        it = feed_->watched.insert_or_assign(hwnd, std::move(w)).first;
    }
    return {{"epoch", it->second.epoch}, {"next", it->second.next}};
}

void GraphMirror::Send(const std::weak_ptr<Feed>& weak, HWND hwnd, std::uint64_t serial,
                       const GraphModel::Change& change) {
    std::shared_ptr<Feed> feed = weak.lock();
    if (!feed)
        return;
    Json event = DescribeGraphChange(change);
    event["hwnd"] = hwnd;
    std::string data = Dump(event);
    std::lock_guard<std::mutex> hold(feed->lock);
    auto it = feed->watched.find(hwnd);
    if (!feed->publisher || it == feed->watched.end() || it->second.serial != serial)
        return;
    // Under the lock: a state built from now on counts this change, and goes after its event.
    feed->publisher->Broadcast("graph", data);
    it->second.epoch = change.after.epoch;
    it->second.next = change.after.next;
    feed->publisher->MarkDirty(); // so a stream that reconnected learns from the next state what it missed
}

void GraphMirror::ForgetAll() {
    std::map<HWND, Watched> watched;
    {
        std::lock_guard<std::mutex> hold(feed_->lock);
        feed_->publisher = nullptr;
        watched.swap(feed_->watched);
    }
    for (auto& [hwnd, w] : watched)
        if (auto model = w.model.lock())
            model->RemoveObserver(w.observer);
}

void GraphMirror::Points(const HttpRequest& req, HttpResponse& res) {
    auto hwnd = ParseWhole<HWND>(req.matches.at(1));
    if (!hwnd)
        return res.Refuse(400, "bad window handle");
    std::shared_ptr<GraphModel> model = GraphOf(*hwnd);
    if (!model)
        return res.Refuse(404, "no such graph");
    res.Set(Dump(Entry(model->Read(), true)), "application/json");
}

} // namespace platform::display
