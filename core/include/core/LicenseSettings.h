// The settings file ./data/license: an INI file whose section [System] holds
// the installation's settings. Keys: RootDir, Port, PelnorProxy, PidFile,
// ProtectionKey, AllowFrom, PelnorSite, PelnorPublicKey, CommandTimeout, MaxConnectionsPerPeer,
// SmtpSecurity, SmtpAuth, SmtpCaFile, MetricsListen, Measurement, FullWalkHours,
// WebhookUrl, WebhookFormat, WebhookEvents, WebhookCaFile, QuotaSocket,
// ReportForecast; a key that is
// absent keeps the default below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/WholeFile.h"
#include "core/protection.h"  // DefaultProtectionKey

namespace zentrav {

inline constexpr std::string_view DefaultPelnorSite = "http://localhost";

struct LicenseSettings {
    std::optional<std::string> rootDir;
    std::string port = "4006";
    std::optional<std::string> pelnorProxy;
    std::string pidFile = "/var/run/ZentravService.pid";
    std::string protectionKey = std::string(DefaultProtectionKey);
    std::string allowFrom;  // comma-separated addresses and CIDR ranges; empty: everyone
    // Download site of the updater: scheme and host (optionally ":port"),
    // without a trailing "/"; the updater appends paths such as
    // "/ZentravAS/latest.txt".
    std::string pelnorSite = std::string(DefaultPelnorSite);
    // Ed25519 key that signs the site's latest.txt (base64 of the DER public
    // key); empty: updates are not authenticated.
    std::string pelnorPublicKey;
    // Seconds a configured notice command may run before the service ends
    // it; "0": no limit. Text as stored; the service checks it.
    std::string commandTimeout = "600";
    // Connections one peer address may hold open on the administration port.
    std::string maxConnectionsPerPeer = "8";
    // How the service's mail reaches its SMTP server: "none", "starttls" or
    // "tls"; SMTP AUTH "off" or "on"; a CA bundle for the server's
    // certificate (empty: the system's). Texts as stored; the service checks them.
    std::string smtpSecurity = "none";
    std::string smtpAuth = "off";
    std::string smtpCaFile;
    // Address and port of the Prometheus metrics endpoint ("127.0.0.1:9406");
    // empty: no metrics port.
    std::string metricsListen;
    // How the service measures directory entries: "incremental" (a usage
    // index kept up to date from change reports) or "walk" (every check).
    std::string measurement = "incremental";
    // Hours between the walks that reconcile the usage index.
    std::string fullWalkHours = "24";
    // Where warnings, overs, releases, reports and errors are posted beside
    // the mail (empty: nowhere), in which format ("json", "slack",
    // "teams"), which of them (a comma list; empty: all) and the CA bundle
    // for the receiver's certificate. Texts as stored; the service checks them.
    std::string webhookUrl;
    std::string webhookFormat = "json";
    std::string webhookEvents;
    std::string webhookCaFile;
    // Unix socket on which Samba's quota and free-space hooks
    // (zentrav-samba-quota) ask for the latest check's figures; empty: none.
    std::string quotaSocket;
    // "on": the usage report ends each entry's line with its days until
    // full. Text as stored; the service checks it.
    std::string reportForecast = "off";
};

// Reads [System] of the INI file at path; a missing file gives the defaults.
[[nodiscard]] LicenseSettings ReadLicense(const std::string& path);

// Sets (or, with nullopt, deletes) one key of [System] and writes the file
// whole (WriteFileAtomically); fails with an error text when it cannot be
// read, kept meaning-preserving or written.
[[nodiscard]] Status WriteLicenseValue(const std::string& path, std::string_view key,
                                       const std::optional<std::string>& value);

}  // namespace zentrav
