// The update window's layouts offscreen, its single window, the download addresses it opens
// and the settings section's view model.

#include "services/update/ApplicationBundle.hpp"
#include "services/update/UpdateController.hpp"
#include "testing/QuickItems.hpp"
#include "testing/WaitUntil.hpp"
#include "views/Update/UpdateSettingsViewModel.hpp"
#include "shell/UpdateWindowPresenter.hpp"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvalis;
using namespace orvalis::test;

namespace {

using State = UpdateController::State;

// Drives the real service, controller and presenter, with only the outside world replaced: the
// bundle path, the opener for addresses and the termination callback. A test puts a State into the
// controller, calls showWindow() and then reads the window's items by object name. The members are
// declared in the order they depend on each other, so they are destroyed in the reverse order.
class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first, because the bundle below is written into this folder.
        ASSERT_TRUE(dir_.isValid());
        // A running bundle, so the automatic installation is offered.
        ApplicationBundle::setMainBundlePathForTesting(writeBundle("Orvalis AI.app", "1.0", "100"));
        // The download test measures addresses against this feed's host, so update_.downloadURL
        // lies on the same one.
        service_.setFeedURLString("https://updates.example.org/updates/Orvalis/appcast.json");
        // Lets the engine find QML modules that are built into the program's resources.
        engine_.addImportPath(QStringLiteral("qrc:/"));
        // Counts requests to terminate, so one would not end the test program itself.
        presenter_ = std::make_unique<UpdateWindowPresenter>(controller_, engine_, [this] { ++terminations_; });
        // Collects the addresses in opened_, so no browser starts and a test can compare exactly
        // what was let through.
        presenter_->setUrlOpenerForTesting([this](const QUrl &url) { opened_ << url; });
        // The controller gets a plain pointer and does not own the presenter, so TearDown has to
        // take it back before the presenter goes.
        controller_.setWindowHost(presenter_.get());
        update_.version = "1.1";
        update_.build = "110";
        update_.downloadURL = QUrl("https://updates.example.org/Orvalis-1.1.tar.xz");
        update_.releaseNotes = "Schneller.";
        update_.size = 1000;
        // 64 characters is the length of a SHA-256 digest in hex. Together with the size it makes
        // update_ an update that can be installed automatically; tests that need the manual path
        // clear it in a copy.
        update_.sha256 = QString(64, 'a');
    }
    void TearDown() override
    {
        // Detached before the reset, since controller_ lives on until the fixture is destroyed and
        // would otherwise keep a dangling host.
        controller_.setWindowHost(nullptr);
        presenter_.reset();
        // The override is static and would reach the next test. nullopt withdraws it, whereas an
        // empty string stands for a program without a bundle.
        ApplicationBundle::setMainBundlePathForTesting(std::nullopt);
        // QSettings outlives the fixture, so the feed and launch settings written by a test are
        // removed to let the next one start from the defaults.
        QSettings().remove(UpdateService::feedURLKey);
        QSettings().remove(UpdateService::checkAtLaunchKey);
    }
    // A bundle folder in the test's folder whose Info.plist gives the version and build.
    QString writeBundle(const QString &name, const char *version, const char *build)
    {
        // For "Orvalis AI.app" the result is <folder>/Orvalis AI.app with Contents/Info.plist
        // inside. The folder is removed with dir_, so the path is valid only during the test.
        const QString app = dir_.path() + "/" + name;
        QDir().mkpath(app + "/Contents");
        QFile plist(app + "/Contents/Info.plist");
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // the path.
        EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
        // Both placeholders are filled by one arg() call, so a version containing a percent sign
        // could not be taken for the second placeholder. The file is flushed and closed when plist
        // leaves scope, before the caller uses the path.
        plist.write(
            QStringLiteral("<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>%1</string>"
                           "<key>CFBundleVersion</key><string>%2</string></dict></plist>")
                .arg(QLatin1String(version), QLatin1String(build))
                .toUtf8());
        return app;
    }
    // Needs an open window: window() is null before the first showWindow() and after closing, and
    // is dereferenced here.
    QQuickItem *item(const char *name) { return findItem(presenter_->window()->contentItem(), name); }
    // An item that does not exist counts as not shown, so a negative check holds both for a hidden
    // item and for one the layout never created. isVisible() also takes the parents into account.
    bool shown(const char *name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // A missing item gives an empty string, so comparing with the expected text fails instead of
    // crashing.
    QString text(const char *name) { return item(name) ? item(name)->property("text").toString() : QString(); }
    bool enabled(const char *name) { return item(name) && item(name)->isEnabled(); }

    QTemporaryDir dir_;
    UpdateService service_;
    UpdateController controller_{service_};
    QQmlEngine engine_;
    std::unique_ptr<UpdateWindowPresenter> presenter_;
    UpdateInfo update_;
    QList<QUrl> opened_;
    int terminations_ = 0;
};

