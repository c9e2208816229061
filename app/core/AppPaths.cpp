/*
 * Builds the per-user settings path and converts file names between Qt strings and filesystem
 * paths.
 */
#include "app/core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString SettingsFolder() {
    // GenericConfigLocation does not include the application's name, so it is appended here. The
    // folder is not created; EnsureSettingsFolder does that.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + ApplicationTitle;
}

void EnsureSettingsFolder() {
    const QString folder = SettingsFolder();
    // The configuration folder itself may be missing on a fresh account.
    if (!QDir(folder).exists()) QDir().mkpath(folder);
}

std::filesystem::path ToPath(const QString& fileName) {
    const QByteArray bytes = QFile::encodeName(fileName);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString FromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}
