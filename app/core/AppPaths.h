// Names and places the application shares: its title and version, the
// per-user settings folder, and the conversion between Qt file names and
// the tag library's paths.
#pragma once

#include <QString>

#include <filesystem>

inline const QString ApplicationTitle = QStringLiteral("Corvanel");
inline const QString ApplicationVersion = QStringLiteral("2.5");

// The per-user configuration folder named after the application title
// ($XDG_CONFIG_HOME/Corvanel, or ~/.config/Corvanel).
QString SettingsFolder();
// Creates the settings folder when missing; errors are ignored.
void EnsureSettingsFolder();

// A Qt file name as a path of the tag library, and back (the file system's
// byte names, as Qt encodes them).
std::filesystem::path ToPath(const QString& fileName);
QString FromPath(const std::filesystem::path& path);
