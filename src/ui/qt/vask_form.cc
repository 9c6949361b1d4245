/*
 * Builds the patcher's window and routes its Qt events. The constructor creates the controls,
 * loads the background, then sizes and centres the window. The first show sets up the taskbar
 * progress and starts the worker; mouse events feed fDragFade, which decides on moving and fading.
 * A permitted close drops the control registry, after which Navigate finds nothing.
 */
#include "ui/qt/vask_form.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "ui/qt/notice_box.h"
#include "ui/qt/pictures.h"
#include "ui/qt/qt_text.h"
#include "ui/window_shape.h"

namespace vask {

namespace {

// `buttons()` is the whole set held down, so left together with right fails, as does left with
// Shift.
bool LeftAlone(const QMouseEvent& event) {
  return event.buttons() == Qt::LeftButton && event.modifiers() == Qt::NoModifier;
}

}  // namespace

// Paints the pixels to keep into an alpha image and turns that into a region. A bitmap starts
// fully transparent and gains only its strips; any other picture starts fully opaque. The colour
// key is then removed from either. An empty result means no mask is wanted, which LoadBackground
// relies on.
QRegion WindowRegion(const QImage& Picture, bool Bitmap) {
  if (Picture.isNull()) return {};
  // RGB32 ignores alpha, so the colours are compared by red, green and blue alone; `colour` masks
  // off the unused top byte.
  const QImage pixels = Picture.convertToFormat(QImage::Format_RGB32);
  const int width = pixels.width();
  const int height = pixels.height();
  auto colour = [&pixels](int x, int y) -> uint32_t {
    return reinterpret_cast<const QRgb*>(pixels.constScanLine(y))[x] & 0xFFFFFFu;
  };
  // Opaque pixels get alpha 255 in a picture that becomes the mask.
  QImage keep(width, height, QImage::Format_ARGB32);
  keep.fill(Qt::transparent);
  bool cut = false;
  if (Bitmap) {
    for (const TWindowStrip& strip : BitmapWindowStrips(width, height, colour)) {
      // A strip is one pixel wide and excludes its Bottom: X 5, Top 2, Bottom 4 keeps (5, 2) and
      // (5, 3).
      for (int y = strip.Top; y < strip.Bottom; ++y) {
        reinterpret_cast<QRgb*>(keep.scanLine(y))[strip.X] = qRgba(0, 0, 0, 255);
      }
    }
    cut = true;
  } else {
    keep.fill(qRgba(0, 0, 0, 255));
  }
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(keep.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Only a pixel still kept counts as a cut, so a picture without the key colour leaves `cut`
      // as it was.
      if (colour(x, y) == kWindowColourKey && row[x] != 0) {
        row[x] = 0;
        cut = true;
      }
    }
  }
  if (!cut) return {};
  return QRegion(QBitmap::fromImage(keep.createAlphaMask()));
}

// The members depend on their declaration order: fTimer is built on fTimerService, and fDragFade
// on fTimer. The tick handler names fTimer before it exists, which works because ticks arrive only
// later, from the event loop.
TVaskForm::TVaskForm(const TWindowContext& Context, TConfStream& Archive,
                     std::unique_ptr<TTaskbarSink> TaskbarSink)
    : QWidget(nullptr),
      fContext(Context),
      fArchive(Archive),
      fBackground(new QLabel(this)),  // owned by the window
      fTimerService([this](uintptr_t id) { fTimer.Tick(id); }),
      fTimer(fTimerService),
      fDragFade(fTimer, Context.Options.Window.DragHandling(), Context.Options.Window.FadeOnDrag(),
                [this](int alpha) { setWindowOpacity(alpha / 255.0); }),
      fTaskbarSink(std::move(TaskbarSink)) {
  const TEmbedOptions& options = Context.Options;
  fBackground->move(0, 0);
  fBackground->setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);

  SetCurrentDir(Context.ClientFolder);
  // LoadBackground uses Ext both to choose the decoder and to tell a bitmap, so it must be set
  // before that call.
  Ext = PictureExtension(options.Window.Background());
  setWindowTitle(ConfigText(options.Misc.Title()));

  // The background label was created first, so controls made here as children of the window lie
  // above it. They must exist before the fallback size is measured below.
  fGUIManager = std::make_unique<TGUIManager>(Context.ConfigParser, *this, Archive, options,
                                              Context.GUIEvents);
  Context.Script.ScriptMainForm().Publish(*this);

  const TBorderStyle style = BorderStyleOf(options.Window.Style());
  Qt::WindowFlags flags = Qt::Window;
  if (style == TBorderStyle::kNone) {
    flags |= Qt::FramelessWindowHint;
  } else if (style == TBorderStyle::kSingle) {
    flags |= Qt::MSWindowsFixedSizeDialogHint;
  }
  setWindowFlags(flags);

  LoadBackground();
  QSize size = fBackground->size();
  // Only for bytes that were read but gave no picture. When the read itself failed the size stays
  // 0 by 0, and the owner learns of it from BackgroundFailed.
  if (fBackgroundUndecodable) {
    // Without a picture the window is as large as its controls need, on a
    // plain surface, so that the player can still patch and start.
    std::vector<TWindowRect> controls;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // The background label is a direct child too, but it is no control and must not count
      // towards the size.
      if (child == fBackground) continue;
      const QRect area = child->geometry();
      controls.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    const TWindowSize need = ControlsWindowSize(controls);
    size = QSize(need.Width, need.Height);
    // Undoes the attribute set at the start, as no picture will cover the surface and Qt has to
    // fill it.
    setAttribute(Qt::WA_NoSystemBackground, false);
    setAutoFillBackground(true);
  }
  if (style == TBorderStyle::kSizeable) {
    resize(size);
  } else {
    setFixedSize(size);
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const TWindowPoint at = CentredWindowPosition({area.x(), area.y(), area.width(), area.height()},
                                                  {size.width(), size.height()});
    move(at.X, at.Y);
  }
}

