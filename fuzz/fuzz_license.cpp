// The settings file ./data/license: any bytes read without fault, and a
// value written with WriteLicenseValue reads back while the other keys keep
// theirs.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "core/LicenseSettings.h"
#include "core/WholeFile.h"

using namespace zentrav;
using zentrav::fuzz::Show;

namespace {

// Memory-backed where possible: every write is synced. One folder per
// process, named after its pid, so a run that libFuzzer ends without exit
// handlers (crash, timeout) leaves a folder the next run removes.
char g_dir[64];
char g_file[80];

void RemoveFiles() {
    ::unlink(g_file);
    ::rmdir(g_dir);
}

void RemoveDeadRunsFolders(const char* base) {
    DIR* dir = ::opendir(base);
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        int pid = 0;
        if (std::sscanf(entry->d_name, "fuzz_license.%d", &pid) != 1 || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string folder = std::string(base) + "/" + entry->d_name;
        ::unlink((folder + "/license").c_str());
        ::rmdir(folder.c_str());
    }
    ::closedir(dir);
}

const char* FilePath() {
    if (g_file[0] == '\0') {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        RemoveDeadRunsFolders(base);
        std::snprintf(g_dir, sizeof g_dir, "%s/fuzz_license.%d", base, static_cast<int>(::getpid()));
        if (::mkdir(g_dir, 0700) != 0 && errno != EEXIST) std::abort();
        std::snprintf(g_file, sizeof g_file, "%s/license", g_dir);
        std::atexit(RemoveFiles);
    }
    return g_file;
}

void Write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A value SimpleIni keeps as it is: one line, no blank at either end.
bool PlainValue(const std::string& v) {
    if (v.empty() || v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t')
        return false;
    for (const char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string value = provider.ConsumeRandomLengthString(64);
    const std::string file = provider.ConsumeRemainingBytesAsString();
    const std::string path = FilePath();

    Write(path, file);
    const LicenseSettings before = ReadLicense(path);

    if (!PlainValue(value)) return 0;
    const Status written = WriteLicenseValue(path, "Port", value);
    if (!written) return 0;  // a file it cannot parse is left alone
    const LicenseSettings after = ReadLicense(path);
    FUZZ_CHECK(after.port == value,
               "Port " + Show(after.port) + " after writing " + Show(value) + "\nfile: " + Show(file));
    FUZZ_CHECK(after.rootDir == before.rootDir && after.pidFile == before.pidFile &&
                   after.protectionKey == before.protectionKey && after.allowFrom == before.allowFrom,
               "other keys changed\nfile: " + Show(file));
    return 0;
}
