#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include "manager/ManagerEntry.h"
#include "tests/manager/FakeManagerBackend.h"

namespace ov8 {
namespace {

using ::testing::ElementsAre;

class ManagerEntryTest : public ::testing::Test {
 protected:
  testing::FakeManagerBackend zBackend;
  testing::RecordedMessages zMessages;
};

TEST_F(ManagerEntryTest, UserModeShowsTheThreeLinesAndCreatesNoWindow) {
  zBackend.SetAdministrator(false);
  EXPECT_EQ(RunManager(zBackend, zMessages.Hooks()), 0);
  EXPECT_THAT(zMessages.Texts,
              ElementsAre("Running in \"User\" mode\rYou must use \"Run as Administrator\"\r"
                          "Cannot continue"));
  EXPECT_TRUE(zBackend.Calls().empty());
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "\"Zantelo (API)\" Manager");
}

TEST_F(ManagerEntryTest, AdministratorGetsTheWindowUntilItCloses) {
  std::string caption;
  // Closes the window once the event loop runs it.
  QTimer::singleShot(0, [&caption] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      caption = window->windowTitle().toStdString();
      window->close();
    }
  });
  EXPECT_EQ(RunManager(zBackend, zMessages.Hooks()), 0);
  EXPECT_EQ(caption, "Orvanta v8.8j [856]");
  const std::vector<std::string> calls = zBackend.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "EnterState 3");
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("EnterState 12", "EnterState 1"));
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 100);
}

TEST_F(ManagerEntryTest, MessageBoxCarriesTheTitleAndBreaksLinesAtCarriageReturns) {
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  std::string title;
  std::string text;
  // Reads and closes the box once it runs modally.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    text = box->text().toStdString();
    box->accept();
  });
  DesktopHooks().ShowMessage(MessageKind::mkMessage, "one\rtwo");
  EXPECT_EQ(title, "\"Zantelo (API)\" Manager");
  EXPECT_EQ(text, "one\ntwo");
}

}  // namespace
}  // namespace ov8
