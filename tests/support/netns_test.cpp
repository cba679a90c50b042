// The namespace pair of the tests: made where namespaces can be made, also over what a killed earlier
// process with the same id left behind.
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(VethPair, NamesLeftByAKilledProcessWithTheSameIdAreTakenOver) {
    if (std::string why = test_support::NamespaceUnavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    std::string first;
    {
        test_support::VethPair pair;
        ASSERT_EQ(pair.error(), "");
        first = pair.localName(); // rlt<pid>-<n>a
    }
    // The next pair's names, as a process with this id that was killed would have left them.
    std::string stem = first.substr(0, first.rfind('-') + 1);
    std::string next = stem + std::to_string(std::stoi(first.substr(stem.size())) + 1);
    ASSERT_EQ(std::system(("ip netns add " + next + "a && ip netns add " + next + "b").c_str()), 0);
    test_support::VethPair pair;
    EXPECT_EQ(pair.error(), "");
    EXPECT_EQ(pair.localName(), next + "a");
    EXPECT_TRUE(pair.IpLocal("link show veth0"));
}

} // namespace
