// Realistic user grid rows for the screenshots and the fill benchmark: a
// small tree of real directories and files (so that the own host's probes
// answer as on a file server) and entries that cycle through the kinds a
// site has: within limits, warned, over and write-restricted, owner-based,
// single files below and above their warning size, message sets, sizes
// above 2^31 bytes.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/QuotaEntry.h"
#include "core/jcode.h"

namespace zentrav::console::testing {

struct GridTree {
    std::string root;
    std::vector<std::string> homes;  // plain directories
    std::string restricted;          // a home whose owner lost the write bit
    std::string restrictedUser;      // that owner's name
    std::string file;                // a single file
};

// Builds the tree under base (which must exist). As root the restricted home
// goes to the account daemon; otherwise it stays ours.
inline GridTree MakeGridTree(const std::string& base, int homes = 50) {
    GridTree tree;
    tree.root = base + "/srv";
    std::filesystem::create_directories(tree.root + "/home");
    for (int i = 0; i < homes; ++i) {
        tree.homes.push_back(tree.root + "/home/user" + std::to_string(1000 + i));
        std::filesystem::create_directories(tree.homes.back());
    }
    tree.restricted = tree.root + "/home/over";
    std::filesystem::create_directories(tree.restricted);
    tree.restrictedUser = "daemon";
    if (geteuid() != 0 || chown(tree.restricted.c_str(), 1, 1) != 0) {
        const passwd* us = getpwuid(geteuid());
        tree.restrictedUser = us != nullptr ? us->pw_name : std::to_string(geteuid());
    }
    chmod(tree.restricted.c_str(), 0555);
    tree.file = tree.root + "/share/report.xlsx";
    std::filesystem::create_directories(tree.root + "/share");
    std::ofstream(tree.file) << "sheet";
    return tree;
}

inline std::vector<QuotaEntry> RealisticEntries(int count, const GridTree& tree) {
    static const char* const families[] = {"tanaka",   "suzuki",   "sato",     "takahashi", "ito",
                                           "watanabe", "yamamoto", "nakamura", "kobayashi", "kato"};
    static const char* const aliases[] = {"田中 一郎", "鈴木 花子", "佐藤 健", "高橋 由美", "伊藤 翔",
                                          "渡辺 恵",   "山本 大輔", "中村 彩", "小林 誠",   "加藤 陽子"};
    std::vector<QuotaEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        QuotaEntry e;
        const int kind = i % 10;
        e.userName = std::string(families[(i / 10) % 10]) + std::to_string(i / 100 + 1);
        e.userAlias = Utf8ToEuc(aliases[(i / 10) % 10]);
        e.path = tree.homes[static_cast<std::size_t>(i) % tree.homes.size()];
        e.unit.text = "1";
        e.maximum.text = "500";
        e.warningSize.text = "400";
        e.currentSize.text = std::to_string(40 + (i * 37) % 300);
        e.mailAddress = e.userName + "@example.co.jp";
        e.restrictWrites.text = "0";
        e.warned.text = "0";
        e.over.text = "0";
        e.ownerBased.text = "0";
        e.messageSet.text = "1";
        switch (kind) {
            case 1:  // warned
                e.maximum.text = "1000";
                e.warningSize.text = "800";
                e.currentSize.text = "865";
                e.warned.text = "1";
                e.messageSet.text = "2";
                break;
            case 2:  // over, its write permission withdrawn
                e.userName = tree.restrictedUser;
                e.path = tree.restricted;
                e.maximum.text = "200";
                e.warningSize.text = "160";
                e.currentSize.text = "231";
                e.restrictWrites.text = "1";
                e.warned.text = "1";
                e.over.text = "1";
                e.messageSet.text = "3";
                break;
            case 3:  // owner-based, in GByte
                e.ownerBased.text = "1";
                e.unit.text = "0";
                e.maximum.text = "20";
                e.warningSize.text = "16";
                e.currentSize.text = "7";
                break;
            case 4:  // a single file below its warning size
                e.path = tree.file;
                e.unit.text = "2";
                e.maximum.text = "4096";
                e.warningSize.text = "4096";
                e.currentSize.text = "1210";
                e.mailAddress.clear();
                e.messageSet.text = "0";
                break;
            case 5:  // a single file above its warning size, within the maximum
                e.path = tree.file;
                e.unit.text = "2";
                e.maximum.text = "4096";
                e.warningSize.text = "1024";
                e.currentSize.text = "1210";
                e.mailAddress.clear();
                e.messageSet.text = "0";
                break;
            case 6:  // sizes above 2^31 bytes, in Byte
                e.unit.text = "3";
                e.maximum.text = "5000000000";
                e.warningSize.text = "4000000000";
                e.currentSize.text = "3650000000";
                e.messageSet.text = "9";
                break;
            case 7:  // write restriction on, not over
                e.restrictWrites.text = "1";
                break;
            default:
                break;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace zentrav::console::testing
