// Links the Orvalis QML module into a test program and registers it, once per program.

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)
