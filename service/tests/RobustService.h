// Helpers of the robustness tests: the real ZentravService program started
// from a copy in a temporary installation root, killed or stopped with
// signals, and the tables clients write to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "core/RecordTable.h"
#include "core/jcode.h"
#include "core/records.h"
#include "protocol/AdminClient.h"

namespace zentrav::service::robust {

using namespace std::chrono_literals;

// Seconds from the environment (the stress runs raise them), else fallback.
inline double SecondsFromEnv(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const double value = std::atof(text);
    return value > 0 ? value : fallback;
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds step = 10ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

inline protocol::ClientOptions ClientFor(int port, std::chrono::milliseconds limit = 3000ms) {
    protocol::ClientOptions options;
    options.server = "127.0.0.1";
    options.port = port;
    options.ownHostName = "robust";
    options.timeLimit = limit;
    return options;
}

// The program, started in root with its standard output in root/service.out.
class ServiceRunner {
public:
    explicit ServiceRunner(const testing::TempRoot& root) : m_root(root) {
        const std::string program = root.Path("bin/ZentravService");
        if (!std::filesystem::exists(program)) {
            std::filesystem::copy_file(testing::BinDir() + "/ZentravService", program);
        }
        m_program = program;
    }
    ~ServiceRunner() { Kill(); }
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // Starts the program (a pid file left by a killed run is removed first,
    // as the operator would) and waits until it answers "read ver".
    [[nodiscard]] bool Start(std::chrono::milliseconds timeout = 10s) {
        ::unlink(m_root.PidFile().c_str());
        const std::string out = m_root.Path("service.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        char* argv[] = {const_cast<char*>(m_program.c_str()), nullptr};
        const int failed = posix_spawn(&m_pid, m_program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            m_pid = -1;
            return false;
        }
        return WaitFor(
                   [&] {
                       if (!Alive()) return true;
                       protocol::AdminClient client(ClientFor(m_root.Port(), 500ms));
                       return client.ReadVersion().Complete();
                   },
                   timeout, 5ms) &&
               Alive();
    }

    [[nodiscard]] pid_t Pid() const { return m_pid; }

    [[nodiscard]] bool Alive() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // SIGTERM and wait; false when it does not end within timeout.
    bool Stop(std::chrono::milliseconds timeout = 10s) {
        if (m_pid <= 0) return true;
        ::kill(m_pid, SIGTERM);
        const bool ended = WaitFor([&] { return !Alive(); }, timeout);
        if (!ended) Kill();
        return ended;
    }

    // Peak resident set size in kB (VmHWM), 0 when unknown.
    [[nodiscard]] long PeakRssKb() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmHWM:") {
                long kb = 0;
                status >> kb;
                return kb;
            }
            status.ignore(4096, '\n');
        }
        return 0;
    }

private:
    const testing::TempRoot& m_root;
    std::string m_program;
    pid_t m_pid = -1;
};

// A quota table as the service holds it: the standard fields, rows whose
// cells name the version, so any two versions differ in every row.
inline RecordTable QuotaVersion(int version, int rows) {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    for (int r = 0; r < rows; ++r) {
        table.AppendRow();
        const std::string tag = "v" + std::to_string(version) + "r" + std::to_string(r);
        table.SetValueAt(1, "user-" + tag);
        table.SetValueAt(2, "Alias, \"" + tag + "\"");
        table.SetValueAt(3, "/nonexistent/robust/" + tag);
        table.SetValueAt(4, std::to_string(100 + r));
        table.SetValueAt(5, std::to_string(50 + r));
        table.SetValueAt(6, "0");
        table.SetValueAt(7, "1");
        table.SetValueAt(8, tag + "@example.invalid");
        for (int f = 9; f <= table.FieldCount(); ++f) table.SetValueAt(f, "0");
    }
    return table;
}

inline RecordTable MsgVersion(int version) {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, MsgFields);
    for (int r = 0; r < 3; ++r) {
        table.AppendRow();
        table.SetValueAt(1, std::to_string(r));
        for (int f = 2; f <= table.FieldCount(); ++f) {
            table.SetValueAt(f,
                             "message " + std::to_string(version) + "/" + std::to_string(r) + "\nline two");
        }
    }
    return table;
}

// Bytes of every file in root/log.
inline std::uintmax_t LogBytes(const testing::TempRoot& root) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path("log"), error)) {
        total += entry.file_size(error);
    }
    return total;
}

inline std::string AllLogText(const testing::TempRoot& root) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path("log"), error)) {
        text += testing::ReadFile(entry.path().string());
    }
    return text;
}

// The title line's text of the audit entries (log code 71), EUC-JP.
inline std::string AuditTitle() { return Utf8ToEuc("設定テーブルが変更されました。"); }

// AllLogText without the audit entries: legitimate table writes log what
// they changed, which says nothing about how abuse is logged.
inline std::string LogTextWithoutAudit(const testing::TempRoot& root) {
    std::string text = AllLogText(root);
    const std::string title = " " + AuditTitle() + "\n";
    for (auto at = text.find(title); at != std::string::npos; at = text.find(title, at)) {
        const auto begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
        const auto end = text.find("\n\n\n", at);
        text.erase(begin, end == std::string::npos ? std::string::npos : end + 3 - begin);
        at = begin;
    }
    return text;
}

}  // namespace zentrav::service::robust
