// The updater's version files and what a version check offers.
//
// ./data/now.txt records the installed versions, ./data/latest.txt the ones
// published on the download site; both are plain "," '"' tables with one row.
// Versions are compared as texts: a program is offered whenever its published
// text differs from the installed one, also when it is the smaller text, so
// the site can withdraw a faulty release.
//
// The texts shown in the window (status line, check box captions, progress)
// are made here too, so they are tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/ReleaseSignature.h"

namespace zentrav::updater {

// Window title, also the caption of every message box.
inline constexpr std::string_view AppTitle = "ZentravAS Updater 2.1";

// One row of a version file, by column: ZentravAS, ZentravService, size1,
// size2, sha256_1, sha256_2. Sizes and hashes are empty when the file has no
// such column (older files have no sha256_1/sha256_2).
struct Versions {
    std::string console;        // ZentravAS
    std::string service;        // ZentravService
    std::string consoleSize;    // size1, bytes
    std::string serviceSize;    // size2, bytes
    std::string consoleSha256;  // sha256_1, hex
    std::string serviceSha256;  // sha256_2, hex
};

// Reads the first row of a version file; a missing or empty file gives empty
// versions (so every published version is offered).
[[nodiscard]] Versions ReadVersionFile(const std::string& path);
// Same from bytes.
[[nodiscard]] Versions ParseVersions(std::string_view bytes);

// Every CR LF pair replaced by a single LF.
[[nodiscard]] std::string NormaliseLineEnds(std::string_view bytes);

struct ProgramOffer {
    bool offered = false;
    std::string caption;  // "ZentravAS 1.2 (1234 Byte) Update." when offered
};

enum class CheckOutcome { Current, Offer, Error };

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::Error;
    ReleaseRefusal refusal = ReleaseRefusal::None;  // why an Error refused the release
    ProgramOffer console;
    ProgramOffer service;
};

// Nothing is offered when neither published version is greater than the
// installed one; otherwise every program whose version text differs is.
[[nodiscard]] CheckResult CompareVersions(const Versions& installed, const Versions& latest);

// Plain captions of the update check boxes.
inline constexpr std::string_view ConsoleUpdateCaption = "ZentravAS Update";
inline constexpr std::string_view ServiceUpdateCaption = "ZentravService Update";

// Status line texts.
[[nodiscard]] std::string_view StatusText(CheckOutcome outcome);  // empty for Offer
inline constexpr std::string_view UpdatedText = "Updateが完了いたしました。";
inline constexpr std::string_view ErrorText = "エラーが発生しました。";

// The byte label of the download window.
inline constexpr std::string_view InitialProgressText = "0 of 0  retrieved";
[[nodiscard]] std::string ProgressText(std::int64_t count, std::int64_t total);

}  // namespace zentrav::updater