TEST_F(UpdateWindowTest, LayoutWithoutAnUpdate)
{
    // The failure flag, not the wording of the message, is what should select the warning
    // triangle; the message itself is shown unchanged.
    controller_.setStateForTesting(
        State{.updateInstallMessage = QString("Update von Orvalis AI fehlgeschlagen: kaputt"),
              .updateInstallFailed = true});
    controller_.showWindow();
    QQuickWindow *window = presenter_->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Softwareupdate");
    EXPECT_EQ(window->size(), QSize(520, 380));
    EXPECT_EQ(window->minimumSize(), QSize(460, 240));
    EXPECT_TRUE(shown("layoutNoUpdate"));
    EXPECT_FALSE(shown("layoutUpdate"));
    EXPECT_EQ(text("statusText"), "Update von Orvalis AI fehlgeschlagen: kaputt");
    EXPECT_EQ(item("statusSymbol")->property("name").toString(), "exclamationmark.triangle.fill");
    EXPECT_EQ(text("feedText"), "Update-Feed: https://updates.example.org/updates/Orvalis/appcast.json");

    // Set while the window is open, so this also proves that the layout follows the controller
    // without being shown again.
    controller_.setStateForTesting(
        State{.updateCheckMessage = QString("Suche nach Updates…"), .isCheckingForUpdates = true});
    EXPECT_TRUE(shown("checkingIndicator"));
    EXPECT_FALSE(shown("statusSymbol"));
    EXPECT_EQ(text("statusText"), "Suche nach Updates…");
    EXPECT_FALSE(enabled("recheckButton"));

    // A default State carries no message, so the window falls back to its own text for being up to
    // date.
    controller_.setStateForTesting(State{});
    EXPECT_EQ(text("statusText"), "Orvalis AI ist aktuell.");
    EXPECT_EQ(item("statusSymbol")->property("name").toString(), "checkmark.circle.fill");
    EXPECT_TRUE(enabled("recheckButton"));
}

