#pragma once

// File helpers of the bundle code: digests, bounded reads that never follow a final link or
// wait on a special file, atomic writes and tree removal. Plain C++ and POSIX; safe from any
// thread.

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::bundle {

// A descriptor closed on destruction.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor();
};

// Frees an OpenSSL digest context (for std::unique_ptr).
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const;
};

// Lower-case hexadecimal digits of the bytes.
std::string hexOf(const unsigned char *data, size_t size);
std::string sha256OfBytes(const std::string &data);
// The SHA-256 of the rest of the descriptor's content, a megabyte at a time; nullopt with errno
// set when a read fails.
std::optional<std::string> sha256OfDescriptor(int fd);

// A regular file's whole content when it is at most limit bytes, read without following a
// final link and without waiting on a FIFO; nullopt with errno set (EINVAL: not a regular
// file, EFBIG: too large).
std::optional<std::string> readRegularFile(const std::string &path, int64_t limit);

// Writes data to a fresh temporary file beside path (mode 0644), flushes it and renames it over
// path. False with errno set on any failure (the temporary is removed then).
bool writeFileAtomically(const std::string &path, const std::string &data);

// Removes a file or folder tree, read-only folders inside it included. True when nothing is
// left at path.
bool removeTree(const std::string &path);
// Whether anything (a link included) stands at path.
// The path's parts between slashes, empty ones and "." and ".." included, in order.
std::vector<std::string> pathParts(const std::string &path);

bool pathExists(const std::string &path);
bool isFolder(const std::string &path);

}  // namespace orvalis::bundle
