/*
 * Shows the information box through Qt and blocks until the user dismisses it.
 */
#include "main/window/message_box.h"

#include <QMessageBox>

namespace elvo {

void show_information_box(const std::string& title, const std::string& text) {
  QMessageBox::information(nullptr, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
}

}  // namespace elvo
