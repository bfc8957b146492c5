/*
 * Runs RunManager on the test bed with recorded messages and checks both ways it ends: in user
 * mode it shows one message and returns, and for an administrator it returns once the window
 * closes. The last case checks the desktop message box that the real hooks show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include "Utility/ocSystemInfo.h"
#include "manager/ManagerEntry.h"
#include "tests/manager/ManagerTestBed.h"
#include "tests/manager/RecordedMessages.h"

namespace ov8 {
namespace {

using ::testing::ElementsAre;

class ManagerEntryTest : public ::testing::Test {
 protected:
  testing::ManagerTestBed zBed;
  testing::RecordedMessages zMessages;
};

TEST_F(ManagerEntryTest, UserModeShowsTheThreeLinesAndCreatesNoWindow) {
  zBed.State.SetUserMode(umUser);
  // User mode is refused before any settings are read; the state stays asUnknown and the service
  // manager is not asked, yet the application name is set.
  EXPECT_EQ(RunManager(zBed.Services(), zMessages.Hooks()), 0);
  EXPECT_THAT(zMessages.Texts,
              ElementsAre("Running in \"User\" mode\rYou must use \"Run as Administrator\"\r"
                          "Cannot continue"));
  // No settings read or written, no state entered, the service not asked.
  EXPECT_FALSE(zBed.Files.Content(testing::ManagerTestBed::kAddinFile).has_value());
  EXPECT_EQ(zBed.State.State(), asUnknown);
  EXPECT_TRUE(zBed.ServiceManager.Calls().empty());
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "\"Zantelo (API)\" Manager");
}

TEST_F(ManagerEntryTest, AdministratorGetsTheWindowUntilItCloses) {
  std::string caption;
  std::uint16_t stateShown = 0;
  // Closes the window once the event loop runs it.
  QTimer::singleShot(0, [&] {
    // The single shot fires only inside RunManager's event loop, so the visible window is the
    // manager's; caption and state are read before the close lets RunManager return.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      caption = window->windowTitle().toStdString();
      stateShown = zBed.State.State();
      window->close();
    }
  });
  EXPECT_EQ(RunManager(zBed.Services(), zMessages.Hooks()), 0);
  EXPECT_EQ(caption, "Orvanta v8.8j [856]");
  EXPECT_EQ(stateShown, asInitialising);
  EXPECT_EQ(zBed.State.State(), asUnknown);
  EXPECT_TRUE(zBed.Files.Content(testing::ManagerTestBed::kAddinFile).has_value());
  // RunManager also sets the tooltip wake-up delay to 100 ms.
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 100);
}

TEST_F(ManagerEntryTest, MessageBoxCarriesTheTitleAndBreaksLinesAtCarriageReturns) {
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  std::string title;
  std::string text;
  // Reads and closes the box once it runs modally.
  QTimer::singleShot(0, [&] {
    // The box runs its own modal loop, in which the single shot fires; accepting it ends that loop
    // so ShowMessage returns.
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
