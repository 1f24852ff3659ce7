// The settings file ./data/license: any bytes read without fault, and a
// value written with WriteLicenseValue reads back while the other keys keep
// theirs.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "records.h"

using namespace zentrav;
using zentrav::fuzz::Show;

namespace {

// Memory-backed where possible: every write is synced. Plain buffers, so
// the clean-up at exit does not depend on the order of static destructors.
char g_dir[32] = "/dev/shm/fuzz_license.XXXXXX";
char g_file[48];

void RemoveFiles() {
    ::unlink(g_file);
    ::rmdir(g_dir);
}

const char* FilePath() {
    if (g_file[0] == '\0') {
        if (::access("/dev/shm", W_OK) != 0) std::strcpy(g_dir, "/tmp/fuzz_license.XXXXXX");
        if (::mkdtemp(g_dir) == nullptr) std::abort();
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
    if (v.empty() || v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t') return false;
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
    const FileResult written = WriteLicenseValue(path, "Port", value);
    if (!written.ok) return 0;  // a file it cannot parse is left alone
    const LicenseSettings after = ReadLicense(path);
    FUZZ_CHECK(after.port == value, "Port " + Show(after.port) + " after writing " + Show(value) +
                                        "\nfile: " + Show(file));
    FUZZ_CHECK(after.rootDir == before.rootDir && after.pidFile == before.pidFile &&
                   after.protectionKey == before.protectionKey && after.allowFrom == before.allowFrom,
               "other keys changed\nfile: " + Show(file));
    return 0;
}
