#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace lumikon {

inline QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Lone surrogates become U+FFFD, so the result is always well-formed UTF-8.
inline std::string to_utf8(const QString& text) { return text.toStdString(); }

// The full path in the system's own notation; file names that are not valid UTF-8 are decoded
// the way Qt decodes any local file name.
QString path_to_qstring(const std::filesystem::path& path);

}  // namespace lumikon
