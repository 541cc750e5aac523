/*
 * Links both static QML plugins into the program and runs the application.
 */
#include "shell/ApplicationShell.hpp"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)
Q_IMPORT_QML_PLUGIN(OrvalisStylePlugin)

int main(int argc, char *argv[]) { return orvalis::runApplication(argc, argv); }
