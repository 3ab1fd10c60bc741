#include "main/disc_dialog.h"

#include <QFileDialog>

namespace elvo {

std::optional<std::filesystem::path> choose_disc_image() {
  const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Select your Elvo (USA) disc"),
                                                      QString(), QStringLiteral("Disc image (*.iso)"));
  if (chosen.isEmpty()) return std::nullopt;
  // UTF-16 is the native form on Windows and converts to UTF-8 names elsewhere.
  return std::filesystem::path(chosen.toStdU16String());
}

}  // namespace elvo
