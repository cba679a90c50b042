#include "platform/display/graph_mirror.h"

#include "platform/display/numbers.h"

namespace platform::display {
namespace {

// [number, value, ...], a missing value as null.
nlohmann::json Points(const GraphModel::Snapshot& s) {
    nlohmann::json out = nlohmann::json::array();
    std::uint64_t number = s.next - s.points.size();
    for (const GraphModel::Values& values : s.points) {
        nlohmann::json point = nlohmann::json::array({number++});
        for (std::size_t i = 0; i < s.series.size(); ++i)
            point.push_back(values[i] == GraphModel::kNone ? nlohmann::json(nullptr)
                                                           : nlohmann::json(values[i]));
        out.push_back(std::move(point));
    }
    return out;
}

// The capacity never changes, so the state leaves it to the whole graph's answer.
nlohmann::json Describe(const GraphModel::Snapshot& s, bool whole) {
    nlohmann::json out = {
        {"epoch", s.epoch}, {"next", s.next}, {"top", s.top}, {"series", s.series}, {"points", Points(s)}};
    if (whole)
        out["capacity"] = s.capacity;
    return out;
}

} // namespace

nlohmann::json DescribeGraph(const GraphModel& model) {
    return Describe(model.Read(kGraphTailPoints), false);
}

void GraphPoints(const HttpRequest& req, HttpResponse& res) {
    auto hwnd = ParseWhole<HWND>(req.matches.at(1));
    if (!hwnd)
        return res.Refuse(400, "bad window handle");
    std::shared_ptr<GraphModel> model = GraphOf(*hwnd);
    if (!model)
        return res.Refuse(404, "no such graph");
    res.Set(Describe(model->Read(), true).dump(), "application/json");
}

} // namespace platform::display
