/*
 * Exercises the Win32 manager window over the same test bed using Win32 messages only: WM_COMMAND
 * for clicks, SetWindowTextW for typing, WM_TIMER for a tick, and WM_CTLCOLOR messages to read the
 * colours it paints with. Controls are reached by id through GetDlgItem, and their places are
 * compared in the parent's client coordinates. Message boxes go into zMessages through the hooks.
 * Restart and entry cases pump the thread's messages themselves, because the restart's result and
 * the closing timer reach the window only through the queue.
 */
#include "manager/win/WinManagerWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Utility/ocSystemInfo.h"
#include "manager/win/WinManagerEntry.h"
#include "platform/ServiceManager.h"
#include "platform/Text.h"
#include "tests/manager/ManagerTestBed.h"

namespace ov8 {
namespace {

// The test bed and the window's texts.
using namespace ov8::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The manager window of this process: ctest runs the cases as processes side by side on one
// desktop, so another case's window may be there too.
HWND OwnManagerWindow() {
  HWND window = nullptr;
  // With no parent, FindWindowExW walks the top-level windows of this class, each call starting
  // after the last one found; the first owned by this process is returned, or null.
  while ((window = FindWindowExW(nullptr, window, L"TfrmWebLinksmgr", nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

std::string Text(HWND aWindow) {
  wchar_t text[512] = {};
  GetWindowTextW(aWindow, text, 512);
  const std::wstring wide(text);
  // wchar_t is 16 bits on Windows, so each unit copies unchanged into a UTF-16 string before
  // conversion to UTF-8.
  return platform::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

void SetText(HWND aWindow, const std::string& aText) {
  const std::u16string text = platform::Utf8ToUtf16(aText);
  // The cases rely on the edit control reporting this change to its parent as typing would, so the
  // window writes the add-in file and re-marks the field.
  SetWindowTextW(aWindow, reinterpret_cast<const wchar_t*>(text.c_str()));
}

// The control's place in its parent's client area.
RECT Place(HWND aControl) {
  RECT place{};
  GetWindowRect(aControl, &place);
  // GetWindowRect gives screen coordinates; mapping both corners, as two POINTs, turns them into
  // the parent's client coordinates.
  MapWindowPoints(nullptr, GetParent(aControl), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The window's native view over the presenter, driven and read through Win32 calls only.
class WinManagerWindowTest : public ::testing::Test {
 protected:
  void Show() {
    zWindow = std::make_unique<TfrmWebLinksmgr>(zBed.Services(), Hooks());
    // Wine makes windows only with a display (scripts/test-windows.sh starts a virtual one).
    ASSERT_NE(zWindow->Handle(), nullptr) << "no window was made; is there a display?";
    zWindow->Show(SW_SHOWNOACTIVATE);
  }
  WindowHooks Hooks() {
    WindowHooks hooks;
    hooks.ShowMessage = [this](MessageKind, const std::string& aText) {
      zMessages.push_back(aText);
    };
    hooks.ControlHeld = [] { return false; };
    return hooks;
  }
  HWND Item(int aId) { return GetDlgItem(zWindow->Handle(), aId); }
  void Click(int aId) {
    // Sent as the button's own BN_CLICKED notification, with its handle, and handled before
    // SendMessageW returns.
    SendMessageW(zWindow->Handle(), WM_COMMAND, MAKEWPARAM(aId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(aId)));
  }
  // The colours the window gives a child for painting: text and background.
  std::pair<COLORREF, COLORREF> Colours(int aId, UINT aMessage) {
    // The window answers a WM_CTLCOLOR message by setting colours on the DC it is given, so a DC
    // of the child is passed and read back after the call.
    HDC dc = GetDC(Item(aId));
    SendMessageW(zWindow->Handle(), aMessage, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(Item(aId)));
    const std::pair<COLORREF, COLORREF> colours{GetTextColor(dc), GetBkColor(dc)};
    ReleaseDC(Item(aId), dc);
    return colours;
  }
  bool Yellow(int aId) { return Colours(aId, WM_CTLCOLOREDIT).second == RGB(255, 255, 0); }
  // Runs the thread's messages until aDone or a generous time-out.
  bool PumpUntil(const std::function<bool()>& aDone) {
    // The restart's result reaches the window only through the queue, so messages are dispatched
    // here; after 60 seconds PumpUntil gives up and returns false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!aDone()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      Sleep(10);
    }
    return true;
  }

  ManagerTestBed zBed;
  std::vector<std::string> zMessages;
  std::unique_ptr<TfrmWebLinksmgr> zWindow;
};

TEST_F(WinManagerWindowTest, ControlsCarryTheirTextsColoursAndPlaces) {
  Show();
  HWND window = zWindow->Handle();
  EXPECT_EQ(Text(window), "Orvanta v8.8j [856]");
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 558);
  EXPECT_EQ(client.bottom, 263);
  EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME, 0) << "resizable";

  struct Case {
    int Id;
    const char* Text;
    COLORREF Colour;
    int Left;  // -1: not checked
    int Top;
    int Width;  // 0: not checked
  };
  const COLORREF maroon = RGB(128, 0, 0), blue = RGB(0, 0, 255), purple = RGB(128, 0, 128),
                 navy = RGB(0, 0, 128);
  const Case labels[] = {
      {kIdLabel1, "Label1", maroon, 61, 18, 0},
      {kIdLabel9,
       "The \"Zantelo/WebLinks API Search Engine\" must be installed on the Orvanta server "
       "computer",
       blue, 0, 46, 558},
      {kIdLabel2, "Zantelo \"WebLinks API\" Configuration", purple, 0, 90, 558},
      {kIdLabel5, "Engine Settings", navy, 13, 116, 0},
      {kIdNameCaption, "\"Library\"  ", blue, -1, -1, 0},
      {kIdLabel4, "This is the \"Library Name\" that is displayed in search results", maroon, 314,
       134, 166},
      {kIdAPIkeyCaption, "\"API Key\"  ", blue, -1, -1, 0},
      {kIdLabel3, "Provided from \"Zantelo\" after you subscribe to their API service", maroon, 314,
       175, 176}};
  // Each label is checked for text, text colour and the info-tip background; a negative Left or
  // Top or a zero Width leaves that value unchecked.
  for (const Case& c : labels) {
    EXPECT_EQ(Text(Item(c.Id)), c.Text) << c.Id;
    EXPECT_EQ(Colours(c.Id, WM_CTLCOLORSTATIC).first, c.Colour) << c.Id;
    EXPECT_EQ(Colours(c.Id, WM_CTLCOLORSTATIC).second, GetSysColor(COLOR_INFOBK)) << c.Id;
    const RECT place = Place(Item(c.Id));
    if (c.Left >= 0) {
      EXPECT_EQ(place.left, c.Left) << c.Id;
    }
    if (c.Top >= 0) {
      EXPECT_EQ(place.top, c.Top) << c.Id;
    }
    if (c.Width > 0) {
      EXPECT_EQ(place.right - place.left, c.Width) << c.Id;
    }
  }
  // The captions end 5 pixels left of their fields.
  EXPECT_EQ(Place(Item(kIdNameCaption)).right, 86);
  EXPECT_EQ(Place(Item(kIdAPIkeyCaption)).right, 86);

  // Rectangles are left, top, right, bottom: both buttons are 40 by 40, and both fields are 217 by
  // 21, starting at 91, 5 pixels after the captions end.
  const std::pair<int, RECT> controls[] = {{kIdB_Start, {1, 1, 41, 41}},
                                           {kIdName, {91, 140, 308, 161}},
                                           {kIdAPIkey, {91, 180, 308, 201}},
                                           {kIdTest, {179, 208, 219, 248}}};
  for (const auto& [id, expected] : controls) {
    const RECT place = Place(Item(id));
    EXPECT_EQ(place.left, expected.left) << id;
    EXPECT_EQ(place.top, expected.top) << id;
    EXPECT_EQ(place.right, expected.right) << id;
    EXPECT_EQ(place.bottom, expected.bottom) << id;
  }

  // Fonts: the heading is Arial, bold, 16 pixels; the notes italic.
  LOGFONTW font{};
  // WM_GETFONT gives the label's font handle and GetObjectW fills a LOGFONTW from it; a negative
  // height is the character height in pixels.
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Item(kIdLabel2), WM_GETFONT, 0, 0)), sizeof(font),
             &font);
  EXPECT_EQ(std::wstring(font.lfFaceName), L"Arial");
  EXPECT_EQ(font.lfHeight, -16);
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Item(kIdLabel4), WM_GETFONT, 0, 0)), sizeof(font),
             &font);
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_TRUE(font.lfItalic);
  // No masking of the key.
  EXPECT_EQ(SendMessageW(Item(kIdAPIkey), EM_GETPASSWORDCHAR, 0, 0), 0);
}

