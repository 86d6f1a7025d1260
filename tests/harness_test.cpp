// The harness keeps every test inside its own scratch directory: a test that goes on without
// one, as a derived fixture whose base set-up skipped once did, gets a failure and a path that
// names no file, never "/" + name at the root of the machine.

#include <gtest/gtest-spi.h>

#include <string>

#include "harness.h"

namespace {

class NotSetUp : public ParvekTest {
  public:
    void TestBody() override {}
    using ParvekTest::listing;
    using ParvekTest::path;
    using ParvekTest::run;
};

TEST(Scratch, WithoutItsDirectoryATestReachesNoFile) {
    // Static: the failure checks below cannot see local variables.
    static NotSetUp fixture;
    static std::string made = "unset";
    static run_result result;
    result.status = 0;
    static std::vector<std::string> names{"unset"};
    EXPECT_NONFATAL_FAILURE(made = fixture.path("d"), "no scratch directory");
    EXPECT_EQ(made, "");
    EXPECT_NONFATAL_FAILURE(result = fixture.run({"d"}), "no scratch directory");
    EXPECT_EQ(result.status, -1);
    EXPECT_NONFATAL_FAILURE(names = fixture.listing(), "no scratch directory");
    EXPECT_TRUE(names.empty());
}

}  // namespace
