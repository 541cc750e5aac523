#pragma once

namespace orvalis {

// Creates the application object and the QML engine, shows the main window and runs the
// event loop. Returns the exit code.
int runApplication(int argc, char *argv[]);

}  // namespace orvalis
