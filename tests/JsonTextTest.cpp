#include <gtest/gtest.h>

#include "app/JsonText.h"

namespace {

using namespace mapotvar;

// Each byte outside well-formed UTF-8 becomes U+FFFD; everything well formed passes as it is.
TEST(JsonText, StringsAreAlwaysValidUtf8)
{
    const char* const Replacement = "\xef\xbf\xbd";
    const struct {
        std::string in, out;
        bool utf8;
    } cases[] = {
        {"plain \"q\" \\ \t", "\"plain \\\"q\\\" \\\\ \\t\"", true},
        {"\x01", "\"\\u0001\"", true},
        {"v\xc3\xbdstup \xf0\x9f\x98\x80", "\"v\xc3\xbdstup \xf0\x9f\x98\x80\"", true},             // two- and four-byte forms
        {"v\xfdstup", "\"v" + std::string(Replacement) + "stup\"", false},                        // code page 1250
        {"\xc0\xaf", "\"" + std::string(Replacement) + Replacement + "\"", false},               // overlong "/"
        {"\xed\xa0\x80", "\"" + std::string(Replacement) + Replacement + Replacement + "\"", false}, // a surrogate
        {"\xf4\x90\x80\x80", "\"" + std::string(Replacement) + Replacement + Replacement + Replacement + "\"", false}, // past U+10FFFF
        {"a\xc4", "\"a" + std::string(Replacement) + "\"", false},                                // cut short at the end
        {"\xc4" "a", "\"" + std::string(Replacement) + "a\"", false},                            // cut short before ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.in), c.out) << c.in;
        EXPECT_EQ(IsUtf8(c.in), c.utf8) << c.in;
    }
}

TEST(JsonText, FileNamesKeepTheirBytesWhenTheTextCannot)
{
    TJsonText json(false);
    json.BeginObject().FileName("a", "ok.mvp").FileName("b", "v\xfd.mvp").EndObject();
    EXPECT_EQ(json.Text(), "{\"a\":\"ok.mvp\",\"b\":\"v\xef\xbf\xbd.mvp\",\"b_bytes\":\"76fd2e6d7670\"}");
}

} // namespace
