// The service killed with SIGKILL at random moments while clients replace
// its tables (each completed write is saved at once): every table file must
// always hold exactly the previous or a newer whole table, never a cut or
// mixed one, and the service must start from it again.
//
// CRASH_SECONDS (default 30) and CRASH_ROUNDS (default 400) bound the run;
// CRASH_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "RobustService.h"

namespace zentrav::service {
namespace {

using namespace robust;
using testing::ReadFile;
using testing::TempRoot;
namespace fs = std::filesystem;

struct Versions {
    std::mutex lock;
    std::set<std::string> quota;  // file images a save may leave
    std::set<std::string> msg;
};

int CountTempFiles(const TempRoot& root) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(root.Path("data"))) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) ++count;
    }
    return count;
}

// Loads the file as the service does and compares it with the image.
bool LoadsAs(const std::string& path, const std::string& image) {
    RecordTable file;
    SetUpProtectedTable(file);
    RecordTable expected;
    SetUpProtectedTable(expected);
    if (!file.LoadFromFile(path)) return false;
    expected.LoadFromText(image);
    return file.SaveToText() == expected.SaveToText() && file.RowCount() == expected.RowCount();
}

TEST(CrashSafetyTest, EveryTableFileIsOldOrNewAfterAKillAtAnyMoment) {
    const double seconds = SecondsFromEnv("CRASH_SECONDS", 30);
    const int maxRounds = static_cast<int>(SecondsFromEnv("CRASH_ROUNDS", 400));
    const auto seed =
        static_cast<unsigned>(SecondsFromEnv("CRASH_SEED", static_cast<double>(std::random_device{}())));
    std::mt19937 random(seed);
    SCOPED_TRACE("CRASH_SEED=" + std::to_string(seed));

    TempRoot root;
    const std::string quotaPath = root.Path("data/quota.csv");
    const std::string msgPath = root.Path("data/msg.csv");
    {
        RecordTable quota = QuotaVersion(0, 20);
        RecordTable msg = MsgVersion(0);
        ASSERT_TRUE(quota.SaveToFile(quotaPath));
        ASSERT_TRUE(msg.SaveToFile(msgPath));
    }

    ServiceRunner service(root);
    std::atomic<int> nextVersion{1};
    int rounds = 0;
    int killsAfterWrites = 0;
    int acknowledged = 0;
    int changedFiles = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

    while (rounds < maxRounds && std::chrono::steady_clock::now() < end) {
        ++rounds;
        // What may be on disk after this round: what is there now, or any
        // table sent during the round.
        Versions allowed;
        const std::string quotaBefore = ReadFile(quotaPath);
        const std::string msgBefore = ReadFile(msgPath);
        allowed.quota.insert(quotaBefore);
        allowed.msg.insert(msgBefore);

        ASSERT_TRUE(service.Start()) << "round " << rounds << ": the service did not start again\n"
                                     << ReadFile(root.Path("service.out"));

        std::atomic<bool> stop{false};
        std::atomic<int> acks{0};
        std::thread writer([&] {
            protocol::AdminClient client(ClientFor(root.Port(), 2000ms));
            while (!stop) {
                const int v = nextVersion++;
                const bool msgTurn = v % 3 == 0;
                RecordTable table = msgTurn ? MsgVersion(v) : QuotaVersion(v, 1 + v % 40);
                {
                    std::lock_guard lock(allowed.lock);
                    (msgTurn ? allowed.msg : allowed.quota).insert(table.SaveToText());
                }
                const auto result =
                    client.WriteTable(msgTurn ? protocol::TableKind::Msg : protocol::TableKind::User, table);
                if (!result.Complete()) break;
                ++acks;
            }
        });
        // Kill anywhere from before the first request to well into a save. On
        // a slow or busy machine the service may not even listen within the
        // random delay, so every other round first waits for one acknowledged
        // write: kills then also land during and after saves.
        if (std::bernoulli_distribution(0.5)(random)) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (acks == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        service.Kill();
        stop = true;
        writer.join();
        acknowledged += acks;
        if (acks > 0) ++killsAfterWrites;

        const std::string quotaAfter = ReadFile(quotaPath);
        const std::string msgAfter = ReadFile(msgPath);
        ASSERT_TRUE(allowed.quota.count(quotaAfter) == 1)
            << "round " << rounds << ": quota.csv is neither the previous nor a written table ("
            << quotaAfter.size() << " bytes)";
        ASSERT_TRUE(allowed.msg.count(msgAfter) == 1)
            << "round " << rounds << ": msg.csv is neither the previous nor a written table ("
            << msgAfter.size() << " bytes)";
        ASSERT_TRUE(LoadsAs(quotaPath, quotaAfter) && LoadsAs(msgPath, msgAfter)) << "round " << rounds;
        changedFiles += (quotaAfter != quotaBefore) + (msgAfter != msgBefore);
    }

    // The last state on disk is what the service serves after one more start,
    // which also clears the temp files the kills left.
    const int leftovers = CountTempFiles(root);
    // One more of a writer that is gone for sure, and one of a live writer
    // (this test) that must stay.
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno != ESRCH) ++gone;
    testing::WriteFile(root.Path("data/.quota.csv.tmp" + std::to_string(gone) + "-0"), "cut");
    const std::string live = root.Path("data/.msg.csv.tmp" + std::to_string(::getpid()) + "-0");
    testing::WriteFile(live, "in use");
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(CountTempFiles(root), 1) << "temp files of killed saves were not removed at start";
    EXPECT_TRUE(fs::exists(live)) << "a live writer's temp file was removed";
    fs::remove(live);
    RecordTable served;
    SetUpProtectedTable(served);
    DefineFields(served, QuotaFields);
    protocol::AdminClient client(ClientFor(root.Port()));
    const auto read = client.ReadTable(protocol::TableKind::User, served);
    ASSERT_TRUE(read.Complete() && !read.CountMismatch());
    RecordTable onDisk;
    SetUpProtectedTable(onDisk);
    ASSERT_TRUE(onDisk.LoadFromFile(quotaPath));
    EXPECT_EQ(served.SaveToText(), onDisk.SaveToText());
    EXPECT_TRUE(service.Stop());

    std::printf(
        "[ figures  ] crash safety: %d rounds, %d with acknowledged writes, %d writes acknowledged, "
        "%d file replacements seen, %d temp files left by kills (removed at start), seed %u\n",
        rounds, killsAfterWrites, acknowledged, changedFiles, leftovers, seed);
    EXPECT_GT(rounds, 20) << "too few rounds to mean anything";
    EXPECT_GT(changedFiles, 0) << "no kill ever followed a save";
}

}  // namespace
}  // namespace zentrav::service
