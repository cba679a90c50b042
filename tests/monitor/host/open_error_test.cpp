// Every code a failed open can leave has a line that says what it means.
#include "monitor/host/open_error.h"
#include "platform/net/packet32.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenError, EveryCodeAnOpenLeavesIsExplained) {
    std::vector<DWORD> codes(std::begin(kPacketOpenErrors), std::end(kPacketOpenErrors));
    codes.push_back(ERROR_MOD_NOT_FOUND);  // no packet driver to load
    codes.push_back(ERROR_PROC_NOT_FOUND); // one without an operation the capture calls
    for (DWORD code : codes) {
        SCOPED_TRACE(code);
        const char* line = DescribeOpenError(code);
        ASSERT_NE(line, nullptr);
        EXPECT_GT(std::string(line).size(), 10u);
    }
    EXPECT_EQ(DescribeOpenError(0), nullptr);
}

} // namespace
