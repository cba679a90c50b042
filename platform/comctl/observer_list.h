// A model's observers (the list view's, the graph's), kept as a list that is replaced whole on each Add and
// Remove, so that a change of the model takes the current list under its own lock and tells it outside.
//
// Threads: the owning model's lock guards Add, Remove and Current; Tell runs on the changing thread without
// it.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

template <typename Change> class ObserverList {
public:
    using Observer = std::function<void(const Change&)>;
    using Entries = std::vector<std::pair<int, Observer>>;

    int Add(Observer observer) {
        auto next = entries_ ? std::make_shared<Entries>(*entries_) : std::make_shared<Entries>();
        int id = next_++;
        next->emplace_back(id, std::move(observer));
        entries_ = std::move(next);
        return id;
    }
    void Remove(int id) {
        if (!entries_)
            return;
        auto next = std::make_shared<Entries>(*entries_);
        std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
        entries_ = next->empty() ? nullptr : std::move(next);
    }
    // Null while nobody observes.
    std::shared_ptr<const Entries> Current() const { return entries_; }

    static void Tell(const std::shared_ptr<const Entries>& entries, const Change& change) {
        if (entries)
            for (const auto& [id, observer] : *entries)
                observer(change);
    }

private:
    std::shared_ptr<const Entries> entries_;
    int next_ = 1;
};

} // namespace platform
