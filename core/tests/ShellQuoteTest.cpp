#include <gtest/gtest.h>

#include <string>

#include "core/ShellQuote.h"

namespace zentrav {
namespace {

// Each text as a quoted word, and as the word a picked path becomes (quoted
// only when a shell would read something in it).
TEST(ShellQuoteTest, QuotedAndPlainWords) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
        std::string word;
    };
    const Case cases[] = {
        {"plain path", "/usr/local/bin/notify.sh", "'/usr/local/bin/notify.sh'", "/usr/local/bin/notify.sh"},
        {"every plain mark", "a/b._-+,:@%=9", "'a/b._-+,:@%=9'", "a/b._-+,:@%=9"},
        {"empty stays a word", "", "''", "''"},
        {"blank", "/opt/my tools/run", "'/opt/my tools/run'", "'/opt/my tools/run'"},
        {"semicolon", "/opt/a;b", "'/opt/a;b'", "'/opt/a;b'"},
        {"single quote", "/opt/it's", "'/opt/it'\\''s'", "'/opt/it'\\''s'"},
        {"substitutions stay literal", "$(id) `x` \"y\"", "'$(id) `x` \"y\"'", "'$(id) `x` \"y\"'"},
        {"line feed", "a\nb", "'a\nb'", "'a\nb'"},
        {"tilde", "~/run", "'~/run'", "'~/run'"},
        {"UTF-8 beyond ASCII", "/opt/\xe6\x97\xa5\xe6\x9c\xac/run", "'/opt/\xe6\x97\xa5\xe6\x9c\xac/run'",
         "/opt/\xe6\x97\xa5\xe6\x9c\xac/run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellQuote(c.text), c.quoted);
        EXPECT_EQ(ShellWord(c.text), c.word);
    }
}

}  // namespace
}  // namespace zentrav
