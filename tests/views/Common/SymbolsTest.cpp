// The symbol map: every symbol the screens name has an icon in the resources, and every icon
// draws.

#include "models/AppSection.hpp"

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace orvalis;

namespace {

// Reads the map through a probe object whose property binds to Symbols.files. When the probe
// cannot be created, the failure is recorded and an empty map is returned, which the size check in
// the test then stops on.
QVariantMap symbolFiles(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Orvalis\nQtObject { property var files: Symbols.files }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object ? object->property("files").toMap() : QVariantMap{};
}

// Symbol names written as literals in the screens' QML.
std::set<QString> namedInQml()
{
    // Takes quoted lower-case words, with or without dots, that directly follow name, symbol or
    // urlOf(. So name: "photo.stack" yields photo.stack, while a name with capitals or a literal
    // inside a conditional expression is passed over.
    static const QRegularExpression literal(
        QStringLiteral(R"re((?:\bname|\bsymbol|urlOf\()\s*[:(]?\s*"([a-z0-9]+(?:\.[a-z0-9]+)*)")re"));
    std::set<QString> names;
    QDirIterator files(QStringLiteral(":/Orvalis/views"), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = literal.globalMatch(text); match.hasNext();)
            names.insert(match.next().captured(1));
    }
    return names;
}

}  // namespace

TEST(Symbols, EveryNamedSymbolHasAnIconThatDraws)
{
    QQmlEngine engine;
    const QVariantMap files = symbolFiles(engine);
    // Without a lower bound an empty or cut-down map would let the loop below pass with nothing
    // checked.
    ASSERT_GT(files.size(), 50);

    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QStringLiteral(":/Orvalis/icons/") + it.value().toString() + QStringLiteral(".svg");
        // A missing file leaves the renderer invalid just as a broken drawing does, so one check
        // covers both.
        QSvgRenderer renderer(path);
        EXPECT_TRUE(renderer.isValid()) << it.key().toStdString() << " → " << path.toStdString();
    }

    std::set<QString> named = namedInQml();
    ASSERT_FALSE(named.empty()) << "no QML sources found in the resources";
    // These names come from C++ and the pattern over the QML texts cannot find them.
    for (AppSection section : AppSections::allCases)
        named.insert(AppSections::systemImage(section));
    // A plain word is a symbol only where the map knows it; other "name:" values are not symbols.
    for (const QString &name : named) {
        if (!name.contains(u'.') && !files.contains(name))
            continue;
        EXPECT_TRUE(files.contains(name)) << "symbol without an icon: " << name.toStdString();
    }
}
