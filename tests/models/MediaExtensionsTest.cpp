/*
 * Checks which extensions count as importable, as video or as both, first on bare extensions and
 * then on whole paths. The two lists overlap without either containing the other: avi is a video
 * that cannot be imported, jpg an importable file that is no video.
 */
#include "models/MediaExtensions.hpp"

#include <gtest/gtest.h>

using namespace orvalis;

TEST(MediaExtensions, ImportableAndVideoListsMeetInTheThreeContainers)
{
    EXPECT_EQ(importableExtensions().size(), 20);
    QStringList importableVideos;
    for (const QString &extension : importableExtensions()) {
        EXPECT_TRUE(isImportableExtension(extension)) << extension.toStdString();
        if (isVideoExtension(extension))
            importableVideos << extension;
    }
    // The order counts too: the list was gathered in the order of importableExtensions().
    EXPECT_EQ(importableVideos, (QStringList{"mov", "mp4", "m4v"}));

    struct Case {
        const char *extension;
        bool importable, video, importableVideo;
    };
    const Case cases[] = {
        {"jpg", true, false, false}, {"dng", true, false, false}, {"mov", true, true, true},
        {"avi", false, true, false}, {"mkv", false, true, false}, {"gif", false, false, false},
        {"", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(isImportableExtension(c.extension), c.importable);
        EXPECT_EQ(isVideoExtension(c.extension), c.video);
        EXPECT_EQ(isImportableVideoExtension(c.extension), c.importableVideo);
    }
}

TEST(MediaExtensions, PathsAreTestedByTheirLastExtensionIgnoringCase)
{
    EXPECT_TRUE(isImportableFile("/a/IMG_1.JPG"));
    EXPECT_TRUE(isImportableFile("clip.tar.Mp4"));
    // Without a dot there is no extension, even if the file name spells one.
    EXPECT_FALSE(isImportableFile("/a/jpg"));
    EXPECT_FALSE(isImportableFile("bild.jpg.txt"));
    EXPECT_TRUE(isImportableVideo("clip.M4V"));
    EXPECT_FALSE(isImportableVideo("clip.avi"));
    EXPECT_FALSE(isImportableVideo("bild.heic"));
}
