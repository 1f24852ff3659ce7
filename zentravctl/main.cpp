/*
 * Builds the run's Environment from the process: the installation root, the user the audit records
 * name, and standard input. It then passes the arguments after the program name to Run, whose
 * status becomes the exit code.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "core/InstallationRoot.h"
#include "zentravctl/Commands.h"
#include "zentravctl/InvokingUser.h"

int main(int argc, char** argv) {
    zentrav::ctl::Environment env;
    env.root = zentrav::InstallationRoot();
    std::string account;
    // With no passwd entry for the real uid, account stays empty.
    if (const passwd* entry = getpwuid(getuid())) account = entry->pw_name;
    const char* sudoUser = std::getenv("SUDO_USER");
    const bool sudoUserKnown = sudoUser != nullptr && getpwnam(sudoUser) != nullptr;
    env.unixUser = zentrav::ctl::InvokingUser(getuid(), account, sudoUser ? sudoUser : "", sudoUserKnown);
    env.in = &std::cin;
    return zentrav::ctl::Run(std::vector<std::string>(argv + 1, argv + argc), env, std::cout, std::cerr);
}
