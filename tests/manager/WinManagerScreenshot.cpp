// Shows the manager's Win32 window on the fakes and saves a picture of it, frame included, as
// the screen shows it: manager_win_screenshot OUTPUT.bmp (under wine, in a virtual desktop
// on a virtual X server: scripts/manager-screenshot-windows.sh).
#include <windows.h>

#include <cstdio>
#include <vector>

#include "manager/win/WinManagerWindow.h"
#include "platform/ServiceManager.h"
#include "tests/manager/ManagerTestBed.h"

namespace {

// Runs the thread's messages for aMs milliseconds.
void Pump(DWORD aMs) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < aMs) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

// The screen's pixels inside aArea as a 24-bit BMP file.
bool SaveScreenArea(const RECT& aArea, const char* aFileName) {
  const int width = aArea.right - aArea.left;
  const int height = aArea.bottom - aArea.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, aArea.left, aArea.top, SRCCOPY);
  SelectObject(memory, old);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const int rowBytes = (width * 3 + 3) & ~3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(rowBytes) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(header);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::FILE* out = std::fopen(aFileName, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                       std::fwrite(&header, sizeof(header), 1, out) == 1 &&
                       std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manager_win_screenshot OUTPUT.bmp\n");
    return 2;
  }
  ov8::testing::ManagerTestBed bed;
  bed.InstallService(ov8::platform::kServiceRunning);
  ov8::WindowHooks hooks;
  hooks.ShowMessage = [](ov8::MessageKind, const std::string&) {};
  hooks.ControlHeld = [] { return false; };
  ov8::TfrmWebLinksmgr window(bed.Services(), hooks);
  if (window.Handle() == nullptr) {
    std::fprintf(stderr, "manager_win_screenshot: no window (no display?)\n");
    return 1;
  }
  SetWindowPos(window.Handle(), nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  window.Show();
  window.Timer1Timer();
  // Give the desktop time to paint the window before reading the screen.
  Pump(1000);
  RECT frame{};
  GetWindowRect(window.Handle(), &frame);
  return SaveScreenArea(frame, argv[1]) ? 0 : 1;
}
