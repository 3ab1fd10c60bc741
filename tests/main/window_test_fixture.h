// The window test fixture: a real Runtime over a paced fake engine, in a temporary home.
#pragma once

#include <filesystem>
#include <memory>

#include "main/window/runtime.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace elvo::testing {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_app(); }
  void TearDown() override {
    engine.open_all();
    runtime.reset();
  }

  // A disc image that exists, chosen in an earlier run.
  void choose_existing_disc() {
    disc = home / "Elvo (USA).iso";
    test::write_file(disc, "disc");
    test::write_file(home / "elvo-launcher" / "disc-path", disc.string());
  }

  Runtime& start() {
    runtime = std::make_unique<Runtime>(home.path(), false, engine.make());
    runtime->set_exit_action([] {});
    runtime->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&runtime->window()));
    return *runtime;
  }

  // Lets both checks answer and waits until the window shows the result.
  void finish_checks() {
    engine.rust_gate->open();
    engine.release_gate->open();
    ASSERT_TRUE(wait_for([&] { return runtime->state().busy == Activity::Idle; }));
    ASSERT_TRUE(wait_for([&] { return child<TextBlock>(window(), "updateLine")->isVisible(); }));
  }

  MainWindow& window() { return runtime->window(); }
  QPushButton* button(const char* name) { return child<QPushButton>(window(), name); }

  test::TempDir home;
  std::filesystem::path disc;
  PacedEngine engine;
  std::unique_ptr<Runtime> runtime;
};

}  // namespace elvo::testing