TEST_F(UpdateWindowTest, LayoutWithAnUpdateInEachState)
{
    controller_.setStateForTesting(State{.availableUpdate = update_});
    controller_.showWindow();
    ASSERT_TRUE(presenter_->window());
    EXPECT_TRUE(shown("layoutUpdate"));
    EXPECT_EQ(text("headline"), "Version 1.1 ist verfügbar");
    EXPECT_EQ(text("installedText"), "Installiert: 1.0 (Build 100)");
    EXPECT_TRUE(shown("releaseNotes"));
    EXPECT_TRUE(text("installNote").startsWith("Orvalis AI prüft Prüfsumme"));
    EXPECT_TRUE(shown("installButton"));
    EXPECT_EQ(text("installButton"), "Laden, installieren & neu starten");
    EXPECT_FALSE(shown("manualOpenButton"));
    EXPECT_FALSE(shown("downloadButton"));

    // While an update is being prepared neither button may be used: a second installation must not
    // start, and the running one cannot be put off.
    controller_.setStateForTesting(State{.availableUpdate = update_,
                                         .isPreparingUpdate = true,
                                         .updateInstallMessage = QString("Lade und prüfe Orvalis AI 1.1…")});
    EXPECT_TRUE(shown("preparingRow"));
    EXPECT_FALSE(enabled("laterButton"));
    EXPECT_FALSE(enabled("installButton"));

    // After a failure the update is still on offer. The same button becomes the retry, and the
    // manual way appears beside it.
    controller_.setStateForTesting(
        State{.availableUpdate = update_,
              .updateInstallMessage = QString("The downloaded update failed SHA-256 verification."),
              .updateInstallFailed = true});
    EXPECT_TRUE(shown("installMessage"));
    EXPECT_EQ(text("installMessage"), "The downloaded update failed SHA-256 verification.");
    EXPECT_EQ(item("installMessage")->property("color").value<QColor>(), QColor("#dc2626"));
    EXPECT_EQ(text("installButton"), "Erneut versuchen");
    EXPECT_TRUE(shown("manualOpenButton"));
    EXPECT_TRUE(enabled("laterButton"));

    // Only the checksum is taken away and the size stays 1000, so one missing value is enough to
    // rule out the automatic installation. The empty notes hide their section.
    UpdateInfo manual = update_;
    manual.sha256.reset();
    manual.releaseNotes = "";
    controller_.setStateForTesting(State{.availableUpdate = manual});
    EXPECT_FALSE(shown("releaseNotes"));
    EXPECT_EQ(text("installNote"), "Der Feed enthält keine Größe und SHA-256-Prüfsumme – nur der manuelle Download ist "
                                   "möglich.");
    EXPECT_TRUE(shown("downloadButton"));
    EXPECT_FALSE(shown("installButton"));
    EXPECT_TRUE(shown("laterButton"));

    // A program without its own bundle only offers the download.
    ApplicationBundle::setMainBundlePathForTesting(QString());
    // Waiting until window() is null makes the next showWindow() build a new window under the
    // changed bundle path rather than return the one being closed.
    presenter_->closeWindow();
    ASSERT_TRUE(waitUntil([&] { return presenter_->window() == nullptr; }));
    controller_.setStateForTesting(State{.availableUpdate = update_});
    controller_.showWindow();
    EXPECT_TRUE(shown("downloadButton"));
    EXPECT_EQ(text("installNote"), "Diese Installation kann sich nicht selbst aktualisieren – nur der manuelle "
                                   "Download ist möglich.");
}

TEST_F(UpdateWindowTest, OneWindowThatIsNeverReusedAfterClosing)
{
    controller_.showWindow();
    QQuickWindow *first = presenter_->window();
    ASSERT_TRUE(first);
    controller_.showWindow();
    EXPECT_EQ(presenter_->window(), first);
    // A size other than the default of 520 × 380 would give away a reused window after the next
    // show.
    first->resize(700, 500);
    first->close();
    ASSERT_TRUE(waitUntil([&] { return presenter_->window() == nullptr; }));
    controller_.showWindow();
    ASSERT_TRUE(presenter_->window());
    EXPECT_EQ(presenter_->window()->size(), QSize(520, 380));
    EXPECT_FALSE(presenter_->hasAttachedSheet());
}

TEST_F(UpdateWindowTest, OpensOnlyHttpsDownloadsOnTheFeedsHost)
{
    // The refused addresses each break a rule: the same host over http, a local file, https on a
    // foreign host, and a script.
    EXPECT_TRUE(presenter_->openDownload(QUrl("https://updates.example.org/Orvalis-1.1.tar.xz")));
    EXPECT_FALSE(presenter_->openDownload(QUrl("http://updates.example.org/Orvalis-1.1.tar.xz")));
    EXPECT_FALSE(presenter_->openDownload(QUrl("file:///home/user/evil.desktop")));
    EXPECT_FALSE(presenter_->openDownload(QUrl("https://evil.example/Orvalis.tar.xz")));
    EXPECT_FALSE(presenter_->openDownload(QUrl("javascript:alert(1)")));
    // One entry proves that the refused addresses never reached the opener, beyond openDownload()
    // returning false.
    EXPECT_EQ(opened_, QList<QUrl>{QUrl("https://updates.example.org/Orvalis-1.1.tar.xz")});
}

