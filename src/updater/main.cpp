// OrvalisUpdater --plan PLAN --parent-pid PID: installs a verified update after the
// application has quit and relaunches it.

#include "updater/Installer.hpp"

#include <cstdlib>

int main(int argc, char **argv)
{
    std::exit(orvalis::updater::runInstaller(std::vector<std::string>(argv, argv + argc)));
}
