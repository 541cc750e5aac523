// The QML warning rule of the test programs: which engine warnings fail the running test, and
// what a warning log sees.

#include "testing/QmlWarnings.hpp"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Creates the component from the text and lets its bindings run once.
void runQml(const char *text)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The URL only gives the text a name that warnings can carry; the text is compiled in place,
    // so isReady() can be asked right away.
    component.setData(text, QUrl(QStringLiteral("file:///rule/Probe.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    const std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object);
}

}  // namespace

TEST(QmlWarningRule, FailsTheTestOnATypeErrorAReferenceErrorOrABindingLoop)
{
    // The macro catches the failure raised inside and wants exactly one, nonfatal, that contains
    // the given text. A failed ASSERT in runQml is fatal and would not satisfy it.
    EXPECT_NONFATAL_FAILURE(runQml("import QtQml\nQtObject { property int n: undefinedThing.size }"), "ReferenceError");
    EXPECT_NONFATAL_FAILURE(runQml("import QtQml\nQtObject { property var o: null; property int n: o.size }"),
                            "TypeError");
    // Each binding reads the other, so evaluating a comes back to a while it is still being
    // computed.
    EXPECT_NONFATAL_FAILURE(runQml("import QtQml\nQtObject { property int a: b + 1; property int b: a + 1 }"),
                            "Binding loop detected");
}

TEST(QmlWarningRule, LogsOtherWarningsWithoutFailing)
{
    // Set up before the QML runs, so that the warning raised in onCompleted reaches it.
    orvalis::test::QmlWarningLog log;
    runQml("import QtQml\nQtObject { Component.onCompleted: console.warn('nur ein Hinweis') }");
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().contains("nur ein Hinweis"));
}

TEST(QmlWarningRule, TellsTheFaultyKindsApart)
{
    struct Case {
        const char *message;
        bool faulty;
    };
    // The kind named in the text decides, not the place: the fourth message has the same qrc
    // prefix as the first and is still harmless.
    for (const Case &c : {
             Case{"qrc:/A.qml:3: TypeError: Cannot read property 'x' of null", true},
             Case{"qrc:/A.qml:3: ReferenceError: foo is not defined", true},
             Case{"qrc:/A.qml:3:5: QML Label: Binding loop detected for property \"width\"", true},
             Case{"qrc:/A.qml:3: nur ein Hinweis", false},
             Case{"QFont::setPointSizeF: Point size <= 0 (0.000000), must be greater than 0", false},
         })
        EXPECT_EQ(orvalis::test::isFaultyQmlWarning(QString::fromLatin1(c.message)), c.faulty) << c.message;
}
