#include <gtest/gtest.h>

#include <string>

#include "core/ShellQuote.h"

namespace zentrav {
namespace {

TEST(ShellQuoteTest, QuotesEveryTextAsOneWord) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "abc", "'abc'"},
        {"empty", "", "''"},
        {"single quote", "it's", "'it'\\''s'"},
        {"shell characters stay literal", "$(id) `x` \"y\"", "'$(id) `x` \"y\"'"},
        {"line feed", "a\nb", "'a\nb'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellQuote(c.text), c.quoted);
    }
}

TEST(ShellQuoteTest, ShellWordQuotesOnlyWhatTheShellWouldRead) {
    struct Case {
        const char* name;
        std::string text;
        std::string word;
    };
    const Case cases[] = {
        {"plain path", "/usr/local/bin/notify.sh", "/usr/local/bin/notify.sh"},
        {"every plain mark", "a/b._-+,:@%=9", "a/b._-+,:@%=9"},
        {"blank", "/opt/my tools/run", "'/opt/my tools/run'"},
        {"semicolon", "/opt/a;b", "'/opt/a;b'"},
        {"single quote", "/opt/it's", "'/opt/it'\\''s'"},
        {"UTF-8 beyond ASCII", "/opt/\xe6\x97\xa5\xe6\x9c\xac/run", "/opt/\xe6\x97\xa5\xe6\x9c\xac/run"},
        {"dollar", "/opt/$HOME", "'/opt/$HOME'"},
        {"tilde", "~/run", "'~/run'"},
        {"empty stays a word", "", "''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellWord(c.text), c.word);
    }
}

}  // namespace
}  // namespace zentrav