TEST_F(WinManagerWindowTest, ButtonsCarryTheirHintsAndTheHintTiming) {
  Show();
  const std::pair<int, const char*> hints[] = {
      {kIdB_Start, "Saves the settings and restart the Engine"},
      {kIdTest, "Test the WebLink API connection"}};
  for (const auto& [id, hint] : hints) {
    wchar_t text[256] = {};
    // The tool is named by the window's handle and the control's handle as its id; TTM_GETTEXTW
    // copies its hint into text, up to 256 characters.
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = zWindow->Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(Item(id));
    tool.lpszText = text;
    SendMessageW(zWindow->Hints(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    const std::wstring wide(text);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(wide.begin(), wide.end())), hint);
    EXPECT_NE(SendMessageW(Item(id), BM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "the floppy picture";
  }
  EXPECT_EQ(SendMessageW(zWindow->Hints(), TTM_GETDELAYTIME, TTDT_INITIAL, 0), kHintPauseMs);
  EXPECT_EQ(SendMessageW(zWindow->Hints(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), kHintHidePauseMs);
}

TEST_F(WinManagerWindowTest, TabOrderIsSaveNameKeyTest) {
  Show();
  HWND window = zWindow->Handle();
  // Tabbing forward visits save, name, key and test, then wraps back to save.
  EXPECT_EQ(GetNextDlgTabItem(window, Item(kIdB_Start), FALSE), Item(kIdName));
  EXPECT_EQ(GetNextDlgTabItem(window, Item(kIdName), FALSE), Item(kIdAPIkey));
  EXPECT_EQ(GetNextDlgTabItem(window, Item(kIdAPIkey), FALSE), Item(kIdTest));
  EXPECT_EQ(GetNextDlgTabItem(window, Item(kIdTest), FALSE), Item(kIdB_Start));
}

TEST_F(WinManagerWindowTest, ShowingReadsTheSettingsAndMarksTheFields) {
  Show();
  EXPECT_EQ(Text(Item(kIdName)), kDefaultName);
  EXPECT_FALSE(Yellow(kIdName));
  EXPECT_EQ(Text(Item(kIdAPIkey)), "");
  EXPECT_TRUE(Yellow(kIdAPIkey));
  EXPECT_EQ(zBed.State.State(), asInitialising);
  // Typing writes the whole text and marks the field white.
  SetText(Item(kIdAPIkey), " k3y ");
  EXPECT_THAT(zBed.AddinText(), HasSubstr("\nAPIkey= k3y \n"));
  EXPECT_FALSE(Yellow(kIdAPIkey));
  // Emptying the name marks it yellow; the key is filled, so Save refuses with only the name
  // message.
  SetText(Item(kIdName), "");
  EXPECT_TRUE(Yellow(kIdName));
  Click(kIdB_Start);
  EXPECT_THAT(zMessages, ElementsAre(kNameMessage));
}

TEST_F(WinManagerWindowTest, TimerRefreshesTheStatusLine) {
  zBed.InstallService(platform::kServiceRunning);
  Show();
  HWND window = zWindow->Handle();
  // Sending WM_TIMER with id 1 runs the refresh at once instead of after the interval.
  SendMessageW(window, WM_TIMER, 1, 0);
  EXPECT_EQ(Text(Item(kIdLabel1)), std::string(kPrefix) + "Running");
  // The timer runs (a timer that does not exist cannot be killed).
  EXPECT_TRUE(KillTimer(window, 1));
}

TEST_F(WinManagerWindowTest, SaveDisablesTheButtonsUntilTheRestartEnds) {
  zBed.HoldRestart();
  Show();
  SetText(Item(kIdAPIkey), "key");
  bool finished = false;
  // Runs once the window has handled the restart's result, which ends PumpUntil below.
  zWindow->SetRestartFinished([&finished] { finished = true; });
  Click(kIdB_Start);
  EXPECT_EQ(Text(Item(kIdLabel1)), kAttempting);
  EXPECT_FALSE(IsWindowEnabled(Item(kIdB_Start)));
  EXPECT_FALSE(IsWindowEnabled(Item(kIdTest)));
  // Only the buttons are disabled; the fields stay editable during the restart.
  EXPECT_TRUE(IsWindowEnabled(Item(kIdName)));
  EXPECT_FALSE(KillTimer(zWindow->Handle(), 1)) << "the timer is stopped";
  zBed.ReleaseRestart();
  ASSERT_TRUE(PumpUntil([&finished] { return finished; }));
  EXPECT_EQ(Text(Item(kIdLabel1)), kStarted);
  EXPECT_TRUE(IsWindowEnabled(Item(kIdB_Start)));
  EXPECT_TRUE(IsWindowEnabled(Item(kIdTest)));
  EXPECT_TRUE(zMessages.empty());
}

TEST_F(WinManagerWindowTest, TestButtonReportsTheCount) {
  Show();
  Click(kIdTest);
  EXPECT_THAT(zMessages, ElementsAre("There were 0 results\nno API key is given"));
}

TEST_F(WinManagerWindowTest, ClosingAndDestructionEnterTheirStates) {
  Show();
  HWND window = zWindow->Handle();
  // WM_CLOSE destroys the native window while the object lives on; destroying the object
  // afterwards enters asUnknown.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(zBed.State.State(), asClosing);
  EXPECT_FALSE(IsWindow(window));
  zWindow.reset();
  EXPECT_EQ(zBed.State.State(), asUnknown);
}

TEST_F(WinManagerWindowTest, UserModeShowsTheThreeLinesAndCreatesNoWindow) {
  zBed.State.SetUserMode(umUser);
  // In user mode RunManager returns after the one message, with no settings file and no window in
  // this process.
  EXPECT_EQ(RunManager(zBed.Services(), Hooks()), 0);
  EXPECT_THAT(zMessages, ElementsAre("Running in \"User\" mode\rYou must use \"Run as "
                                     "Administrator\"\rCannot continue"));
  EXPECT_FALSE(zBed.Files.Content(ManagerTestBed::kAddinFile).has_value());
  EXPECT_EQ(OwnManagerWindow(), nullptr);
}

// Globals, because SetTimer takes a plain function pointer, and only a lambda without captures
// converts to one.
HWND gShown = nullptr;
std::string gCaption;

TEST_F(WinManagerWindowTest, AdministratorGetsTheWindowUntilItCloses) {
  gShown = nullptr;
  // Closes the window once the message loop runs it.
  const UINT_PTR closer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND window = OwnManagerWindow();
    if (window == nullptr || gShown != nullptr) return;
    gShown = window;
    gCaption = Text(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(RunManager(zBed.Services(), Hooks()), 0);
  KillTimer(nullptr, closer);
  EXPECT_NE(gShown, nullptr);
  EXPECT_EQ(gCaption, "Orvanta v8.8j [856]");
  EXPECT_EQ(zBed.State.State(), asUnknown);
  EXPECT_TRUE(zBed.Files.Content(ManagerTestBed::kAddinFile).has_value());
}

}  // namespace
}  // namespace ov8
