#include "main/window/disc_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringView>
#include <system_error>

namespace elvo {
namespace {

QString text_of(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

IsoChoice iso_choice_from(const QString& chosen) {
  if (chosen.isEmpty()) return IsoCancelled{};
  if (!QStringView(chosen).isValidUtf16()) return IsoNotUtf8{};
  // The toolkit answers with "/" on every system; the path is kept, stored and shown in the system's own form.
  // UTF-16 is the native form on Windows and converts to UTF-8 names elsewhere.
  std::filesystem::path path(QDir::toNativeSeparators(chosen).toStdU16String());
  if (chosen.contains(QChar::ReplacementCharacter)) {
    // Either the name really holds U+FFFD, or the toolkit put it there for bytes it could not decode,
    // and then the decoded name names nothing.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return IsoNotUtf8{};
  }
  return path;
}

IsoChoice choose_iso_file(std::string_view title, std::string_view filter_name, std::string_view pattern) {
  const QString filter = text_of(filter_name) + QStringLiteral(" (") + text_of(pattern) + QStringLiteral(")");
  return iso_choice_from(QFileDialog::getOpenFileName(nullptr, text_of(title), QString(), filter));
}

}  // namespace elvo