// Pairs with Publish in the constructor: scripts must lose the window before it is gone.
TVaskForm::~TVaskForm() { fContext.Script.ScriptMainForm().Withdraw(); }

void TVaskForm::LoadBackground() {
  std::optional<std::string> file = ReadSkinFile(fArchive, fContext.Options.Window.Background());
  if (!file) {
    fBackgroundFailed = true;
    fBackground->resize(0, 0);
    return;
  }
  const QImage picture = DecodePicture(*file, Ext, {".jpg", ".png", ".bmp"});
  if (picture.isNull()) {
    fBackgroundUndecodable = true;
    fBackground->resize(0, 0);
    return;
  }
  fBackground->setPixmap(QPixmap::fromImage(picture));
  fBackground->resize(picture.size());
  const QRegion region = WindowRegion(picture, Ext == ".bmp");
  if (!region.isEmpty()) setMask(region);
}

std::string TVaskForm::Title() const { return windowTitle().toStdString(); }

void TVaskForm::SetTitle(const std::string& title) { setWindowTitle(Utf8Text(title)); }

bool TVaskForm::Navigate(const std::string& Control, const std::string& URL) {
  if (!fGUIManager) return false;
  // The cast gives null both for an unknown section and for a control of another kind.
  auto* box = dynamic_cast<TVaskNoticeBox*>(fGUIManager->Find(Control));
  if (box == nullptr) return false;
  box->Navigate(AnsiToUtf8(URL));
  return true;
}

void TVaskForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends this event at later shows too, for instance after hiding; the worker must start once
  // only.
  if (fShown) return;
  fShown = true;
  // Comes before the worker starts, so that its first progress events already find the taskbar
  // handlers registered.
  CreateTaskbarProgress();
  if (fContext.Worker != nullptr) fContext.Worker->Start();
}

void TVaskForm::CreateTaskbarProgress() {
  fVirtualProgress = std::make_unique<TVaskVirtualProgressbar>(fTaskbarSink.get());
  RegisterTaskbarEvents(
      fContext.EventManager, [this] { return fVirtualProgress.get(); },
      fContext.Options.Misc.HideProgressBarWhenFinish());
}

void TVaskForm::closeEvent(QCloseEvent* event) {
  if (fContext.GUIEvents != nullptr && !fContext.GUIEvents->CanClose()) {
    event->ignore();
    return;
  }
  // InterfaceManager returns null from here on, and Navigate returns false.
  fGUIManager.reset();
  event->accept();
}

void TVaskForm::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // `button()` is the one that caused this press, `buttons()` all that are held: pressing left
  // while right is down does not start a drag.
  const bool left_alone = event->button() == Qt::LeftButton && LeftAlone(*event);
  fDragFade.Press(left_alone, at.x(), at.y());
  // Wayland lets no client place its own window: the compositor moves it
  // for us instead, for as long as the button is held. It keeps the release
  // to itself, so the fade must not wait for one.
  if (left_alone && fContext.Options.Window.DragHandling() &&
      QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle() &&
      windowHandle()->startSystemMove()) {
    fDragFade.Release();
  }
}

void TVaskForm::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click neither drags nor fades, but keeps the origin.
  const QPoint at = event->position().toPoint();
  fDragFade.Press(false, at.x(), at.y());
}

void TVaskForm::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Move gets the current position and can change both values; they are applied only when it
  // returns true.
  int left = x();
  int top = y();
  if (fDragFade.Move(LeftAlone(*event), at.x(), at.y(), left, top)) move(left, top);
}

void TVaskForm::mouseReleaseEvent(QMouseEvent*) { fDragFade.Release(); }

}  // namespace vask
