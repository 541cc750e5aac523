#pragma once

// Fixtures of the update tests: a throwaway certificate authority with a server certificate
// for 127.0.0.1, an HTTPS server on the loopback address, application bundles signed with
// throwaway keys, and tar archives written entry by entry (hostile ones included).

#include "testing/ImageFixtures.hpp"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <ostream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace orvalis::test {

// A CA and a server certificate it issued for 127.0.0.1 and localhost, as PEM files in folder.
struct TestCertificates {
    QString caCertificatePath;
    QString serverCertificatePath;
    QString serverKeyPath;
    QList<QSslCertificate> caCertificates() const;
};
TestCertificates makeTestCertificates(const QString &folder);

struct ServerThread;

// An HTTPS server on 127.0.0.1 at a free port, serving until destroyed.
class LoopbackHttpsServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    explicit LoopbackHttpsServer(const TestCertificates &certificates);
    ~LoopbackHttpsServer();
    // GET handler for a path pattern (a regular expression, as cpp-httplib takes it).
    void get(const std::string &pattern, Handler handler);
    void start();
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" + path.
    QString url(const QString &path) const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::unique_ptr<ServerThread> thread_;
    int port_ = 0;
};

struct BundleContents {
    QString identifier = QStringLiteral("com.dorvek.Orvalis");
    QString version = QStringLiteral("1.0");
    QString build = QStringLiteral("100");
    // The helper's content (a shell script); none leaves the helper out.
    std::optional<QByteArray> helperScript = QByteArray("#!/bin/sh\nexit 0\n");
};

// Writes "<folder>/<name>" as a bundle (Info.plist, MacOS/orvalis, Helpers/OrvalisUpdater,
// lib/ with a library link) and returns its path. Unsigned.
QString makeBundle(const QString &folder, const BundleContents &contents,
                   const QString &name = QStringLiteral("Orvalis AI.app"));

// One archive entry as written, hostile or not.
struct ArchiveEntry {
    enum class Type { file, directory, symlink, hardlink, characterDevice, fifo };
    QString name;
    Type type = Type::file;
    QByteArray content;
    QString linkTarget;
    int mode = 0644;
    // A sparse file of this declared size holding only content at its start.
    std::optional<int64_t> sparseSize;
};

enum class ArchiveCompression { xz, zstd, none };

// Writes a tar (pax) archive of the entries.
void writeArchive(const QString &path, const std::vector<ArchiveEntry> &entries,
                  ArchiveCompression compression = ArchiveCompression::xz);
// Writes a tar archive of everything below root (names relative to root's parent folder, so
// root's own name leads every entry).
void archiveFolder(const QString &root, const QString &path, ArchiveCompression compression = ArchiveCompression::xz);

// The text as the installer's strings take it.
inline std::string str(const QString &text) { return text.toStdString(); }

}  // namespace orvalis::test
