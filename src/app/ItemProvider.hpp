#pragma once

// Picked items as the photo picker hands them over: each item names the types it can be
// delivered as and delivers a file of one of them on request.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvalis {

// Type identifiers are MIME type names ("image/jpeg", "video/mp4").
class ItemProvider {
public:
    // The generic image type, asked for when an item registers no type at all.
    static inline const QString imageTypeIdentifier = QStringLiteral("image/*");

    // Receives the delivered file (absent on failure) and an error text (absent on success).
    // The file only has to exist until the completion returns.
    using FileCompletion = std::function<void(const std::optional<QString> &path, const std::optional<QString> &error)>;

    virtual ~ItemProvider() = default;

    // In order of preference.
    virtual QStringList registeredTypeIdentifiers() const = 0;
    // Calls completion exactly once, on any thread, possibly before returning.
    virtual void loadFileRepresentation(const QString &typeIdentifier, FileCompletion completion) const = 0;
};

// An item that is a file on disk, delivered as it is whatever type is asked for.
class FileItemProvider : public ItemProvider {
public:
    explicit FileItemProvider(QString path);

    const QString &path() const { return path_; }
    // The file's MIME type (from its name and content); none when it has no known type.
    QStringList registeredTypeIdentifiers() const override;
    void loadFileRepresentation(const QString &typeIdentifier, FileCompletion completion) const override;

private:
    QString path_;
};

using ItemProviderList = QList<std::shared_ptr<const ItemProvider>>;

// The type asked of an item: the first registered type that is an image, else a movie, else
// the first registered one, else the generic image type. Unknown type names are never chosen
// as image or movie.
QString preferredTypeIdentifier(const QStringList &registered);

// The first free path in folder for a file called name: name itself, else base + "_1" + the
// extension, "_2", and so on.
QString freeFileName(const QString &folder, const QString &name);

}  // namespace orvalis
