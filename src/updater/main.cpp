// OrvalisUpdater --plan PLAN --parent-pid PID: installs a verified update after the
// application has quit and relaunches it.

#include "updater/Installer.hpp"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    orvalis::updater::InstallerOptions options;
    // The kill tests run the two-rename swap on file systems that can exchange.
    const char *noExchange = std::getenv("ORVALIS_UPDATER_NO_EXCHANGE_FOR_TESTING");
    options.exchangeUnsupported = noExchange && std::strcmp(noExchange, "1") == 0;
    std::exit(orvalis::updater::runInstaller(std::vector<std::string>(argv, argv + argc), options));
}
