#pragma once

// Reader of a compiled gettext message catalogue (".mo"), read directly so that a lookup never
// depends on the process's locale or on gettext's own domain bindings.
// Every count and offset of the file is checked against its size; a broken file throws
// GettextCatalogError and leaves nothing half-read. Plural forms are read as their first form.
// Thread safety: a loaded catalogue is immutable; its const members may be called from any thread.

#include <QHash>
#include <QString>

#include <exception>
#include <string>

namespace orvalis {

class GettextCatalogError : public std::exception {
public:
    enum class Kind { unreadable, malformed };

    GettextCatalogError(Kind kind, QString path);

    Kind kind() const { return kind_; }
    const QString &path() const { return path_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString path_;
    std::string what_;
};

class GettextCatalog {
public:
    GettextCatalog() = default;

    // Reads the catalogue at path. Throws GettextCatalogError.
    static GettextCatalog read(const QString &path);
    // Parses catalogue bytes; path only names the file in errors.
    static GettextCatalog parse(const QByteArray &bytes, const QString &path = {});

    // The translation of key, or an empty text when the catalogue has none.
    QString translate(const QByteArray &key) const { return entries_.value(key); }
    qsizetype size() const { return entries_.size(); }

private:
    QHash<QByteArray, QString> entries_;
};

}  // namespace orvalis
