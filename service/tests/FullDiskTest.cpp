// A table save on a full file system: the data folder is a 64 KiB tmpfs that
// the test fills up. The save must fail cleanly, leave the previous file as
// it was, be logged, and the service must go on answering and save again
// once there is room. Needs root (mount); skipped with a message elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RobustService.h"

namespace zentrav::service {
namespace {

using namespace robust;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempRoot;

// Mounts a small tmpfs over a folder for the life of the object.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::string dir) : m_dir(std::move(dir)) {
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0) {
            m_mounted = true;
        } else {
            m_error = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool Mounted() const { return m_mounted; }
    [[nodiscard]] const std::string& Error() const { return m_error; }

    // Fills the file system with filler until a write fails; returns its bytes.
    std::uintmax_t Fill(const std::string& filler) const {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(1024, 'x');
        std::uintmax_t written = 0;
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            out.flush();
            if (!out) break;
            written += block.size();
        }
        // The last partial block may have gone in as well; byte by byte to the end.
        out.clear();
        while (out.put('x') && out.flush()) ++written;
        return written;
    }

private:
    std::string m_dir;
    bool m_mounted = false;
    std::string m_error;
};

TEST(FullDiskTest, ASaveOnAFullDiskKeepsThePreviousFileAndTheServiceGoesOn) {
    TempRoot root;
    SmallFileSystem data(root.Path("data"));
    if (!data.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs on " << root.Path("data") << " (" << data.Error()
                     << "); the full-disk test needs root";
    }
    root.WriteLicense();  // the mount hid the one TempRoot wrote
    const std::string quotaPath = root.Path("data/quota.csv");
    RecordTable previous = QuotaVersion(1, 5);
    ASSERT_TRUE(previous.SaveToFile(quotaPath));
    const std::string previousBytes = ReadFile(quotaPath);

    ServiceRunner service(root);
    ASSERT_TRUE(service.Start()) << ReadFile(root.Path("service.out"));
    const std::uintmax_t filler = data.Fill(root.Path("data/filler"));
    ASSERT_GT(filler, 0u);

    // The write reaches memory and is answered; its save runs out of room.
    RecordTable bigger = QuotaVersion(2, 40);
    protocol::AdminClient client(ClientFor(root.Port()));
    const auto write = client.WriteTable(protocol::TableKind::User, bigger);
    ASSERT_TRUE(write.Complete());
    EXPECT_EQ(write.reported, 40);
    ASSERT_TRUE(WaitFor([&] { return AllLogText(root).find("quota.csv") != std::string::npos; }, 5s))
        << "the failed save was not logged:\n"
        << AllLogText(root);
    const std::string log = AllLogText(root);
    EXPECT_THAT(log, HasSubstr("No space left on device")) << log;
    EXPECT_EQ(ReadFile(quotaPath), previousBytes) << "the previous table file was changed";
    int temps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path("data"))) {
        temps += entry.path().filename().string().find(".tmp") != std::string::npos;
    }
    EXPECT_EQ(temps, 0) << "a failed save left its temp file behind";

    // Still serving, from memory.
    EXPECT_TRUE(service.Alive());
    RecordTable served;
    SetUpProtectedTable(served);
    DefineFields(served, QuotaFields);
    const auto read = client.ReadTable(protocol::TableKind::User, served);
    ASSERT_TRUE(read.Complete());
    EXPECT_EQ(read.received, 40);
    EXPECT_EQ(served.SaveToText(), bigger.SaveToText());

    // With room again the next write is saved.
    std::filesystem::remove(root.Path("data/filler"));
    RecordTable next = QuotaVersion(3, 40);
    ASSERT_TRUE(client.WriteTable(protocol::TableKind::User, next).Complete());
    EXPECT_TRUE(WaitFor([&] { return ReadFile(quotaPath) == next.SaveToText(); }, 5s))
        << "the save after the disk had room again did not happen";
    EXPECT_TRUE(service.Stop());
    std::printf(
        "[ figures  ] full disk: filler %ju bytes, failed save of %zu bytes kept the previous %zu bytes\n",
        filler, bigger.SaveToText().size(), previousBytes.size());
}

}  // namespace
}  // namespace zentrav::service
