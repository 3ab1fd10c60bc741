// What screen readers learn of the window's texts while a check and a build run: the text through the
// toolkit's text interface, and each change as the toolkit's events, read here through QAccessible.
#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "main/build_worker.h"
#include "window_fixture.h"

namespace elvo::test {
namespace {

struct TextEvent {
  QAccessible::Event type;
  int position;
  QString removed;
  QString inserted;
};

// The events sent for each text block, by its object name.
std::map<std::string, std::vector<TextEvent>>& events_seen() {
  static std::map<std::string, std::vector<TextEvent>> seen;
  return seen;
}

void note_event(QAccessibleEvent* event) {
  auto* block = qobject_cast<TextBlock*>(event->object());
  if (!block) return;
  TextEvent noted{event->type(), -1, {}, {}};
  if (event->type() == QAccessible::TextInserted) {
    auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
    noted = {e->type(), e->changePosition(), {}, e->textInserted()};
  } else if (event->type() == QAccessible::TextRemoved) {
    auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
    noted = {e->type(), e->changePosition(), e->textRemoved(), {}};
  } else if (event->type() == QAccessible::TextUpdated) {
    auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
    noted = {e->type(), e->changePosition(), e->textRemoved(), e->textInserted()};
  }
  events_seen()[block->objectName().toStdString()].push_back(noted);
}

// The text a screen reader holds after following `events` from an empty text; fails on an event that does
// not match what it holds.
QString replay(const std::vector<TextEvent>& events) {
  QString text;
  for (const TextEvent& e : events) {
    if (e.type != QAccessible::TextInserted && e.type != QAccessible::TextRemoved &&
        e.type != QAccessible::TextUpdated) {
      continue;
    }
    EXPECT_GE(e.position, 0);
    EXPECT_EQ(text.mid(e.position, e.removed.size()), e.removed) << "removes what is there";
    text.replace(e.position, e.removed.size(), e.inserted);
  }
  return text;
}

class AccessibilityTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    events_seen().clear();
    previous_ = QAccessible::installUpdateHandler(note_event);
    // As a screen reader's first request does.
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    ASSERT_NE(platform, nullptr);
    platform->setActive(true);
  }
  void TearDown() override {
    WindowTest::TearDown();
    QAccessible::installUpdateHandler(previous_);
  }

  std::string replayed(const char* name) { return replay(events_seen()[name]).toStdString(); }

  QAccessibleInterface* accessible(const char* name) {
    return QAccessible::queryAccessibleInterface(child<QWidget>(window(), name));
  }

  // Every text block's text, read through the text interface, is what it shows.
  void expect_text_interfaces() {
    for (const char* name : {"title", "rustLine", "discLine", "statusLine", "logView", "updateLine"}) {
      SCOPED_TRACE(name);
      auto* block = child<TextBlock>(window(), name);
      QAccessibleTextInterface* text = accessible(name)->textInterface();
      ASSERT_NE(text, nullptr);
      ASSERT_EQ(text->characterCount(), block->text().size());
      EXPECT_EQ(text->text(0, text->characterCount()), block->text());
      if (!block->isVisible() || block->text().isEmpty()) continue;
      const int last = text->characterCount() - 1;
      for (const int offset : {0, last}) {
        const QRect box = text->characterRect(offset);
        ASSERT_FALSE(box.isEmpty()) << offset;
        EXPECT_TRUE(QRect(block->mapToGlobal(QPoint(0, 0)), block->size()).intersects(box)) << offset;
        EXPECT_EQ(text->offsetAtPoint(box.center()), offset);
      }
    }
  }

  QAccessible::UpdateHandler previous_ = nullptr;
};

