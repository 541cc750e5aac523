#pragma once

#include <QString>

#include <optional>

namespace orvalis {

// Joins a stored relative path to the data directory. Refuses (nullopt) empty and absolute
// paths, any ".." component, and anything whose resolved location (symbolic links of
// existing parts followed) lies outside the data directory.
std::optional<QString> resolveInDataDirectory(const QString &dataDirectory, const QString &relativePath);

// True when path is the directory itself or lies inside it, after resolving both.
bool isInsideDirectory(const QString &directory, const QString &path);

// Where file and folder dialogs start: the user's pictures folder, else the home folder.
QString defaultDialogFolder();

}  // namespace orvalis
