// Test support: a local user's process posing as the service, the way an
// unprivileged user can: a copy of /bin/sh named ZentravService, run as
// nobody, that survives SIGTERM and notes each one it gets. Needs root (to
// become nobody).
#pragma once

#include <sys/types.h>

#include <string>

namespace zentrav::testing {

inline constexpr uid_t NobodyUid = 65534;

class Impostor {
public:
    // lockFile: a file the impostor opens for reading and holds the flock of
    // (any user who can read a file can lock it); empty: none.
    explicit Impostor(const std::string& lockFile = {});
    ~Impostor();
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    // False when it could not be started (no root, /tmp not executable);
    // Problem() says why.
    [[nodiscard]] bool Started() const { return m_started; }
    [[nodiscard]] const std::string& Problem() const { return m_problem; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    [[nodiscard]] std::string Program() const { return m_dir + "/ZentravService"; }
    // SIGTERMs it has received so far.
    [[nodiscard]] int TermsReceived() const;
    [[nodiscard]] bool Alive() const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
    bool m_started = false;
    std::string m_problem;
};

}  // namespace zentrav::testing
