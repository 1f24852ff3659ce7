#include "records.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Byte-for-byte handling of the settings file (EUC-JP values pass through
// untouched); no wide-character conversion code is needed. Debian's header
// keeps the template bodies behind SI_IMPLEMENTATION; instantiating them here
// (the only user) spares linking the packaged library and its ICU libraries.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "protection.h"

namespace zentrav {

const std::string_view PasswdHeaderLine = "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh";
const std::string_view GroupHeaderLine = "GroupName:Passwd:GroupID:GroupUser";

namespace {

constexpr const char* kSection = "System";

std::string ErrnoText(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Reads a whole file; nullopt (with errno kept) when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// A file is written over the name it was given, never through a link there:
// a link is replaced and what it pointed to stays untouched. A link someone
// else owns is refused outright, since whoever planted it (in a shared
// directory, say) means us to write where it points.
bool IsForeignLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid();
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string InstallationRootFromProgram(std::string_view programPath) {
    std::size_t slash = programPath.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view dir = programPath.substr(0, slash + 1);
    // Only whole "bin" components go: a plain text replacement would also cut
    // "bin/" out of names such as "/opt/cabin/bin/" and point at a directory
    // that does not exist.
    std::string root;
    root.reserve(dir.size());
    std::size_t pos = 0;
    while (pos < dir.size()) {
        std::size_t next = dir.find('/', pos);  // always found: dir ends with '/'
        std::string_view component = dir.substr(pos, next - pos + 1);
        if (component != "bin/") root += component;
        pos = next + 1;
    }
    return root;
}

std::string InstallationRoot() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return InstallationRootFromProgram(std::string_view(buffer, static_cast<std::size_t>(length)));
}

void SetUpProtectedTable(TMlb2& table) {
    table.SetSeparator(',');
    table.SetQuoteChar('"');
    table.SetEncryptFields(true);
}

void SetUpPlainCsvTable(TMlb2& table) {
    table.SetSeparator(',');
    table.SetQuoteChar('"');
    table.SetEncryptFields(false);
}

void SetUpAccountTable(TMlb2& table) {
    table.SetSeparator(':');
    table.SetQuoteChar('"');
    table.SetEncryptFields(false);
}

bool LoadAccountSnapshot(TMlb2& table, const std::string& systemFile, const std::string& snapshotPath,
                         std::string_view headerLine) {
    std::optional<std::string> system = ReadWholeFile(systemFile);
    if (!system) return false;
    std::string snapshot;
    snapshot.reserve(headerLine.size() + 1 + system->size());
    snapshot.append(headerLine).push_back('\n');
    snapshot += *system;
    if (!WriteFileAtomically(snapshotPath, snapshot).ok) return false;
    SetUpAccountTable(table);
    return table.LoadFromFile(snapshotPath);
}

bool LoadAccountFile(TMlb2& table, const std::string& systemFile, std::string_view headerLine) {
    std::optional<std::string> system = ReadWholeFile(systemFile);
    if (!system) return false;
    // The header goes in front in memory so that the first account of the
    // system file is a row like every other one.
    std::string bytes;
    bytes.reserve(headerLine.size() + 1 + system->size());
    bytes.append(headerLine).push_back('\n');
    bytes += *system;
    SetUpAccountTable(table);
    table.LoadFromText(bytes);
    return true;
}

namespace {

// True when both hold the same sections with the same keys and values.
bool SameEntries(const CSimpleIniA& a, const CSimpleIniA& b) {
    CSimpleIniA::TNamesDepend sections;
    a.GetAllSections(sections);
    CSimpleIniA::TNamesDepend otherSections;
    b.GetAllSections(otherSections);
    if (sections.size() != otherSections.size()) return false;
    for (const auto& section : sections) {
        if (a.GetSectionSize(section.pItem) != b.GetSectionSize(section.pItem)) return false;
        CSimpleIniA::TNamesDepend keys;
        a.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const char* mine = a.GetValue(section.pItem, key.pItem, nullptr);
            const char* theirs = b.GetValue(section.pItem, key.pItem, nullptr);
            if (mine == nullptr || theirs == nullptr || std::strcmp(mine, theirs) != 0) return false;
        }
    }
    return true;
}

}  // namespace

LicenseSettings ReadLicense(const std::string& path) {
    LicenseSettings settings;
    try {
        CSimpleIniA ini;
        ini.SetUnicode(false);
        ini.SetMultiKey(false);
        if (ini.LoadFile(path.c_str()) < 0) return settings;
        auto text = [&](const char* key) -> std::optional<std::string> {
            const char* value = ini.GetValue(kSection, key, nullptr);
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
        settings.rootDir = text("RootDir");
        settings.pelnorProxy = text("PelnorProxy");
        if (auto v = text("Port")) settings.port = *v;
        if (auto v = text("PidFile")) settings.pidFile = *v;
        if (auto v = text("ProtectionKey")) settings.protectionKey = *v;
        if (auto v = text("AllowFrom")) settings.allowFrom = *v;
        if (auto v = text("PelnorSite")) settings.pelnorSite = *v;
        if (auto v = text("PelnorPublicKey")) settings.pelnorPublicKey = *v;
        if (auto v = text("CommandTimeout")) settings.commandTimeout = *v;
        if (auto v = text("MaxConnectionsPerPeer")) settings.maxConnectionsPerPeer = *v;
    } catch (const std::bad_alloc&) {
        return LicenseSettings{};
    }
    return settings;
}

FileResult WriteLicenseValue(const std::string& path, std::string_view key,
                             const std::optional<std::string>& value) {
    FileResult result;
    try {
        CSimpleIniA ini;
        ini.SetUnicode(false);
        ini.SetMultiKey(false);
        std::optional<std::string> existing = ReadWholeFile(path);
        if (!existing && errno != ENOENT) {
            // Never replace a settings file that exists but cannot be read.
            result.error = ErrnoText("Cannot read", path, errno);
            return result;
        }
        if (existing && ini.LoadData(*existing) < 0) {
            result.error = "Cannot parse " + path;
            return result;
        }
        const std::string keyText(key);
        if (value) {
            if (ini.SetValue(kSection, keyText.c_str(), value->c_str()) < 0) {
                result.error = "Cannot set " + keyText;
                return result;
            }
        } else {
            ini.Delete(kSection, keyText.c_str(), false);
        }
        std::string bytes;
        if (ini.Save(bytes) < 0) {
            result.error = "Cannot format " + path;
            return result;
        }
        // A damaged file (stray bytes before a section header, say) can be
        // written back in a form that reads differently: refuse rather than
        // let setting one key change the meaning of the others.
        CSimpleIniA reread;
        reread.SetUnicode(false);
        reread.SetMultiKey(false);
        if (reread.LoadData(bytes) < 0 || !SameEntries(ini, reread)) {
            result.error = "Cannot rewrite " + path + " without changing its other settings";
            return result;
        }
        // The settings file holds the site's protection key.
        return WriteFileAtomically(path, bytes, PrivateFileMode);
    } catch (const std::bad_alloc&) {
        result.error = "Out of memory writing " + path;
        return result;
    }
}

FileResult WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t createMode) {
    FileResult result;
    const std::string& target = path;
    if (IsForeignLink(target)) {
        result.error = target + ": a symbolic link of another user; not written through it";
        return result;
    }
    const std::string directory = DirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string baseName = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat old {};
    const bool targetExists = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // A hidden name beside the target, so rename() never crosses file systems.
    static std::atomic<unsigned> counter{0};
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                   baseName + ".tmp" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1));
        // The process umask applies as it would to a plainly created file.
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        result.error = ErrnoText("Cannot create a file in", directory, errno);
        return result;
    }
    result.created = true;

    auto fail = [&](const char* what) {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tempPath.c_str());
        result.error = ErrnoText(what, target, saved);
        return result;
    };

    if (targetExists) {
        // Keep the mode and, where allowed, the owner of the file being replaced.
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("Cannot set the mode of");
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not owner-capable (not root): the file then belongs to the writer.
        }
    }
    if (!WriteAll(fd, bytes)) return fail("Cannot write");
    if (::fsync(fd) != 0) return fail("Cannot flush");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("Cannot close");
    if (::rename(tempPath.c_str(), target.c_str()) != 0) return fail("Cannot replace");

    // Make the rename itself durable.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    result.ok = true;
    return result;
}

int RemoveStaleTempFiles(const std::string& path) {
    const std::string& target = path;
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string prefix =
        "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        // The writer's pid follows the prefix; a live one may still rename it.
        long pid = 0;
        std::size_t i = prefix.size();
        for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 1L << 31; ++i)
            pid = pid * 10 + (name[i] - '0');
        if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0) continue;
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (::unlink((directory + std::string(name)).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace zentrav
