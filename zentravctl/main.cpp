#include <pwd.h>
#include <unistd.h>

#include <iostream>

#include "core/InstallationRoot.h"
#include "zentravctl/Commands.h"

int main(int argc, char** argv) {
    zentrav::ctl::Environment env;
    env.root = zentrav::InstallationRoot();
    if (const passwd* account = getpwuid(getuid())) env.unixUser = account->pw_name;
    env.in = &std::cin;
    return zentrav::ctl::Run(std::vector<std::string>(argv + 1, argv + argc), env, std::cout, std::cerr);
}
