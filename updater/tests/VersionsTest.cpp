/*
 * Checks the updater's version logic through table-driven cases, each labelled with SCOPED_TRACE:
 * comparing installed against published versions, the fixed status and progress texts, CRLF
 * handling, parsing of the version file with or without hash columns, and verification of a
 * download against its published size and hash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/Installer.h"
#include "updater/Versions.h"

namespace zentrav::updater {
namespace {

// One comparison case. A null caption means that program must not be offered, and its caption must
// then be empty.
struct CompareCase {
    const char* name;
    Versions installed;
    Versions latest;
    CheckOutcome outcome;
    const char* consoleCaption;  // nullptr: not offered
    const char* serviceCaption;
};

TEST(VersionsTest, CompareVersionsOffersEveryDifferingProgramOnceOneIsNewer) {
    // Installed console and service are 3.02 with sizes 100 and 200. The last two fields are left
    // empty.
    const Versions installed{"3.02", "3.02", "100", "200", {}, {}};
    const CompareCase cases[] = {
        {"equal", installed, installed, CheckOutcome::Current, nullptr, nullptr},
        {"both older on the site",
         installed,
         {"3.01", "3.00", "1", "2", {}, {}},
         CheckOutcome::Current,
         nullptr,
         nullptr},
        {"only the service newer",
         installed,
         {"3.02", "3.03", "100", "2048", {}, {}},
         CheckOutcome::Offer,
         nullptr,
         "ZentravService 3.03 (2048 Byte) Update."},
        {"only the console newer",
         installed,
         {"3.10", "3.02", "4096", "200", {}, {}},
         CheckOutcome::Offer,
         "ZentravAS 3.10 (4096 Byte) Update.",
         nullptr},
        {"console withdrawn while the service is newer",
         installed,
         {"3.01", "3.03", "90", "210", {}, {}},
         CheckOutcome::Offer,
         "ZentravAS 3.01 (90 Byte) Update.",
         "ZentravService 3.03 (210 Byte) Update."},
        {"nothing installed yet",
         {},
         {"1.0", "1.0", "5", "6", {}, {}},
         CheckOutcome::Offer,
         "ZentravAS 1.0 (5 Byte) Update.",
         "ZentravService 1.0 (6 Byte) Update."},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult result = CompareVersions(c.installed, c.latest);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.console.offered, c.consoleCaption != nullptr);
        EXPECT_EQ(result.console.caption, c.consoleCaption ? c.consoleCaption : "");
        EXPECT_EQ(result.service.offered, c.serviceCaption != nullptr);
        EXPECT_EQ(result.service.caption, c.serviceCaption ? c.serviceCaption : "");
    }
}

TEST(VersionsTest, StatusTexts) {
    // Only these two outcomes have a fixed status text checked here.
    EXPECT_EQ(StatusText(CheckOutcome::Current), "ご利用のプログラムは最新バージョンです。");
    EXPECT_EQ(StatusText(CheckOutcome::Error), "エラーが発生しました。");
    // The initial text has two spaces before "retrieved", whereas ProgressText uses one.
    EXPECT_EQ(std::string(InitialProgressText), "0 of 0  retrieved");
    EXPECT_EQ(ProgressText(0, 5000), "0 of 5000 retrieved");
    EXPECT_EQ(ProgressText(1234, 5000), "1234 of 5000 retrieved");
}

// NormaliseLineEnds turns each CRLF into LF. Parsing the result must then give field values with
// no trailing CR.
TEST(VersionsTest, CrLfVersionFilesGiveValuesWithoutCr) {
    const std::string fromSite =
        "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\r\n\"3.03\",\"3.04\",\"10\",\"20\"\r\n";
    const std::string normalised = NormaliseLineEnds(fromSite);
    EXPECT_EQ(normalised.find('\r'), std::string::npos);
    const Versions v = ParseVersions(normalised);
    EXPECT_EQ(v.console, "3.03");
    EXPECT_EQ(v.service, "3.04");
    EXPECT_EQ(v.serviceSize, "20");
    // A lone CR is data, not a line end.
    EXPECT_EQ(NormaliseLineEnds("a\rb\r\n\r\r\n"), "a\rb\n\r\n");
}

// A four-column header leaves both hash fields empty; a six-column one fills them. Empty input
// gives an empty console version rather than failing.
TEST(VersionsTest, HashColumnsAreOptional) {
    const Versions old =
        ParseVersions("\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n\"1\",\"2\",\"3\",\"4\"\n");
    EXPECT_EQ(old.consoleSize, "3");
    EXPECT_TRUE(old.consoleSha256.empty());
    EXPECT_TRUE(old.serviceSha256.empty());
    const Versions withHashes = ParseVersions(
        "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\",\"sha256_1\",\"sha256_2\"\n"
        "\"1\",\"2\",\"3\",\"4\",\"aa\",\"bb\"\n");
    EXPECT_EQ(withHashes.consoleSha256, "aa");
    EXPECT_EQ(withHashes.serviceSha256, "bb");
    EXPECT_TRUE(ParseVersions("").console.empty());
}

// An empty published size or hash skips that check. The hash is compared without regard to case
// and must match in full. A published size must be a plain whole number, so "3KB" is reported as
// bad data rather than a mismatch.
TEST(VersionsTest, VerifyDownloadChecksPublishedSizeAndHash) {
    // SHA-256 of "abc" (FIPS 180-2 example).
    const char* abcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const struct {
        const char* name;
        const char* bytes;
        const char* size;
        const char* sha;
        VerifyError expected;
    } cases[] = {
        {"nothing published", "abc", "", "", VerifyError::None},
        {"size matches", "abc", "3", "", VerifyError::None},
        {"size and hash match", "abc", "3", abcHash, VerifyError::None},
        {"hash in capitals", "abc", "", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
         VerifyError::None},
        {"short download", "ab", "3", "", VerifyError::SizeMismatch},
        {"size is not a number", "abc", "3KB", "", VerifyError::BadPublishedSize},
        {"same size, other bytes", "abd", "3", abcHash, VerifyError::HashMismatch},
        {"truncated hash", "abc", "3", "ba7816bf", VerifyError::HashMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyDownload(c.bytes, c.size, c.sha), c.expected);
    }
}

}  // namespace
}  // namespace zentrav::updater
