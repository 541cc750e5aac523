/*
 * Provides what the update tests run on. Certificates are made in memory with OpenSSL and written
 * as PEM files, and a loopback HTTPS server loads them by path; its port, and so its addresses,
 * exist only once it has been started. Bundles are laid out as plain folders, which archiveFolder
 * turns into a list of entries that go through the same writer as hand-made lists. Steps checked
 * with require end in std::runtime_error, so a fixture that could not be built does not pass for a
 * result of the code under test.
 */
#include "UpdateFixtures.hpp"

#include "services/update/UpdateInfo.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>
#include <thread>

namespace orvalis::test {

namespace {

// These deleters let std::unique_ptr own the OpenSSL objects, so a throw from require halfway
// through making the certificates still frees the keys and certificates made so far.
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509 *c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The exception copies the text, so it may point into an object that is freed while the exception
// travels.
void require(bool condition, const char *what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// The value is in OpenSSL's configuration syntax, for example "critical,CA:TRUE", where the
// leading word marks the extension critical. A value OpenSSL cannot parse gives a null extension
// and throws.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    // The context starts uninitialised, so both calls are needed before it is used. Without a
    // configuration database a value cannot refer to a section of one.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(extension, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext appended a copy, so this one still has to be freed here.
    X509_EXTENSION_free(extension);
}

// A null issuer and issuerKey make a self-signed certificate: the certificate then stands as its
// own issuer and is signed with its own key. Otherwise both must belong to the same authority, or
// the chain does not verify.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                     bool authority)
{
    Cert cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago for 30 days from now (3600 * 24 * 30 = 2,592,000 seconds). The
    // certificate is made anew on each call, so the end is not a concern for a run.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509 *signer = issuer ? issuer : cert.get();
    // The subject has to be filled in before this line, because a self-signed certificate copies
    // its own subject as issuer here.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers the names and extensions set above.
    // X509_sign returns the signature's length, so success is any value above zero, not just 1.
    require(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// The callback returns 1 on success, as the PEM_write_bio functions do. The file is closed before
// the result is checked, so a failed write does not leak the BIO.
void writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    BIO *bio = BIO_new_file(QFile::encodeName(path).constData(), "w");
    require(bio, "open pem");
    const int ok = write(bio);
    BIO_free(bio);
    require(ok == 1, "write pem");
}

}  // namespace

QList<QSslCertificate> TestCertificates::caCertificates() const
{
    return QSslCertificate::fromPath(caCertificatePath, QSsl::Pem);
}

// The folder must exist already, since opening a PEM file does not create it. The authority's
// private key stays in memory and is gone on return, so nothing else can be issued by this
// authority later.
TestCertificates makeTestCertificates(const QString &folder)
{
    Key caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Key serverKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(caKey && serverKey, "keygen");
    Cert ca = makeCertificate(caKey.get(), "Orvalis Test CA", nullptr, nullptr, 1, true);
    Cert server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false);
    TestCertificates result{folder + "/ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    writePem(result.caCertificatePath, [&](BIO *b) { return PEM_write_bio_X509(b, ca.get()); });
    writePem(result.serverCertificatePath, [&](BIO *b) { return PEM_write_bio_X509(b, server.get()); });
    writePem(result.serverKeyPath, [&](BIO *b) {
        // No cipher and no password: the key is stored unencrypted, so the server can load it from
        // the path alone.
        return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return result;
}

// The header only declares this type. It is complete here, before the server's constructor and
// destructor, which std::unique_ptr needs in order to delete it.
struct ServerThread {
    std::thread thread;
};

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificates &certificates)
    : server_(std::make_unique<httplib::SSLServer>(QFile::encodeName(certificates.serverCertificatePath).constData(),
                                                   QFile::encodeName(certificates.serverKeyPath).constData()))
{
    // A certificate or key that does not load shows only in is_valid, so it is turned into an
    // exception here instead of failed connections later.
    require(server_->is_valid(), "server certificate");
}

// Stopping makes the listening call return, and the join then waits for the thread, which uses
// server_ until its end. A server that was never started has no thread to join.
LoopbackHttpsServer::~LoopbackHttpsServer()
{
    server_->stop();
    if (thread_ && thread_->thread.joinable())
        thread_->thread.join();
}

void LoopbackHttpsServer::get(const std::string &pattern, Handler handler)
{
    server_->Get(pattern, std::move(handler));
}

// Binding happens on the calling thread, so port_ is set before the listening thread exists. The
// loop then waits until the server runs, so a client may connect as soon as this returns. Call it
// once: a second call would destroy a std::thread that is still joinable, which ends the process.
void LoopbackHttpsServer::start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    require(port_ > 0, "bind");
    thread_ = std::make_unique<ServerThread>();
    thread_->thread = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::yield();
}

QString LoopbackHttpsServer::url(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path);
}

QString makeBundle(const QString &folder, const BundleContents &contents, const QString &name)
{
    const QString root = folder + "/" + name;
    QDir().mkpath(root + "/Contents/MacOS");
    QDir().mkpath(root + "/Contents/lib");
    // The three values go into the XML unescaped, so they must not contain characters such as "<"
    // or "&". CFBundleExecutable has to stay the name of the script written to MacOS below.
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n"
                             "  <key>CFBundleIdentifier</key>\n  <string>" +
                             contents.identifier.toUtf8() +
                             "</string>\n"
                             "  <key>CFBundleShortVersionString</key>\n  <string>" +
                             contents.version.toUtf8() +
                             "</string>\n"
                             "  <key>CFBundleVersion</key>\n  <string>" +
                             contents.build.toUtf8() +
                             "</string>\n"
                             "  <key>CFBundleExecutable</key>\n  <string>orvalis</string>\n"
                             "  <key>LSMinimumSystemVersion</key>\n  <integer>2</integer>\n"
                             "</dict>\n</plist>\n";
    writeAll(root + "/Contents/Info.plist", plist);
    // The version is part of the script, so bundles of different versions differ in this file and
    // not only in Info.plist.
    writeAll(root + "/Contents/MacOS/orvalis", "#!/bin/sh\necho orvalis " + contents.version.toUtf8() + "\n");
    ::chmod(QFile::encodeName(root + "/Contents/MacOS/orvalis").constData(), 0755);
    writeAll(root + "/Contents/lib/libexample.so.1", "library");
    // The target is a bare name, resolved in the link's own folder, so the link still works after
    // the bundle is archived and unpacked elsewhere.
    QFile::link("libexample.so.1", root + "/Contents/lib/libexample.so");
    if (contents.helperScript) {
        writeAll(root + "/Contents/Helpers/OrvalisUpdater", *contents.helperScript);
        ::chmod(QFile::encodeName(root + "/Contents/Helpers/OrvalisUpdater").constData(), 0755);
    }
    return root;
}

namespace {

struct WriterFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Format and filter must be chosen before the file is opened. ArchiveCompression::none adds no
// filter and gives a plain tar file.
std::unique_ptr<archive, WriterFree> openWriter(const QString &path, ArchiveCompression compression)
{
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive_write_set_format_pax_restricted(writer.get());
    if (compression == ArchiveCompression::xz)
        archive_write_add_filter_xz(writer.get());
    else if (compression == ArchiveCompression::zstd)
        archive_write_add_filter_zstd(writer.get());
    require(archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()) == ARCHIVE_OK,
            "open archive");
    return writer;
}

// Names, modes and link targets are passed on as given, with no check, because tests need entries
// such as "x/../../../../escaped".
void writeEntry(archive *writer, const ArchiveEntry &contents)
{
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, contents.name.toUtf8().constData());
    archive_entry_set_perm(entry, mode_t(contents.mode));
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    switch (contents.type) {
    case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // For a sparse file this is the declared size, not the number of bytes held. It is set
        // before the sparse areas because libarchive checks them against it.
        archive_entry_set_size(entry, contents.sparseSize ? *contents.sparseSize : contents.content.size());
        if (contents.sparseSize) {
            // Two data areas are declared: the content at the start and one byte at the very end.
            // With 3 bytes of content and a sparseSize of 1000 they are 0 to 2 and 999, so
            // sparseSize must exceed the content's length.
            archive_entry_sparse_add_entry(entry, 0, contents.content.size());
            archive_entry_sparse_add_entry(entry, *contents.sparseSize - 1, 1);
        }
        break;
    case ArchiveEntry::Type::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
    case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, contents.linkTarget.toUtf8().constData());
        break;
    case ArchiveEntry::Type::hardlink:
        // libarchive has no file type for hard links; the link target set next is what makes the
        // entry one.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, contents.linkTarget.toUtf8().constData());
        break;
    case ArchiveEntry::Type::characterDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    require(archive_write_header(writer, entry) == ARCHIVE_OK, archive_error_string(writer));
    // Only regular files carry data; the other types are complete with their header.
    if (contents.type == ArchiveEntry::Type::file) {
        archive_write_data(writer, contents.content.constData(), size_t(contents.content.size()));
        if (contents.sparseSize)
            archive_write_data(writer, "x", 1);
    }
    archive_entry_free(entry);
}

}  // namespace

