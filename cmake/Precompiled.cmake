# Precompiled headers: the standard, Qt and test headers that most files include. Off by default:
# with the sanitizers and debug information each header file is 175-300 MB, and loading it into
# every compile cost more system time than it saved.
option(ORVALIS_PCH "Precompile the commonly included headers" OFF)

set(ORVALIS_PCH_CORE
  <algorithm> <cmath> <cstdint> <functional> <memory> <mutex> <optional> <string> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
  <QString> <QStringList> <QUrl>)
set(ORVALIS_PCH_GUI ${ORVALIS_PCH_CORE} <QImage>)
set(ORVALIS_PCH_UI ${ORVALIS_PCH_GUI} <QCoro/QCoroTask> <QAbstractListModel> <QQmlEngine>
  <QQuickItem> <QtQml/qqmlregistration.h>)
set(ORVALIS_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <QSignalSpy> <QTemporaryDir> <QTest>
  <nlohmann/json.hpp>)

function(orvalis_precompile target)
  if(ORVALIS_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Test programs of one kind share one precompiled header built by a small object library.
function(orvalis_reuse_precompiled target from)
  if(ORVALIS_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
