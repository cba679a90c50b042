// Graph controls as the page draws them. The state carries only a graph's epoch and next number, so that it
// costs a few bytes a state however often states go; each change of a graph's model goes once to every stream
// as a "graph" event with what it brought (a point, or every point when they began again), and a page that
// missed some (opened late, its stream reconnected) asks GET /api/graph/ID/points for all of them.
//
// Threads: Describe runs on the publisher's thread, the observers on each graph's own thread, Points on the
// I/O thread. The lock guards the followed graphs and what was last sent of each; an observer holds it while
// it hands its event to the publisher, so a state never counts a point whose event has not gone before it,
// and once ForgetAll has returned no observer reaches the publisher. Lock order: this lock, then the
// publisher's or a model's; neither calls back in under its own, and no window is called under it.
#pragma once

#include "platform/comctl/graph.h"
#include "platform/display/http_server.h"
#include "platform/kernel/win_types.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace platform::display {

class Publisher;

class GraphMirror {
public:
    // The publisher must outlive the mirror (or its ForgetAll).
    explicit GraphMirror(Publisher& publisher);
    ~GraphMirror() { ForgetAll(); }
    GraphMirror(const GraphMirror&) = delete;
    GraphMirror& operator=(const GraphMirror&) = delete;

    // What the state says of a graph: {"epoch":E,"next":N}, as its events have told it so far; its changes
    // are sent from now on.
    nlohmann::json Describe(HWND hwnd, const std::shared_ptr<GraphModel>& model);
    // Stops following every graph for good: nothing is sent afterwards.
    void ForgetAll();

    // GET /api/graph/ID/points: every point the graph holds, with its epoch, next, capacity, top and series.
    static void Points(const HttpRequest& req, HttpResponse& res);

private:
    struct Watched {
        std::weak_ptr<GraphModel> model;
        int observer = 0;
        std::uint64_t serial = 0; // which following of this window an observer belongs to
        std::uint64_t epoch = 0, next = 0;
    };
    // Shared with the observers, which keep it weakly.
    struct Feed {
        std::mutex lock;
        Publisher* publisher = nullptr; // null once forgotten
        std::map<HWND, Watched> watched;
        std::uint64_t serials = 0;
    };
    static void Send(const std::weak_ptr<Feed>& feed, HWND hwnd, std::uint64_t serial,
                     const GraphModel::Change& change);

    std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
};

// The event a change of a graph is sent as, without its hwnd: the numbers, scale and series after it and the
// points it brought, numbered; "whole" (with the capacity) when they are every point the graph holds.
nlohmann::json DescribeGraphChange(const GraphModel::Change& change);

} // namespace platform::display
