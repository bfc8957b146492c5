/*
 * Builds and runs the manager's native Win32 window as the presenter's view. The constructor
 * registers the class once, makes the fonts, brushes and button bitmap, and creates the top-level
 * window. It then stores `this` in GWLP_USERDATA, switches the procedure to xxWindowProc, builds
 * the child controls, and starts the presenter and the status timer. xxHandle forwards edits,
 * clicks and timer ticks to the presenter and colours labels and fields by control identifier; the
 * presenter changes the controls back through the ManagerView overrides. Tasks from Post travel as
 * heap std::function pointers in a private message and are run and freed on the window's thread.
 */
#include "manager/win/WinManagerWindow.h"

#include <commctrl.h>

#include <memory>
#include <utility>

#include "platform/Text.h"

namespace ov8 {
namespace {

constexpr wchar_t kClassName[] = L"TfrmWebLinksmgr";
// A private message in the WM_APP range; its lParam is a heap std::function that Post allocates
// and xxHandle runs and deletes.
constexpr UINT kPostedTask = WM_APP + 1;
constexpr UINT_PTR kTimer1 = 1;
// The client area; the constructor grows it to the outer frame with AdjustWindowRectEx, so the
// controls' coordinates are client coordinates.
constexpr int kClientWidth = 558;
constexpr int kClientHeight = 263;
constexpr int kTopBand = 46;
constexpr int kNoticeBand = 44;
// The settings band starts at 46 + 44 = 90, below the status band and the notice, although the
// notice is created last.
constexpr int kSettingsTop = kTopBand + kNoticeBand;
// Edit fields start here; xxField right-aligns each caption to end 5 pixels before it.
constexpr int kFieldLeft = 91;
constexpr int kFieldWidth = 217;
constexpr int kFieldHeight = 21;
constexpr int kKeyNoteLeft = 225;
constexpr int kKeyNoteWidth = 325;

const COLORREF kMaroon = RGB(128, 0, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kPurple = RGB(128, 0, 128);
const COLORREF kNavy = RGB(0, 0, 128);
const COLORREF kRed = RGB(192, 0, 0);

enum FontIndex { fWindow, fStatus, fBold, fHeading, fSection, fNote, fCount };

// On Windows wchar_t is 16 bits, so each char16_t code unit copies to one wchar_t unchanged.
std::wstring Wide(const std::string& aText) {
  const std::u16string text = platform::Utf8ToUtf16(aText);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& aText) {
  return platform::Utf16ToUtf8(std::u16string(aText.begin(), aText.end()));
}

// Message boxes break lines at CR LF; the window's texts break them at CR or LF alone.
std::wstring MessageText(const std::string& aText) {
  // Each CR or LF becomes a CR LF pair, so "A\rB" becomes "A\r\nB".
  std::wstring text;
  for (wchar_t c : Wide(aText)) {
    if (c == L'\r' || c == L'\n') {
      text += L"\r\n";
    } else {
      text += c;
    }
  }
  return text;
}

HFONT NewArial(int aPixelHeight, bool aBold = false, bool aItalic = false) {
  // A negative height asks GDI for that character height in pixels rather than the cell height.
  return CreateFontW(-aPixelHeight, 0, 0, 0, aBold ? FW_BOLD : FW_NORMAL, aItalic, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Arial");
}

// The caption labels and kIdLabel9 fall to the default, the same blue that xxBuild passes for
// them.
COLORREF LabelColour(int aId) {
  switch (aId) {
    case kIdLabel1:
    case kIdLabel4:
    case kIdLabel3:
      return kMaroon;
    case kIdLabel2:
      return kPurple;
    case kIdLabel5:
      return kNavy;
    case kIdKeyNote:
      return kRed;
    default:
      return kBlue;
  }
}

void RegisterWindowClass() {
  // A function-local static runs this once per process, whatever the number of windows. The class
  // procedure is DefWindowProcW until each constructor swaps in xxWindowProc. A failed
  // registration is not reported; the constructor's CreateWindowExW then fails and the window
  // stays null.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    // The system colour of tooltip backgrounds.
    windowClass.hbrBackground = GetSysColorBrush(COLOR_INFOBK);
    windowClass.lpszClassName = kClassName;
    // Loads the common controls, which the tooltip window in xxPictureButton needs.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

WindowHooks DesktopHooks() {
  WindowHooks hooks;
  hooks.ShowMessage = [](MessageKind aKind, const std::string& aText) {
    // Owned by the thread's active window (the manager's), so that it is modal to it.
    MessageBoxW(GetActiveWindow(), MessageText(aText).c_str(), Wide(kApplicationTitle).c_str(),
                MB_OK | (aKind == MessageKind::mkError ? MB_ICONERROR : 0));
  };
  // The high bit of GetKeyState is set while the key is down.
  hooks.ControlHeld = [] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; };
  return hooks;
}

HBITMAP NewFloppyPicture(COLORREF aBackground) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP picture = CreateCompatibleBitmap(screen, 32, 32);
  // The screen DC only serves to make the memory DC and bitmap compatible, so it is released
  // before drawing.
  ReleaseDC(nullptr, screen);
  // Drawing lands in the bitmap while it is selected; it is selected out again before DeleteDC so
  // the caller gets a free bitmap.
  HGDIOBJ oldBitmap = SelectObject(dc, picture);
  const RECT all{0, 0, 32, 32};
  HBRUSH background = CreateSolidBrush(aBackground);
  FillRect(dc, &all, background);
  DeleteObject(background);

  const COLORREF body = RGB(30, 80, 200);
  const COLORREF edge = RGB(10, 40, 130);
  const auto fill = [dc](int aLeft, int aTop, int aWidth, int aHeight, COLORREF aColour) {
    const RECT area{aLeft, aTop, aLeft + aWidth, aTop + aHeight};
    HBRUSH brush = CreateSolidBrush(aColour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
  };
  // Disk body with its cut corner.
  HPEN edgePen = CreatePen(PS_SOLID, 1, edge);
  HBRUSH bodyBrush = CreateSolidBrush(body);
  HGDIOBJ oldPen = SelectObject(dc, edgePen);
  HGDIOBJ oldBrush = SelectObject(dc, bodyBrush);
  // The top-right corner is cut from (24,0) to (26,2); the edge pen draws the outline and the body
  // brush fills it.
  const POINT outline[] = {{6, 0}, {24, 0}, {26, 2}, {26, 21}, {6, 21}};
  Polygon(dc, outline, 5);
  // edgePen stays selected until linePen replaces it, and is deleted only after oldPen is
  // restored, because a selected pen must not be deleted.
  SelectObject(dc, oldBrush);
  DeleteObject(bodyBrush);
  // Metal shutter with its slot.
  fill(11, 1, 10, 7, RGB(200, 205, 215));
  fill(17, 2, 2, 5, edge);
  // Paper label.
  fill(9, 11, 15, 9, RGB(255, 255, 255));
  HPEN linePen = CreatePen(PS_SOLID, 1, RGB(150, 170, 220));
  SelectObject(dc, linePen);
  // Two ruled lines at y 14 and 17; LineTo leaves out its end point, so they cover x 11 to 21.
  for (int y : {14, 17}) {
    MoveToEx(dc, 11, y, nullptr);
    LineTo(dc, 22, y);
  }
  SelectObject(dc, oldPen);
  DeleteObject(linePen);
  DeleteObject(edgePen);
  // The word under the disk.
  HFONT font = NewArial(10, true);
  HGDIOBJ oldFont = SelectObject(dc, font);
  // Transparent mode keeps the text from painting over the background with its own box.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, edge);
  RECT word{0, 21, 32, 32};
  DrawTextW(dc, L"Save", -1, &word, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  DeleteObject(font);

  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  return picture;
}

TfrmWebLinksmgr::TfrmWebLinksmgr(ManagerServices aServices, WindowHooks aHooks, bool aQuitOnDestroy)
    : zHooks(std::move(aHooks)),
      zQuitOnDestroy(aQuitOnDestroy),
      zPresenter(*this, std::move(aServices)) {
  RegisterWindowClass();
  zFonts[fWindow] = NewArial(11);
  zFonts[fStatus] = NewArial(15);
  zFonts[fBold] = NewArial(11, true);
  zFonts[fHeading] = NewArial(16, true);
  zFonts[fSection] = NewArial(15, true);
  zFonts[fNote] = NewArial(11, false, true);
  zWhite = CreateSolidBrush(RGB(255, 255, 255));
  zYellow = CreateSolidBrush(RGB(255, 255, 0));
  // Drawn on the button-face colour, the colour around a push button's picture.
  zPicture = NewFloppyPicture(GetSysColor(COLOR_BTNFACE));

  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_CONTROLPARENT);
  HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Without a window, zHwnd stays null, no controls exist and the presenter is never started.
  if (hwnd == nullptr) return;
  // The pointer is stored before the procedure is swapped, so the first message xxWindowProc sees
  // already finds the object.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&xxWindowProc));
  zHwnd = hwnd;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(zFonts[fWindow]), FALSE);
  // Controls must exist before FormCreate fills them through the view, and the timer starts only
  // after that.
  xxBuild();
  zPresenter.FormCreate();
  SetTimerRunning(true);
}

TfrmWebLinksmgr::~TfrmWebLinksmgr() {
  // DestroyWindow runs WM_DESTROY and WM_NCDESTROY while the object is whole, killing the timer
  // and clearing zHwnd before the presenter's FormDestroy.
  if (HWND hwnd = zHwnd.load()) DestroyWindow(hwnd);
  zPresenter.FormDestroy();
  // Tasks of kPostedTask still in this thread's queue are freed unrun, since their window is gone.
  xxDropPosted();
  // Empty slots of zFonts stay null and are skipped.
  for (HFONT font : zFonts) {
    if (font != nullptr) DeleteObject(font);
  }
  DeleteObject(zWhite);
  DeleteObject(zYellow);
  DeleteObject(zPicture);
}

void TfrmWebLinksmgr::xxBuild() {
  // Created in tab order: the top band, the settings band, then the notice band.
  xxPictureButton(kIdB_Start, 1, 1, "Saves the settings and restart the Engine");
  xxLabel(kIdLabel1, "Label1", 61, 18, zFonts[fStatus], kMaroon);

  xxLabel(kIdLabel2, "Zantelo \"WebLinks API\" Configuration", 0, kSettingsTop, zFonts[fHeading],
          kPurple);
  xxLabel(kIdLabel5, "Engine Settings", 13, kSettingsTop + 26, zFonts[fSection], kNavy);
  xxField(kIdName, 50, "\"Library\"  ", kIdNameCaption);
  xxLabel(kIdLabel4, "This is the \"Library Name\" that is displayed in search results", 314,
          kSettingsTop + 44, zFonts[fNote], kMaroon, 166);
  xxField(kIdAPIkey, 90, "\"API Key\"  ", kIdAPIkeyCaption);
  xxLabel(kIdLabel3, "Provided from \"Zantelo\" after you subscribe to their API service", 314,
          kSettingsTop + 85, zFonts[fNote], kMaroon, 176);
  xxPictureButton(kIdTest, 179, kSettingsTop + 118, "Test the WebLink API connection");
  // The key note starts empty and hidden; SetKeyNote fills and shows it.
  ShowWindow(xxLabel(kIdKeyNote, "", kKeyNoteLeft, kSettingsTop + 118, zFonts[fWindow], kRed,
                     kKeyNoteWidth),
             SW_HIDE);

  xxLabel(kIdLabel9,
          "The \"Zantelo/WebLinks API Search Engine\" must be installed on the Orvanta server "
          "computer",
          0, kTopBand, zFonts[fBold], kBlue, kClientWidth);
  // Makes the heading and the notice as wide as the client area.
  xxLayout();
}

HWND TfrmWebLinksmgr::xxLabel(int aId, const char* aText, int aLeft, int aTop, HFONT aFont,
                              COLORREF aColour, int aWrapWidth) {
  (void)aColour;  // painted by WM_CTLCOLORSTATIC from the identifier
  // Created 1 x 1; xxFit then sizes it to its text.
  HWND label = CreateWindowExW(0, L"STATIC", Wide(aText).c_str(),
                               WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, aLeft, aTop, 1, 1,
                               zHwnd.load(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(aId)),
                               GetModuleHandleW(nullptr), nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(aFont), FALSE);
  xxFit(label, aWrapWidth);
  return label;
}

// Sizes a label to its text: one line, or word-wrapped within aWrapWidth.
void TfrmWebLinksmgr::xxFit(HWND aLabel, int aWrapWidth) {
  const int length = GetWindowTextLengthW(aLabel);
  // Room for the terminator that GetWindowTextW writes, trimmed off afterwards.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(aLabel, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  HDC dc = GetDC(aLabel);
  HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(aLabel, WM_GETFONT, 0, 0)));
  // With DT_CALCRECT a zero width and DT_SINGLELINE measure the line's width, while a set width
  // with DT_WORDBREAK keeps that width and measures the height. An empty text is measured as " "
  // so an empty label still gets one line's height.
  RECT area{0, 0, aWrapWidth > 0 ? aWrapWidth : 0, 0};
  DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &area,
            DT_CALCRECT | DT_NOPREFIX | (aWrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, oldFont);
  ReleaseDC(aLabel, dc);
  // A wrapping label always takes the full wrap width, whatever its text.
  const int width = aWrapWidth > 0 ? aWrapWidth : static_cast<int>(area.right - area.left);
  SetWindowPos(aLabel, nullptr, 0, 0, width, area.bottom - area.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND TfrmWebLinksmgr::xxField(int aId, int aTop, const char* aCaption, int aCaptionId) {
  // aTop is relative to the settings band, so the name field at 50 lies at y 140.
  const int top = kSettingsTop + aTop;
  HWND caption = xxLabel(aCaptionId, aCaption, 0, top, zFonts[fBold], kBlue);
  RECT size{};
  GetWindowRect(caption, &size);
  const int width = size.right - size.left;
  const int height = size.bottom - size.top;
  // On the field's left, 5 pixels from it, centred on its height.
  SetWindowPos(caption, nullptr, kFieldLeft - 5 - width, top + (kFieldHeight - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  HWND field = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
      kFieldLeft, top, kFieldWidth, kFieldHeight, zHwnd.load(),
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(aId)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(zFonts[fWindow]), FALSE);
  return field;
}

HWND TfrmWebLinksmgr::xxPictureButton(int aId, int aLeft, int aTop, const char* aHint) {
  HWND button = CreateWindowExW(
      0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_BITMAP, aLeft,
      aTop, 40, 40, zHwnd.load(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(aId)),
      GetModuleHandleW(nullptr), nullptr);
  SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(zPicture));
  // One tooltip window serves both buttons; the first button creates it.
  if (zHints == nullptr) {
    zHints = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             zHwnd.load(), nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(zHints, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(kHintPauseMs, 0));
    SendMessageW(zHints, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(kHintHidePauseMs, 0));
    SendMessageW(zHints, WM_SETFONT, reinterpret_cast<WPARAM>(zFonts[fWindow]), FALSE);
  }
  std::wstring hint = Wide(aHint);
  TOOLINFOW tool{};
  // The version-2 size is also accepted by older common-controls versions, which reject the full
  // structure size.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  // TTF_IDISHWND makes the whole button the tool, named by its handle in uId; TTF_SUBCLASS lets
  // the tooltip watch the button's mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = zHwnd.load();
  tool.uId = reinterpret_cast<UINT_PTR>(button);
  // The tooltip control copies the text on TTM_ADDTOOLW, so the local string may end with this
  // call.
  tool.lpszText = hint.data();
  SendMessageW(zHints, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  return button;
}

// The heading and the notice fill the window's width.
void TfrmWebLinksmgr::xxLayout() {
  HWND hwnd = zHwnd.load();
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left;
  HWND heading = GetDlgItem(hwnd, kIdLabel2);
  RECT size{};
  GetWindowRect(heading, &size);
  // Keeps the heading's height and position and stretches only its width.
  SetWindowPos(heading, nullptr, 0, 0, width, size.bottom - size.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The notice gets the full width and the 44-pixel band height, whatever its text.
  SetWindowPos(GetDlgItem(hwnd, kIdLabel9), nullptr, 0, 0, width, kNoticeBand,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmWebLinksmgr::Show(int aShowCommand) {
  HWND hwnd = zHwnd.load();
  ShowWindow(hwnd, aShowCommand);
  UpdateWindow(hwnd);
  // FormShow runs after the window is visible and painted.
  zPresenter.FormShow();
}

void TfrmWebLinksmgr::RunMessageLoop() {
  MSG message;
  // GetMessageW answers 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    HWND hwnd = zHwnd.load();
    // IsDialogMessageW handles Tab and arrow keys among the WS_TABSTOP controls; messages it
    // consumes are not dispatched again.
    if (hwnd != nullptr && IsDialogMessageW(hwnd, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK TfrmWebLinksmgr::xxWindowProc(HWND aHwnd, UINT aMsg, WPARAM aW, LPARAM aL) {
  auto* window = reinterpret_cast<TfrmWebLinksmgr*>(GetWindowLongPtrW(aHwnd, GWLP_USERDATA));
  // Before GWLP_USERDATA is set, or after WM_NCDESTROY clears it, messages get the default
  // handling.
  if (window == nullptr) return DefWindowProcW(aHwnd, aMsg, aW, aL);
  return window->xxHandle(aMsg, aW, aL);
}

LRESULT TfrmWebLinksmgr::xxHandle(UINT aMsg, WPARAM aW, LPARAM aL) {
  HWND hwnd = zHwnd.load();
  switch (aMsg) {
    case WM_COMMAND: {
      const int id = LOWORD(aW);
      const int code = HIWORD(aW);
      // zSettingText keeps the presenter from hearing changes that SetFieldText makes, so only the
      // user's edits reach it.
      if (code == EN_CHANGE && !zSettingText) {
        if (id == kIdName) zPresenter.eNameChange();
        if (id == kIdAPIkey) zPresenter.eAPIkeyChange();
      } else if (code == BN_CLICKED) {
        if (id == kIdB_Start) zPresenter.B_StartClick();
        if (id == kIdTest) zPresenter.bTestClick();
      }
      return 0;
    }
    case WM_TIMER:
      if (aW == kTimer1) zPresenter.Timer1Timer();
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(aW);
      SetTextColor(dc, LabelColour(GetDlgCtrlID(reinterpret_cast<HWND>(aL))));
      // Every label is painted on the tooltip background colour of the window class. The system
      // colour brush belongs to the system and is never deleted here.
      SetBkColor(dc, GetSysColor(COLOR_INFOBK));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(aW);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(aL));
      // Any edit other than the name uses the API key's flag; those are the only two edits.
      const bool yellow = id == kIdName ? zYellowName : zYellowAPIkey;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, yellow ? RGB(255, 255, 0) : RGB(255, 255, 255));
      // The returned brush belongs to the window and is deleted in the destructor.
      return reinterpret_cast<LRESULT>(yellow ? zYellow : zWhite);
    }
    case WM_SIZE:
      xxLayout();
      return 0;
    case WM_CLOSE:
      // The presenter hears of the close before the window is destroyed.
      zPresenter.FormClose();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kTimer1);
      if (zQuitOnDestroy) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // From here on, Handle() and Post see no window.
      zHwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return DefWindowProcW(hwnd, aMsg, aW, aL);
    case kPostedTask: {
      // Ownership passes to unique_ptr, so the task is freed even when running it throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(aL));
      (*task)();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, aMsg, aW, aL);
  }
}

// Tasks posted to a window that went away are deleted without running.
void TfrmWebLinksmgr::xxDropPosted() {
  MSG message;
  // The filter range is the one message, so other queued messages stay in place.
  while (PeekMessageW(&message, nullptr, kPostedTask, kPostedTask, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
}

HWND TfrmWebLinksmgr::xxControl(ManagerField aField) const {
  // Any field other than eName maps to the API key edit.
  return GetDlgItem(zHwnd.load(), aField == ManagerField::eName ? kIdName : kIdAPIkey);
}

void TfrmWebLinksmgr::SetCaption(const std::string& aText) {
  SetWindowTextW(zHwnd.load(), Wide(aText).c_str());
}

void TfrmWebLinksmgr::SetStatus(const std::string& aText) {
  HWND label = GetDlgItem(zHwnd.load(), kIdLabel1);
  SetWindowTextW(label, Wide(aText).c_str());
  // The label is refitted to each status, and the whole window repaints so the area left by a
  // longer old text is cleared.
  xxFit(label);
  InvalidateRect(zHwnd.load(), nullptr, TRUE);
}

std::string TfrmWebLinksmgr::FieldText(ManagerField aField) {
  HWND field = xxControl(aField);
  const int length = GetWindowTextLengthW(field);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(field, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void TfrmWebLinksmgr::SetFieldText(ManagerField aField, const std::string& aText) {
  HWND field = xxControl(aField);
  // EN_CHANGE arrives synchronously inside SetWindowTextW, so the flag is up exactly while it
  // runs.
  zSettingText = true;
  SetWindowTextW(field, Wide(aText).c_str());
  zSettingText = false;
  // Show a long text from its start, as it was stored.
  SendMessageW(field, EM_SETSEL, 0, 0);
}

void TfrmWebLinksmgr::MarkField(ManagerField aField, bool aEmpty) {
  (aField == ManagerField::eName ? zYellowName : zYellowAPIkey) = aEmpty;
  InvalidateRect(xxControl(aField), nullptr, TRUE);
}

void TfrmWebLinksmgr::SetTimerRunning(bool aRunning) {
  HWND hwnd = zHwnd.load();
  if (aRunning) {
    // SetTimer with an id already in use replaces that timer, so a second start does not add a
    // second tick.
    SetTimer(hwnd, kTimer1, kStatusIntervalMs, nullptr);
  } else {
    KillTimer(hwnd, kTimer1);
  }
}

void TfrmWebLinksmgr::SetButtonsEnabled(bool aEnabled) {
  HWND hwnd = zHwnd.load();
  EnableWindow(GetDlgItem(hwnd, kIdB_Start), aEnabled);
  EnableWindow(GetDlgItem(hwnd, kIdTest), aEnabled);
}

void TfrmWebLinksmgr::ShowMessage(MessageKind aKind, const std::string& aText) {
  if (zHooks.ShowMessage) zHooks.ShowMessage(aKind, aText);
}

void TfrmWebLinksmgr::SetKeyNote(const std::string& aText) {
  HWND note = GetDlgItem(zHwnd.load(), kIdKeyNote);
  SetWindowTextW(note, Wide(aText).c_str());
  // Refitted before it is shown, so the height matches the new text.
  xxFit(note, kKeyNoteWidth);
  ShowWindow(note, aText.empty() ? SW_HIDE : SW_SHOW);
}

// False when no ControlHeld hook is set.
bool TfrmWebLinksmgr::ControlHeld() { return zHooks.ControlHeld && zHooks.ControlHeld(); }

void TfrmWebLinksmgr::Post(std::function<void()> aTask) {
  auto task = std::make_unique<std::function<void()>>(std::move(aTask));
  HWND hwnd = zHwnd.load();
  // The message owns the task only once PostMessageW succeeds. With no window or a failed post,
  // the unique_ptr frees it unrun.
  if (hwnd != nullptr && PostMessageW(hwnd, kPostedTask, 0, reinterpret_cast<LPARAM>(task.get()))) {
    task.release();
  }
}

}  // namespace ov8
