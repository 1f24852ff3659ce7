// A real OpenLDAP server for the directory search tests and screenshots:
// slapd with its own configuration and a small directory in a temp dir,
// listening on 127.0.0.1 only, started and stopped by the object (bounded,
// SIGTERM when the test process dies).
//
// The directory (base "dc=example,dc=jp", anonymous read):
//   ou=people with
//   uid=yamada   displayName "山田 太郎", cn "Taro Yamada"
//   uid=suzuki   displayName "Hanako Suzuki", cn "Hanako Suzuki"
//   uid=emoji    displayName "Smile 😀" (no EUC-JP counterpart)
// Every entry stores displayName before uid, so the server returns them in
// that order whatever order a search asks for.
#pragma once

#include <sys/types.h>

#include <string>

namespace zentrav::console::testing {

inline constexpr const char* kSlapdProgram = "/usr/sbin/slapd";

class SlapdServer {
public:
    // Throws std::runtime_error when slapd cannot be set up or started.
    SlapdServer();
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    [[nodiscard]] int Port() const { return m_port; }
    // "127.0.0.1:PORT", as the dialog's server field takes it.
    [[nodiscard]] std::string HostAndPort() const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A loopback TCP socket that listens and never accepts or answers: a
// client's connect completes (the kernel's backlog) and its request waits.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port held bound but not listening, so that nobody else takes
// it meanwhile: connections to it are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    [[nodiscard]] int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace zentrav::console::testing
