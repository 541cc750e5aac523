// orvalis-codesign: signs and checks application bundles.
//
//   orvalis-codesign keygen KEY.pem                       a new Ed25519 key (mode 0600, never overwrites)
//   orvalis-codesign sign --key KEY.pem [--identifier ID] BUNDLE
//   orvalis-codesign sign --ad-hoc [--identifier ID] BUNDLE
//   orvalis-codesign verify BUNDLE                        prints identifier and team
//   orvalis-codesign team KEY.pem                         the team identifier the key signs for
//
// The identifier defaults to the bundle's CFBundleIdentifier.

#include "services/update/ApplicationBundle.hpp"
#include "services/update/CodeSignature.hpp"
#include "services/update/NativeUpdateError.hpp"
#include "support/RegularFile.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

using namespace orvalis;

namespace {

// Returns 2 for a malformed command line, while fail() returns 1 for a command that could not be
// carried out.
int usage()
{
    std::fprintf(stderr, "usage: orvalis-codesign keygen KEY.pem\n"
                         "       orvalis-codesign sign (--key KEY.pem | --ad-hoc) [--identifier ID] BUNDLE\n"
                         "       orvalis-codesign verify BUNDLE\n"
                         "       orvalis-codesign team KEY.pem\n");
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "orvalis-codesign: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Reports its own failure, so callers that get an empty result only return 1 and print nothing
// more.
std::optional<QByteArray> readKey(const QString &path)
{
    QString error;
    auto key = readRegularFile(path, &error);
    if (!key)
        fail(QStringLiteral("cannot read %1: %2").arg(path, error));
    return key;
}

int keygen(const QString &path)
{
    const QByteArray key = generateSigningKey();
    // O_EXCL makes the open fail if the path exists, so an earlier key is never truncated. The
    // mode is given at creation, leaving no moment when others could read the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("cannot create %1 (it must not exist yet)").arg(path));
    // A short write counts as failure just like -1, because a partial key is of no use.
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size();
    ::close(fd);
    if (!written)
        return fail(QStringLiteral("cannot write %1").arg(path));
    std::printf("%s\n", teamIdentifierForKey(key).toLatin1().constData());
    return 0;
}

// Accepts options and the bundle path in any order. A repeated option takes its last value, but a
// second bundle path leads to usage().
int sign(const QStringList &arguments)
{
    std::optional<QString> keyPath, identifier, bundlePath;
    bool adHoc = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The bounds check lets ++i consume the value. A trailing --key matches no branch, since
        // the path branch refuses a leading "--", and so ends in usage().
        if (argument == QLatin1String("--key") && i + 1 < arguments.size())
            keyPath = arguments[++i];
        else if (argument == QLatin1String("--identifier") && i + 1 < arguments.size())
            identifier = arguments[++i];
        else if (argument == QLatin1String("--ad-hoc"))
            adHoc = true;
        else if (!bundlePath && !argument.startsWith(QLatin1String("--")))
            bundlePath = argument;
        else
            return usage();
    }
    // Exactly one of --key and --ad-hoc must be given: the two sides are equal when both are
    // present (true, true) or both absent (false, false).
    if (!bundlePath || adHoc == keyPath.has_value())
        return usage();
    // The bundle is opened here only when its own identifier is needed as the default.
    if (!identifier) {
        const auto bundle = ApplicationBundle::open(*bundlePath);
        identifier = bundle ? bundle->identifier() : std::nullopt;
        if (!identifier)
            return fail(QStringLiteral("%1 has no CFBundleIdentifier; give --identifier").arg(*bundlePath));
    }
    // Stays empty for ad-hoc signing. With a key path, an unreadable file stops the command before
    // the bundle is signed, and readKey() has already printed why.
    std::optional<QByteArray> key;
    if (keyPath && !(key = readKey(*keyPath)))
        return 1;
    signBundle(*bundlePath, *identifier, key);
    return 0;
}

// Returns 0 whenever signatureInfo() returns; a failing status comes from an exception handled in
// main(). A signature without a team identifier is shown as "(ad hoc)".
int verify(const QString &bundlePath)
{
    const CodeSignatureInfo info = signatureInfo(bundlePath);
    std::printf("identifier %s\nteam %s\n", info.identifier.value_or(QString()).toUtf8().constData(),
                info.teamIdentifier.value_or(QStringLiteral("(ad hoc)")).toLatin1().constData());
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so the first entry left is the command. arguments() needs the
    // QCoreApplication created above.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    try {
        // The count is tested before arguments[0] is touched. A known command with the wrong count
        // falls through to the usage() at the end, as an unknown one does.
        if (command == QLatin1String("keygen") && arguments.size() == 1)
            return keygen(arguments[0]);
        if (command == QLatin1String("sign"))
            return sign(arguments);
        if (command == QLatin1String("verify") && arguments.size() == 1)
            return verify(arguments[0]);
        if (command == QLatin1String("team") && arguments.size() == 1) {
            const auto key = readKey(arguments[0]);
            if (!key)
                return 1;
            std::printf("%s\n", teamIdentifierForKey(*key).toLatin1().constData());
            return 0;
        }
    } catch (const CodeSigningError &error) {
        // Turns exceptions from any command into one line on stderr and status 1.
        return fail(QString::fromUtf8(error.what()));
    } catch (const NativeUpdateError &error) {
        return fail(error.errorDescription());
    }
    return usage();
}
