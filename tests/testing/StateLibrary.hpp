/*
 * Gives a test an AppState that works on a real database and real files in a temporary folder. The
 * fixture points the settings at that folder, opens the database there and then marks it open.
 * After that, add() creates a record together with the files that the path helpers locate.
 */
#pragma once

// A small real library for the state's operations: database, media files, thumbnails.

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/metadata/XMPService.hpp"

#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orvalis::test {

// Points the state's settings at the library folder.
inline void useLibrary(AppState &state, const QString &folder)
{
    // Changes a copy of the current settings, so the other settings keep their values.
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = folder;
    state.setSettings(settings);
}

class StateLibrary : public ::testing::Test {
protected:
    StateLibrary()
    {
        AppSettings settings = state.settings();
        settings.dataDirectoryPath = lib.path();
        settings.writeExifInPlace = false;
        state.setSettings(settings);
        state.database()->open(lib.file("orvalis.db"));
        state.setIsDatabaseOpen(true);
    }

    // Inserts a record and writes its media file and thumbnail.
    ImageRecord add(const QString &name, bool trashed = false)
    {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/") + name;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.id = state.database()->insertImage(r);
        writeFile(mediaPath(r), "media " + name.toUtf8());
        writeFile(thumbnailPath(r), "thumb");
        if (trashed)
            state.database()->trashImage(r.id);
        // Reads the row back because trashing works by id and leaves r unchanged.
        return *state.database()->fetchImage(r.id);
    }

    QString mediaPath(const ImageRecord &r) const { return lib.file(r.filename); }
    QString thumbnailPath(const ImageRecord &r) const
    {
        // For the name a.jpg the media file is data/imported/a.jpg and the thumbnail
        // data/imported/thumbnail_a.jpg, both under the library folder.
        const QFileInfo media(mediaPath(r));
        return media.absolutePath() + QStringLiteral("/thumbnail_") + media.fileName();
    }
    QString sidecarPath(const ImageRecord &r) const { return XMPService::shared().sidecarURL(mediaPath(r)); }
    static QString trashFilesFolder()
    {
        // On Linux this location follows XDG_DATA_HOME, which the shared test main points into a
        // temporary home.
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, just like an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QList<int64_t> idsOf(const QList<ImageRecord> &records)
    {
        QList<int64_t> ids;
        for (const auto &r : records)
            ids.append(r.id);
        return ids;
    }

    // Declared before state, so the folder is removed only after the state is destroyed.
    TempLibrary lib;
    AppState state;
};

}  // namespace orvalis::test
