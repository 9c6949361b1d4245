// The Windows window as a player meets it: real windows, painted, driven by
// pointer messages, under Wine on a virtual display in CI. What is the same
// on every toolkit (hooks, fills, fades, shapes) is tested apart from it.
#include <gtest/gtest.h>

#include "events/event_dispatch.h"
#include "ui/drag_fade.h"
#include "ui/win32/notice_box.h"
#include "ui/win32/win_fixture.h"

namespace vask {
namespace {

using test::PictureBytes;
using test::WinFixture;

class WindowTest : public WinFixture {};

// The result starts at 0, so a window with no layered attributes reads as 0, which matches neither
// the faded 145 nor the full 255.
BYTE Alpha(HWND Window) {
  BYTE alpha = 0;
  DWORD flags = 0;
  COLORREF key = 0;
  GetLayeredWindowAttributes(Window, &key, &alpha, &flags);
  return alpha;
}

TEST_F(WindowTest, HoldingTheLeftButtonFadesTheWindowAndReleasingItBringsItBack) {
  win32::TVaskForm& form = Build("", 200, 100, "", "DragHandling=true FadeOnDrag=true");
  ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  // An assertion, not an expectation: the alpha checks below mean nothing if the window is not
  // layered.
  ASSERT_TRUE(GetLayeredWindowAttributes(form.Handle(), &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(0x3C, 0x3C, 0x3C));
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
  EXPECT_EQ(alpha, 255);

  Mouse(WM_LBUTTONDOWN, {50, 50}, MK_LBUTTON);
  // WaitUntil serves the message queue between checks, so the window can go on handling messages
  // while the test waits. The alpha has to reach exactly 145 within the default ten seconds.
  EXPECT_TRUE(WaitUntil([&] { return Alpha(form.Handle()) == 145; }));
  // It rests there while the button is held.
  WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(Alpha(form.Handle()), 145);
  Mouse(WM_LBUTTONUP, {50, 50});
  EXPECT_TRUE(WaitUntil([&] { return Alpha(form.Handle()) == 255; }));
  // Full alpha alone could be a moment within a fade, so the fade must also report that it has
  // ended.
  EXPECT_FALSE(form.DragFade().Fading());
}

TEST_F(WindowTest, APressWithAModifierOrAnotherButtonNeitherFadesNorDrags) {
  win32::TVaskForm& form = Build("", 200, 100, "", "DragHandling=true FadeOnDrag=true");
  ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
  RECT before{};
  GetWindowRect(form.Handle(), &before);
  // The first round holds the left button with Ctrl, the second the right button alone. Only the
  // second equals MK_RBUTTON, which picks the right-button messages below.
  for (const WPARAM keys : {WPARAM{MK_LBUTTON | MK_CONTROL}, WPARAM{MK_RBUTTON}}) {
    Mouse(keys == MK_RBUTTON ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, {50, 50}, keys);
    Mouse(WM_MOUSEMOVE, {90, 70}, keys);
    // The condition never holds, so this serves the queue for the full 50 ms and gives a wrongly
    // started fade time to lower the alpha.
    WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(Alpha(form.Handle()), 255);
    // Each round ends with a release, so the second does not begin with a button still held.
    Mouse(keys == MK_RBUTTON ? WM_RBUTTONUP : WM_LBUTTONUP, {90, 70});
  }
  RECT after{};
  GetWindowRect(form.Handle(), &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
}

TEST_F(WindowTest, DraggingTheBackgroundMovesTheWindow) {
  win32::TVaskForm& form = Build("", 200, 100, "", "DragHandling=true");
  ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
  RECT before{};
  GetWindowRect(form.Handle(), &before);
  Mouse(WM_LBUTTONDOWN, {50, 50}, MK_LBUTTON);
  // From (50, 50) to (70, 40) the pointer goes 20 right and 10 up, and the window must move by the
  // same amount. The release at the same point must add nothing.
  Mouse(WM_MOUSEMOVE, {70, 40}, MK_LBUTTON);
  Mouse(WM_LBUTTONUP, {70, 40});
  RECT after{};
  GetWindowRect(form.Handle(), &after);
  EXPECT_EQ(after.left, before.left + 20);
  EXPECT_EQ(after.top, before.top - 10);
}

TEST_F(WindowTest, TheHoverAndDownPicturesFollowThePointer) {
  // Each picture is one solid colour, so a single pixel tells which one is shown.
  AddFile("n.png", PictureBytes(40, 20, 0xFF0000FF, "png"));
  AddFile("h.png", PictureBytes(40, 20, 0xFF00FF00, "png"));
  AddFile("d.png", PictureBytes(40, 20, 0xFFFF0000, "png"));
  Build(
      "[Button:Go]\nDefault='n.png' OnHover='h.png' OnDown='d.png' Left=10 Top=10 Mode=3 "
      "Action='went'\n");
  // The section says "Go", but the lookup uses the name in capitals.
  win32::TVaskButton* button = Button("GO");
  ASSERT_NE(button, nullptr);
  // Reads the button afresh on each call. No picture gives 0, which equals none of the three
  // colours.
  const auto shown = [&] {
    return button->Shown() != nullptr ? win32::PixelColour(*button->Shown(), 5, 5) : 0u;
  };
  EXPECT_EQ(shown(), 0x0000FFu);
  // The button covers x 10 to 49 and y 10 to 29, so (20, 15) is on it and (150, 80) further down
  // is not.
  Mouse(WM_MOUSEMOVE, {20, 15});
  EXPECT_EQ(shown(), 0x00FF00u);
  Mouse(WM_LBUTTONDOWN, {20, 15}, MK_LBUTTON);
  EXPECT_EQ(shown(), 0xFF0000u);
  Mouse(WM_LBUTTONUP, {20, 15});
  // The release shows the normal picture although the pointer is still over the button; the hover
  // picture needs another move.
  EXPECT_EQ(shown(), 0x0000FFu);
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"message went"}));
  // The pointer leaving the button brings the normal picture back.
  Mouse(WM_MOUSEMOVE, {20, 15});
  Mouse(WM_MOUSEMOVE, {150, 80});
  EXPECT_EQ(shown(), 0x0000FFu);
}

TEST_F(WindowTest, ADisabledStartShowsItsGreyPictureAndIgnoresClicks) {
  AddFile("s.png", PictureBytes(40, 20, 0xFFFF0000, "png"));
  Build("[Button:Start]\nDefault='s.png' Left=10 Top=10 Hook='start'\n");
  win32::TVaskButton* start = Button("START");
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->Visible());
  // The event makes the hidden button visible but leaves it disabled, the state this test needs.
  // Drain must follow, because a posted event is handled only when the queue is served.
  Post("failed");
  Drain();
  ASSERT_TRUE(start->Visible());
  ASSERT_FALSE(start->Enabled());
  // Grey (76 for pure red), half transparent (128).
  Gdiplus::Color colour;
  ASSERT_EQ(start->Shown()->GetPixel(5, 5, &colour), Gdiplus::Ok);
  EXPECT_EQ(colour.GetRed(), 76);
  EXPECT_EQ(colour.GetGreen(), 76);
  EXPECT_EQ(colour.GetAlpha(), 128);
  // The point lies on the visible button, so only its disabled state can keep the action from
  // running.
  Mouse(WM_LBUTTONDOWN, {20, 15}, MK_LBUTTON);
  Mouse(WM_LBUTTONUP, {20, 15});
  EXPECT_TRUE(actions_.log.empty());
}

