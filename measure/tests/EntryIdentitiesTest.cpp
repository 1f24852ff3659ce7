// Whether a monitored path still leads to its entry: the rule as a table,
// then a run of checks on real directories, each change reported once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "measure/EntryIdentities.h"
#include "measure/MonitoredEntry.h"

namespace fs = std::filesystem;
using zentrav::measure::EntryChange;
using zentrav::measure::EntryIdentities;
using zentrav::measure::JudgeEntry;
using zentrav::measure::MonitoredEntry;
using zentrav::measure::ObjectIdentity;

namespace {

// Each row feeds JudgeEntry the identity stored for the entry, whether a link lay on the way, and
// what the path names now. Going by the row names, the four fields are device, inode, owner and
// group.
TEST(EntryIdentities, Rule) {
    const ObjectIdentity entry{1, 100, 1000, 1000};
    const ObjectIdentity chowned{1, 100, 0, 1000};
    // A new inode with the stored owner and group still counts as the entry. An object whose owner
    // differs does not, as groupsOther shows: it keeps group 1000 yet is judged OtherOwner.
    const ObjectIdentity madeAgain{1, 200, 1000, 1000};
    const ObjectIdentity rootsOwn{1, 300, 0, 0};
    const ObjectIdentity groupsOther{1, 400, 0, 1000};
    // The inode number is the same but the device is another, so it is not the same object, and
    // its owner 0 differs.
    const ObjectIdentity otherDevice{2, 100, 0, 0};
    // A missing path with no link on the way is no change. A link on the way decides the outcome
    // even when nothing is known and nothing is there.
    const struct {
        const char* name;
        std::optional<ObjectIdentity> known;
        bool linkOnTheWay;
        std::optional<ObjectIdentity> now;
        EntryChange expected;
    } cases[] = {
        {"first seen", std::nullopt, false, entry, EntryChange::None},
        {"the same object", entry, false, entry, EntryChange::None},
        {"the same object given to another owner", entry, false, chowned, EntryChange::None},
        {"made again by the same people", entry, false, madeAgain, EntryChange::None},
        {"another owner's object", entry, false, rootsOwn, EntryChange::OtherOwner},
        {"another owner, the same group", entry, false, groupsOther, EntryChange::OtherOwner},
        {"the same inode on another device", entry, false, otherDevice, EntryChange::OtherOwner},
        {"nothing there", entry, false, std::nullopt, EntryChange::None},
        {"link on the way", entry, true, std::nullopt, EntryChange::LinkOnTheWay},
        {"link on the way, first seen", std::nullopt, true, std::nullopt, EntryChange::LinkOnTheWay},
    };
    for (const auto& c : cases) EXPECT_EQ(JudgeEntry(c.known, c.linkOnTheWay, c.now), c.expected) << c.name;
}

// A link put above the entry at any time, also before its first check (an
// administrator's path through a link): skipped, reported once; gone again,
// the entry is checked as before.
TEST(EntryIdentities, LinkOnTheWayIsReportedOnceUntilItIsGone) {
    zentrav::testing::TempDir t;
    fs::create_directories(t.Path("home/p1/data"));
    fs::create_directories(t.Path("elsewhere/data"));
    const std::string path = t.Path("home/p1/data");
    const std::string throughLink = t.Path("link/data");
    // The link named link points at home/p1, so throughLink reaches the same data directory
    // through a directory link, while path reaches it directly.
    fs::create_directory_symlink(t.Path("home/p1"), t.Path("link"));

    EntryIdentities identities;
    // Each check opens the path afresh, so it sees the disk as it is at that moment. The
    // identities object keeps what it learned across calls.
    const auto check = [&](const std::string& p) { return identities.Check(MonitoredEntry(p)); };
    EXPECT_EQ(check(path).change, EntryChange::None);
    // throughLink was never checked before, yet it is judged LinkOnTheWay and reported at its
    // first check, as in the "link on the way, first seen" row.
    auto first = check(throughLink);
    EXPECT_EQ(first.change, EntryChange::LinkOnTheWay);
    EXPECT_TRUE(first.firstReport);
    EXPECT_FALSE(check(throughLink).firstReport);
    EXPECT_EQ(
        EntryIdentities::Describe(throughLink, first),
        throughLink +
            ": a directory on its path is a symbolic link: the entry is skipped until its path has none");

    // home/p1 becomes a link to elsewhere, which has a data directory of its own, so the already
    // known path now resolves through a link.
    fs::rename(t.Path("home/p1"), t.Path("home/p1.real"));
    fs::create_directory_symlink(t.Path("elsewhere"), t.Path("home/p1"));
    first = check(path);
    EXPECT_EQ(first.change, EntryChange::LinkOnTheWay);
    EXPECT_TRUE(first.firstReport);
    for (int again = 0; again < 2; ++again) {
        const auto seen = check(path);
        EXPECT_EQ(seen.change, EntryChange::LinkOnTheWay);
        EXPECT_FALSE(seen.firstReport);
    }
    // Removing the link and moving the real directory back gives path its old object again.
    fs::remove(t.Path("home/p1"));
    fs::rename(t.Path("home/p1.real"), t.Path("home/p1"));
    EXPECT_EQ(check(path).change, EntryChange::None);
    // A new change is a new report.
    fs::rename(t.Path("home/p1"), t.Path("home/p1.real"));
    // The same link is put back after a None, and it is reported anew, so the once-only state ends
    // when the entry is back.
    fs::create_directory_symlink(t.Path("elsewhere"), t.Path("home/p1"));
    EXPECT_TRUE(check(path).firstReport);
}

// The same people's directory made again is the entry; another owner's
// object moved into its place is not, until the entry (or an object of its
// owner and group) is back.
TEST(EntryIdentities, AnotherOwnersObjectIsReportedOnceUntilTheEntryIsBack) {
    // Giving a directory to another account with chown needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives a directory to another account";
    zentrav::testing::TempDir t;
    const std::string path = t.Path("home/data");
    fs::create_directories(path);
    // No account needs to exist for the id 4242; only the numbers are compared.
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    EntryIdentities identities;
    const auto check = [&] { return identities.Check(MonitoredEntry(path)); };
    EXPECT_EQ(check().change, EntryChange::None);

    // The entry is renamed away and a fresh directory is given the same owner and group: it has
    // another inode but still counts as the entry.
    fs::rename(path, t.Path("home/data.old"));
    fs::create_directory(path);
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(check().change, EntryChange::None) << "made again by its owner";

    fs::rename(path, t.Path("home/data.mine"));
    // The test runs as root, so the new directory has owner 0 and group 0, as the expected
    // Describe text below shows.
    fs::create_directory(path);  // root's
    auto seen = check();
    EXPECT_EQ(seen.change, EntryChange::OtherOwner);
    EXPECT_TRUE(seen.firstReport);
    EXPECT_EQ(EntryIdentities::Describe(path, seen),
              path +
                  " names another object than before (owner 0, group 0; before: owner 4242, group 4242): "
                  "the entry is skipped until it names one of the owner and group it had");
    EXPECT_FALSE(check().firstReport);
    EXPECT_EQ(check().change, EntryChange::OtherOwner);

    // The 4242 directory moved back matches the known owner and group, which ends the OtherOwner
    // state.
    fs::remove(path);
    fs::rename(t.Path("home/data.mine"), path);
    EXPECT_EQ(check().change, EntryChange::None);
}

}  // namespace
