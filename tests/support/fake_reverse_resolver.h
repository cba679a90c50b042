// A reverse resolver that answers from a table, counts the lookups of each address and can be told to fail,
// so that tests and benchmarks of the name cache send no lookup off the machine. Install it with
// platform::SetReverseResolver. Lookups may come from several threads at once; the table is locked.
#pragma once

#include "platform/net/resolver.h"

#include <map>
#include <mutex>
#include <string>

namespace test_support {

class FakeReverseResolver : public platform::ReverseResolver {
public:
    void AddName(DWORD addressNetOrder, const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        names_[addressNetOrder] = name;
    }
    void SetFailAll(bool fail) {
        std::lock_guard<std::mutex> hold(lock_);
        failAll_ = fail;
    }
    int LookupCount(DWORD addressNetOrder) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = counts_.find(addressNetOrder);
        return it == counts_.end() ? 0 : it->second;
    }
    int TotalLookups() const {
        std::lock_guard<std::mutex> hold(lock_);
        return total_;
    }
    bool LookupName(DWORD addressNetOrder, std::string& name) override {
        std::lock_guard<std::mutex> hold(lock_);
        ++counts_[addressNetOrder];
        ++total_;
        auto it = names_.find(addressNetOrder);
        if (failAll_ || it == names_.end())
            return false;
        name = it->second;
        return true;
    }

private:
    mutable std::mutex lock_;
    std::map<DWORD, std::string> names_;
    std::map<DWORD, int> counts_;
    int total_ = 0;
    bool failAll_ = false;
};

} // namespace test_support