TEST_F(UpdateWindowTest, SettingsSectionEditsTheTwoSettings)
{
    UpdateSettingsViewModel model;
    model.attach(controller_);
    int beeps = 0;
    model.setBeepForTesting([&] { ++beeps; });
    EXPECT_EQ(model.installedVersion(), "1.0 (Build 100)");
    // Nothing can be applied while the field still equals the stored address.
    EXPECT_FALSE(model.canApplyFeedURL());
    EXPECT_EQ(model.checkButtonTitle(), "Jetzt prüfen");

    model.setChecksAtLaunch(false);
    EXPECT_FALSE(service_.checksAtLaunch());

    // The spaces and the line break are trimmed for the stored address only; the field keeps what
    // was typed.
    model.setFeedURL("  https://mirror.example.org/appcast.json \n");
    EXPECT_TRUE(model.canApplyFeedURL());
    EXPECT_TRUE(model.applyFeedURL());
    EXPECT_EQ(service_.feedURLString(), "https://mirror.example.org/appcast.json");
    EXPECT_EQ(model.feedURL(), "  https://mirror.example.org/appcast.json \n");
    EXPECT_EQ(beeps, 0);

    // Refused in turn: no TLS, a scheme in capitals, no scheme, a foreign scheme, and a malformed
    // address. Each refusal puts the stored address back into the field and beeps once, which
    // makes five beeps.
    for (const char *refused : {"http://mirror.example.org/appcast.json", "HTTPS://mirror.example.org/a.json",
                                "mirror.example.org/appcast.json", "ftp://x/y", "https://exa mple.org/%zz"}) {
        model.setFeedURL(refused);
        EXPECT_FALSE(model.applyFeedURL()) << refused;
        EXPECT_EQ(model.feedURL(), "https://mirror.example.org/appcast.json") << refused;
    }
    EXPECT_EQ(beeps, 5);

    // A reset does not depend on what the field holds. It stores the default address explicitly,
    // so the key exists afterwards instead of being removed.
    model.setFeedURL("garbage");
    EXPECT_TRUE(model.resetFeedURL());
    EXPECT_EQ(service_.feedURLString(), UpdateService::defaultFeedURL());
    EXPECT_TRUE(QSettings().contains(UpdateService::feedURLKey));

    controller_.setStateForTesting(
        State{.updateCheckMessage = QString("Orvalis AI ist aktuell (Version 1.0)."), .isCheckingForUpdates = true});
    EXPECT_EQ(model.updateCheckMessage(), "Orvalis AI ist aktuell (Version 1.0).");
    EXPECT_TRUE(model.isCheckingForUpdates());
    EXPECT_EQ(model.checkButtonTitle(), "Prüfe…");
}

// Run from the build tree, with no bundle, the section shows the version this program was built
// as; a bundle's own numbers win over it.
TEST_F(UpdateWindowTest, SettingsSectionShowsTheBuiltVersionWithoutABundle)
{
    // An empty path means no bundle. A view model is made anew after each change of the path, so
    // neither check can see numbers read earlier.
    ApplicationBundle::setMainBundlePathForTesting(QString());
    UpdateSettingsViewModel outside;
    outside.attach(controller_);
    EXPECT_EQ(outside.installedVersion(),
              QStringLiteral(ORVALIS_TEST_BUILT_VERSION " (Build " ORVALIS_TEST_BUILT_BUILD ")"));
    // Guards against a build whose version was never passed in and which would show zeros.
    EXPECT_NE(outside.installedVersion(), "0.0.0 (Build 0)");

    ApplicationBundle::setMainBundlePathForTesting(writeBundle("Other.app", "7.2", "345"));
    UpdateSettingsViewModel bundled;
    bundled.attach(controller_);
    EXPECT_EQ(bundled.installedVersion(), "7.2 (Build 345)");
}

}  // namespace
