// Graph controls as the page draws them: the state carries the newest points and the page asks for the rest
// (GET /api/graph/ID/points) only when it has missed some, so a graph adds a few bytes a point to the stream.
//
// Threads: any; the graph's model locks itself.
#pragma once

#include "platform/comctl/graph.h"
#include "platform/display/http_server.h"

#include <nlohmann/json.hpp>

namespace platform::display {

// Points the state carries: the newest, as a point comes once a second and states go several times a second;
// a page that finds a gap between what it has and this asks for the rest.
constexpr std::size_t kGraphTailPoints = 1;

nlohmann::json DescribeGraph(const GraphModel& model);
// GET /api/graph/ID/points: every point the graph holds.
void GraphPoints(const HttpRequest& req, HttpResponse& res);

} // namespace platform::display