void writeArchive(const QString &path, const std::vector<ArchiveEntry> &entries, ArchiveCompression compression)
{
    auto writer = openWriter(path, compression);
    for (const ArchiveEntry &entry : entries)
        writeEntry(writer.get(), entry);
    // Closing flushes the compressor and writes the end of the archive, which can still fail. The
    // deleter would close too, but its result would be lost.
    require(archive_write_close(writer.get()) == ARCHIVE_OK, "close archive");
}

void archiveFolder(const QString &root, const QString &path, ArchiveCompression compression)
{
    const QDir base = QFileInfo(root).dir();
    std::vector<ArchiveEntry> entries;
    // The iterator below does not return the root itself, so its entry is added by hand. For a
    // root "/t/new0/Orvalis AI.app" the names are "Orvalis AI.app", "Orvalis AI.app/Contents" and
    // so on.
    entries.push_back({QFileInfo(root).fileName(), ArchiveEntry::Type::directory, {}, {}, 0755, {}});
    // System entries are included so that broken links are listed too. Links to folders are not
    // followed, so their targets are not archived twice.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The file system returns entries in no fixed order. Sorting makes the archive's order
    // repeatable and puts a folder before its contents, since its path is a prefix of theirs.
    paths.sort();
    for (const QString &item : paths) {
        const QFileInfo info(item);
        struct stat st {};
        ::lstat(QFile::encodeName(item).constData(), &st);
        ArchiveEntry entry;
        entry.name = base.relativeFilePath(item);
        entry.mode = int(st.st_mode & 07777);
        // Links are tested first because isDir follows them: a link to a folder would otherwise be
        // stored as a folder.
        if (info.isSymLink()) {
            entry.type = ArchiveEntry::Type::symlink;
            entry.linkTarget = QFile::decodeName(QFile::encodeName(info.symLinkTarget()));
            char buffer[4096];
            // symLinkTarget gives an absolute path, while the archive needs the text stored in the
            // link, such as "libexample.so.1", so this value replaces it. readlink does not
            // terminate the buffer, hence the explicit length.
            const ssize_t length = ::readlink(QFile::encodeName(item).constData(), buffer, sizeof buffer);
            entry.linkTarget = QString::fromUtf8(buffer, int(length));
        } else if (info.isDir()) {
            entry.type = ArchiveEntry::Type::directory;
        } else {
            entry.content = readAll(item);
        }
        entries.push_back(entry);
    }
    writeArchive(path, entries, compression);
}

}  // namespace orvalis::test
