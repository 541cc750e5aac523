// Links the Orvalis QML module and the controls style into a test program and registers them,
// once per program.

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)
Q_IMPORT_QML_PLUGIN(OrvalisStylePlugin)
