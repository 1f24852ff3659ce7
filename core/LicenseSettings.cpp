// The settings file ./data/license. SimpleIni is used byte for byte (EUC-JP
// values pass through untouched), so no wide-character conversion code is
// needed.
#include "core/LicenseSettings.h"

#include <cerrno>
#include <cstring>
#include <new>

// Debian's header keeps the template bodies behind SI_IMPLEMENTATION;
// instantiating them here (the only user) spares linking the packaged library
// and its ICU libraries.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace zentrav {

namespace {

constexpr const char* kSection = "System";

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
        if (auto v = text("SmtpSecurity")) settings.smtpSecurity = *v;
        if (auto v = text("SmtpAuth")) settings.smtpAuth = *v;
        if (auto v = text("SmtpCaFile")) settings.smtpCaFile = *v;
        if (auto v = text("MetricsListen")) settings.metricsListen = *v;
        if (auto v = text("Measurement")) settings.measurement = *v;
        if (auto v = text("FullWalkHours")) settings.fullWalkHours = *v;
        if (auto v = text("ReportForecast")) settings.reportForecast = *v;
        if (auto v = text("WebhookUrl")) settings.webhookUrl = *v;
        if (auto v = text("WebhookFormat")) settings.webhookFormat = *v;
        if (auto v = text("WebhookEvents")) settings.webhookEvents = *v;
        if (auto v = text("WebhookCaFile")) settings.webhookCaFile = *v;
        if (auto v = text("QuotaSocket")) settings.quotaSocket = *v;
    } catch (const std::bad_alloc&) {
        return LicenseSettings{};
    }
    return settings;
}

Status WriteLicenseValue(const std::string& path, std::string_view key,
                         const std::optional<std::string>& value) {
    try {
        CSimpleIniA ini;
        ini.SetUnicode(false);
        ini.SetMultiKey(false);
        const Result<std::string> existing = ReadWholeFile(path);
        if (!existing.ok() && errno != ENOENT) {
            // Never replace a settings file that exists but cannot be read.
            return Failure(existing.error());
        }
        if (existing.ok() && ini.LoadData(existing.value()) < 0) {
            return Failure("Cannot parse " + path);
        }
        const std::string keyText(key);
        if (value) {
            if (ini.SetValue(kSection, keyText.c_str(), value->c_str()) < 0) {
                return Failure("Cannot set " + keyText);
            }
        } else {
            ini.Delete(kSection, keyText.c_str(), false);
        }
        std::string bytes;
        if (ini.Save(bytes) < 0) {
            return Failure("Cannot format " + path);
        }
        // A damaged file (stray bytes before a section header, say) can be
        // written back in a form that reads differently: refuse rather than
        // let setting one key change the meaning of the others.
        CSimpleIniA reread;
        reread.SetUnicode(false);
        reread.SetMultiKey(false);
        if (reread.LoadData(bytes) < 0 || !SameEntries(ini, reread)) {
            return Failure("Cannot rewrite " + path + " without changing its other settings");
        }
        // The settings file holds the site's protection key.
        return WriteFileAtomically(path, bytes, PrivateFileMode);
    } catch (const std::bad_alloc&) {
        return Failure("Out of memory writing " + path);
    }
}

}  // namespace zentrav
