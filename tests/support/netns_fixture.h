// A test that runs in the local namespace of its own veth pair; skipped where namespaces cannot be made.
#pragma once

#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <memory>

class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason = test_support::NamespaceUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        pair_ = std::make_unique<test_support::VethPair>(Mtu());
        ASSERT_TRUE(pair_->error().empty()) << pair_->error();
        pair_->EnterLocal();
    }
    void TearDown() override { pair_.reset(); }
    virtual int Mtu() const { return 1500; }

    test_support::VethPair& pair() { return *pair_; }

private:
    std::unique_ptr<test_support::VethPair> pair_;
};
