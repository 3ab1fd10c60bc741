// What the file dialog's answer means, with Linux file names that are not UTF-8.
#include <gtest/gtest.h>

#include <QString>

#include "main/window/disc_dialog.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

TEST(IsoChoice, WhatTheDialogsAnswerMeans) {
  test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  const std::filesystem::path plain = dir / "Elvo (USA).iso";
  test::write_file(plain, "disc");
  // A name that really holds U+FFFD.
  const std::filesystem::path replacement = dir / "Elvo \xEF\xBF\xBD.iso";
  test::write_file(replacement, "disc");

  EXPECT_TRUE(std::holds_alternative<IsoCancelled>(iso_choice_from(QString())));
  EXPECT_EQ(std::get<std::filesystem::path>(iso_choice_from(QString::fromStdString(plain.string()))), plain);
  EXPECT_EQ(std::get<std::filesystem::path>(iso_choice_from(folder + QString::fromUtf8("/Elvo \xEF\xBF\xBD.iso"))),
            replacement);

  // Bytes that are not UTF-8 reach us as U+FFFD, and the decoded name names nothing.
  test::TempDir other;
  test::write_file(other / "Elvo \xFF.iso", "disc");
  const QString other_folder = QString::fromStdString(other.path().string());
  EXPECT_TRUE(std::holds_alternative<IsoNotUtf8>(iso_choice_from(other_folder + QString::fromUtf8("/Elvo \xEF\xBF\xBD.iso"))));

  QString lone = folder + QStringLiteral("/Elvo .iso");
  lone.insert(lone.size() - 4, QChar(0xD800));
  EXPECT_TRUE(std::holds_alternative<IsoNotUtf8>(iso_choice_from(lone)));
}

}  // namespace
}  // namespace elvo
