#include <gtest/gtest.h>

#include <sstream>

#include "render/BatchCommand.h"

using namespace mapotvar;

namespace {

const std::string Example = std::string(MAPOTVAR_SOURCE_DIR) + "/examples/sheet.mvp";

struct TBatchResult {
    int status;
    std::string out, err;
};

TBatchResult Batch(std::vector<std::string> arguments)
{
    std::ostringstream out, err;
    const int status = RunBatch(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(BatchCommand, InfoPrintsSettingsAndBothTransforms)
{
    const TBatchResult result = Batch({"--info", Example});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Pixely na metr:  4"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("S-JTSK -> obrázek"), std::string::npos);
    EXPECT_NE(result.out.find("obrázek -> S-JTSK"), std::string::npos);
    EXPECT_EQ(result.out.find("neplatná"), std::string::npos);
}

TEST(BatchCommand, ArgumentAndFileErrors)
{
    EXPECT_EQ(Batch({"--version"}).status, 0);
    EXPECT_EQ(Batch({"--help"}).status, 0);
    EXPECT_EQ(Batch({}).status, 2);
    EXPECT_EQ(Batch({"--no-such-option", Example}).status, 2);
    const TBatchResult missing = Batch({"--info", "/nonexistent/x.mvp"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/x.mvp"), std::string::npos);
}

} // namespace