TEST_F(WindowTest, TheTaskbarShowsTheProgressOnceTheShellAnnouncesTheButton) {
  win32::TVaskForm& form = Build("", 200, 100, "", "");
  // The message number is registered by name, so the test gets the same one as the window.
  // SendMessageW returns after the window has handled it, before any progress is posted.
  SendMessageW(form.Handle(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  Post("progress", ueMax, CountPayload(200));
  Post("progress", uePart, CountPayload(50));
  Post("progress", uePart, CountPayload(50));
  Post("complete");
  Drain();
  // A part is a position, not an increment: two of 50 give 50/200, not 100/200, and the repeated
  // value causes no second call.
  EXPECT_EQ(taskbar_, (std::vector<std::string>{"state indeterminate", "state normal",
                                                "value 0/200", "value 50/200"}));
}

TEST_F(WindowTest, ABitmapBackgroundCutsTheWindowToItsOpaqueArea) {
  // The corner's colour fills a 10-pixel margin around the opaque middle.
  AddFile("bg.bmp", PictureBytes(60, 40, 0xFFFF00FF, "bmp", {10, 10, 50, 30}, 0xFF2040C0));
  win32::TVaskForm& form = BuildConfig(
      "[Config:Main]\nStatusFile='vask.dat'\n[Config:Window]\nStyle='none' "
      "Background='bg.bmp'\n");
  // GetWindowRgn copies into a region that must already exist, and this copy is the test's own to
  // delete.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(form.Handle(), region), ERROR);
  EXPECT_FALSE(PtInRegion(region, 5, 5));
  // The right and bottom edges are exclusive: (10, 10) and (49, 29) are the first and last pixels
  // inside, while x = 50 is already outside.
  EXPECT_TRUE(PtInRegion(region, 10, 10));
  EXPECT_TRUE(PtInRegion(region, 49, 29));
  EXPECT_FALSE(PtInRegion(region, 50, 20));
  EXPECT_FALSE(PtInRegion(region, 30, 35));
  DeleteObject(region);
}

TEST_F(WindowTest, APictureBackgroundOfOneColourSetsNoRegion) {
  win32::TVaskForm& form = Build("", 60, 40);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // ERROR means that the window has no region at all. An empty region would give NULLREGION
  // instead, and would hide the whole window.
  EXPECT_EQ(GetWindowRgn(form.Handle(), region), ERROR);
  DeleteObject(region);
}

TEST_F(WindowTest, ClosingIsRefusedWhileTheInterfaceIsLocked) {
  AddFile("c.png", PictureBytes(40, 20, 0xFF808080, "png"));
  win32::TVaskForm& form = Build("[Button:Cancel]\nDefault='c.png' Left=10 Top=10 Hook='cancel'\n");
  ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
  Post("LockUI");
  Drain();
  // The close is handled before SendMessageW returns, so the checks can follow at once.
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_NE(form.InterfaceManager()->Find("CANCEL"), nullptr);
  Post("UnlockUI");
  Drain();
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  // The registry is let go of; the controls stay until the window goes.
  EXPECT_EQ(form.InterfaceManager()->Find("CANCEL"), nullptr);
  // The loop's end was asked for: take it off the queue.
  MSG message;
  // A WM_QUIT left in this thread's queue could end the message loop of a later test in the same
  // process.
  EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// EnumWindows lists the top-level windows of every process, so others are filtered out by process
// id. Count carries the address of an int, and returning TRUE keeps the enumeration going.
BOOL CALLBACK CountOwnVisibleWindows(HWND Window, LPARAM Count) {
  DWORD process = 0;
  GetWindowThreadProcessId(Window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(Window)) {
    ++*reinterpret_cast<int*>(Count);
  }
  return TRUE;
}

// Wine here has no engine behind the browser control (and a Windows
// player's may fail to load a page): the box stays hidden, no dialog
// appears, and the rest of the window works.
TEST_F(WindowTest, ANoticeBoxWhosePageCannotLoadStaysHiddenAndTheWindowGoesOn) {
  AddFile("n.png", PictureBytes(40, 20, 0xFF0000FF, "png"));
  win32::TVaskForm& form = Build(
      "[NoticeBox:News]\nURL='http://127.0.0.1:1/news.html' Left=10 Top=40 Width=100 "
      "Height=50\n[Button:Go]\nDefault='n.png' Left=10 Top=10 Mode=3 Action='went' "
      "ChangeNews='http://127.0.0.1:1/other.html'\n");
  ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
  // Serves the queue for the full time, so that a failed load has the chance to show the box or
  // open a dialog.
  WaitUntil([] { return false; }, std::chrono::milliseconds(1500));
  auto* box = Control<win32::TVaskNoticeBox>("NEWS");
  // Both outcomes are accepted; the property records in the test report which one this run had.
  RecordProperty("NoticeBoxControl", box != nullptr ? "created" : "not created");
  if (box != nullptr) {
    EXPECT_FALSE(IsWindowVisible(box->Container()));
  }
  int visible = 0;
  EnumWindows(&CountOwnVisibleWindows, reinterpret_cast<LPARAM>(&visible));
  // The one visible window is the form itself.
  EXPECT_EQ(visible, 1) << "a dialog opened beside the window";

  Mouse(WM_LBUTTONDOWN, {20, 15}, MK_LBUTTON);
  Mouse(WM_LBUTTONUP, {20, 15});
  // One click does both things in a fixed order: first the page change for the box, then the
  // button's own action.
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"navigate NEWS http://127.0.0.1:1/other.html",
                                                    "message went"}));
  // The page change must not reveal the box either, so it gets time to fail before the last check.
  WaitUntil([] { return false; }, std::chrono::milliseconds(500));
  if (box != nullptr) {
    EXPECT_FALSE(IsWindowVisible(box->Container()));
  }
}

}  // namespace
}  // namespace vask