TEST_F(AccessibilityTest, StatusChangesAndBuildOutputReachScreenReadersAsTextEvents) {
  choose_existing_disc();
  // Twice the log's limit, a line a turn of the window, as a build's output trickles in.
  std::string output;
  RuntimeEngine made = engine.make();
  made.services.start_build_worker = [this, gate = engine.build_gate](const std::filesystem::path& data_dir,
                                                                      const std::filesystem::path& disc_path,
                                                                      const std::string& release) {
    return start_build_worker(
        data_dir, disc_path, release,
        [this, gate](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                     const ProgressSink& sink) -> Result<void> {
          for (int i = 0; i < 64; ++i) {
            const std::string line = "   Compiling part-" + std::to_string(i) + " " + std::string(1000, 'x') + "\n";
            const std::uint64_t handled = runtime->handled();
            sink(std::span<const char>(line.data(), line.size()));
            while (runtime->handled() == handled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          gate->wait();
          return {};
        });
  };
  for (int i = 0; i < 64; ++i) output += "   Compiling part-" + std::to_string(i) + " " + std::string(1000, 'x') + "\n";
  Runtime& r = start(std::move(made));
  EXPECT_EQ(replayed("statusLine"), "Checking for updates…");
  EXPECT_EQ(replayed("rustLine"), "Checking Rust…");
  finish_checks();
  EXPECT_EQ(replayed("rustLine"), "Rust ready.");
  EXPECT_EQ(replayed("updateLine"), "New version available: v0.1.0");
  EXPECT_EQ(replayed("statusLine"), "") << "the finished check empties the status line";
  expect_text_interfaces();

  // The status and update lines are what screen readers announce when they change.
  for (const char* name : {"statusLine", "updateLine"}) EXPECT_EQ(accessible(name)->role(), QAccessible::StatusBar);
  EXPECT_EQ(accessible("rustLine")->role(), QAccessible::StaticText);
  EXPECT_EQ(accessible("statusLine")->text(QAccessible::Name), text_in(window(), "statusLine"));

  ASSERT_EQ(text_in(window(), "logView"), "");
  events_seen()["logView"].clear();  // the name given at the start
  QTest::mouseClick(button("updateAndBuild"), Qt::LeftButton);
  ASSERT_EQ(r.state().busy, Activity::Building);
  const QString output_end = QString::fromStdString(output).trimmed().right(40);
  ASSERT_TRUE(wait_for([&] { return text_in(window(), "logView").endsWith(output_end); }, 60000));
  EXPECT_TRUE(text_in(window(), "statusLine").startsWith("Downloading and building v0.1.0…"));
  engine.build_gate->open();
  ASSERT_TRUE(wait_for([&] { return r.state().busy == Activity::Idle; }));
  ASSERT_TRUE(wait_for([&] { return text_in(window(), "statusLine") == QString::fromStdString(r.state().status); }));
  QTest::qWait(50);

  EXPECT_EQ(replayed("statusLine"), text_in(window(), "statusLine").toStdString());
  // Each new status is told whole, so that it is announced whole.
  for (const char* name : {"statusLine", "updateLine"}) {
    for (const TextEvent& e : events_seen()[name]) {
      if (e.type != QAccessible::TextInserted && e.type != QAccessible::TextUpdated &&
          e.type != QAccessible::TextRemoved) {
        continue;
      }
      EXPECT_EQ(e.position, 0) << name << ": " << e.inserted.toStdString();
    }
  }
  // The log: a short name, its content through the text interface, and its changes as insertions at the end
  // and removals at the front (the oldest output that no longer fits), never the whole log again.
  EXPECT_EQ(accessible("logView")->text(QAccessible::Name), "Build output");
  const std::vector<TextEvent>& log_events = events_seen()["logView"];
  ASSERT_GT(log_events.size(), 2u);
  std::size_t removals = 0;
  qsizetype length = 0;  // of the text a screen reader holds
  for (const TextEvent& e : log_events) {
    EXPECT_NE(e.type, QAccessible::NameChanged) << "the name stays";
    EXPECT_NE(e.type, QAccessible::TextUpdated) << e.removed.size() << " characters replaced";
    if (e.type == QAccessible::TextRemoved) {
      ++removals;
      EXPECT_EQ(e.position, 0) << "the oldest output goes";
      length -= e.removed.size();
    } else if (e.type == QAccessible::TextInserted) {
      EXPECT_EQ(e.position, length) << "new output comes at the end; what was there is not sent again";
      length += e.inserted.size();
    }
  }
  EXPECT_GT(removals, 0u) << "the log outgrew its limit";
  EXPECT_EQ(replay(log_events).toStdString(), text_in(window(), "logView").toStdString());
  expect_text_interfaces();
  std::printf("log: %zu events, %zu removals\n", log_events.size(), removals);
}

}  // namespace
}  // namespace elvo::test

// threaded-test: the tsan stage builds and runs this file.
