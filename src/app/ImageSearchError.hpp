#pragma once

// The errors of the state's search by image.

#include <QByteArray>
#include <QString>

#include <exception>

namespace orvalis {

class ImageSearchError : public std::exception {
public:
    enum class Kind { imageUnavailable, emptyIndex };
    explicit ImageSearchError(Kind kind);
    Kind kind() const { return kind_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.constData(); }
    friend bool operator==(const ImageSearchError &a, const ImageSearchError &b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
    QByteArray what_;
};

// Thrown by a search whose cancellation flag is set before its records are read.
class SearchCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

}  // namespace orvalis
