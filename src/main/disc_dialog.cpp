#include "main/disc_dialog.h"

#include <QFileDialog>
#include <QStringView>

namespace elvo {
namespace {

QString text_of(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

IsoChoice choose_iso_file(std::string_view title, std::string_view filter_name, std::string_view pattern) {
  const QString filter = text_of(filter_name) + QStringLiteral(" (") + text_of(pattern) + QStringLiteral(")");
  const QString chosen = QFileDialog::getOpenFileName(nullptr, text_of(title), QString(), filter);
  if (chosen.isEmpty()) return IsoCancelled{};
  // A name holding an unpaired surrogate has no UTF-8 form and could not be stored.
  if (!QStringView(chosen).isValidUtf16()) return IsoNotUtf8{};
  // UTF-16 is the native form on Windows and converts to UTF-8 names elsewhere.
  return std::filesystem::path(chosen.toStdU16String());
}

}  // namespace elvo
