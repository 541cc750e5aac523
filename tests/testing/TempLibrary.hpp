#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvalis::test {

// A temporary data directory that is removed after the test.
class TempLibrary {
public:
    TempLibrary() { EXPECT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
};

}  // namespace orvalis::test
