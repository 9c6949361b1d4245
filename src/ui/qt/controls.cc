/*
 * Implements the button, label and progress bar on top of Qt widgets. A button keeps one decoded
 * picture per slot; mouse and enable events update fLook, and Refresh then asks it which slot to
 * show, so a state change must be followed by Refresh. A progress bar owns either one standard
 * widget or two picture labels, and its setters reach only those that exist. In picture mode the
 * counts go through fFill, and Refill turns them into the width of the front label.
 */
#include "ui/qt/controls.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>
#include <climits>

#include "ui/qt/pictures.h"
#include "ui/qt/qt_text.h"

namespace vask {

int ClampedProgressValue(uint32_t Value) {
  // Compared as unsigned before the cast: 3000000000 gives 2147483647 instead of a negative int.
  return Value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(Value);
}

// ---------------------------------------------------------------- buttons

TVaskButton::TVaskButton(QWidget* Parent, TConfStream& Archive)
    : QLabel(Parent), fArchive(Archive) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resize(0, 0);
}

// True means the file was read, not that it decoded: a picture that fails to decode leaves a null
// image in the slot and marks it absent in fLook. `Bytes` is filled last because the move empties
// the buffer the decoder reads.
bool TVaskButton::Load(const std::string& Name, TButtonLook::TSlot Which, QImage& Slot,
                       std::string* Bytes) {
  if (Name.empty()) return false;
  std::optional<std::string> file = ReadSkinFile(fArchive, Name);
  if (!file) return false;
  Slot = DecodePicture(*file, PictureExtension(Name), {".jpg", ".png"});
  fLook.SetPresent(Which, !Slot.isNull());
  if (Bytes != nullptr) *Bytes = std::move(*file);
  return true;
}

// The disabled picture is rebuilt from each new normal one. A PNG also needs its raw bytes, as the
// decoded image lacks the facts read from the file; a .jpg is reused unchanged, and with another
// extension the slot stays empty. Both slots must be marked in fLook before NormalChanged and
// Refresh, which choose from them.
void TVaskButton::SetResourceNormal(const std::string& Name) {
  std::string bytes;
  if (!Load(Name, TButtonLook::TSlot::kNormal, fResObjNormal, &bytes)) return;
  fResourceNormal = Name;
  const std::string extension = PictureExtension(Name);
  if (extension == ".png") {
    fResObjDisable = DisabledPngPicture(fResObjNormal, bytes);
  } else if (extension == ".jpg") {
    fResObjDisable = fResObjNormal;
  } else {
    fResObjDisable = QImage();
  }
  fLook.SetPresent(TButtonLook::TSlot::kDisabled, !fResObjDisable.isNull());
  fLook.NormalChanged();
  Refresh();
}

void TVaskButton::SetResourceHover(const std::string& Name) {
  // Not shown at once: the picture appears when a later Refresh finds this slot chosen.
  if (Load(Name, TButtonLook::TSlot::kHover, fResObjHover, nullptr)) fResourceHover = Name;
}

void TVaskButton::SetResourceDown(const std::string& Name) {
  if (Load(Name, TButtonLook::TSlot::kDown, fResObjDown, nullptr)) fResourceDown = Name;
}

void TVaskButton::Refresh() {
  switch (fLook.Shown()) {
    case TButtonLook::TSlot::kNormal: Show(fResObjNormal); break;
    case TButtonLook::TSlot::kHover: Show(fResObjHover); break;
    case TButtonLook::TSlot::kDown: Show(fResObjDown); break;
    case TButtonLook::TSlot::kDisabled: Show(fResObjDisable); break;
  }
}

void TVaskButton::Show(const QImage& Picture) {
  fShown = Picture;
  // An empty slot clears the label but keeps its size, so the button still takes the mouse over
  // the same area.
  if (Picture.isNull()) {
    clear();
    return;
  }
  setPixmap(QPixmap::fromImage(Picture));
  resize(Picture.size());
}

void TVaskButton::SetEnabled(bool Enabled) {
  setEnabled(Enabled);
  // changeEvent shows the picture; an unchanged state shows it again.
  fLook.SetEnabled(Enabled);
  Refresh();
}

void TVaskButton::changeEvent(QEvent* event) {
  // Qt also sends this when the parent is enabled or disabled, so the look follows isEnabled(),
  // the effective state, and not only calls to SetEnabled.
  if (event->type() == QEvent::EnabledChange) {
    fLook.SetEnabled(isEnabled());
    Refresh();
  }
  QLabel::changeEvent(event);
}

void TVaskButton::enterEvent(QEnterEvent* event) {
  fLook.Enter();
  Refresh();
  event->accept();
}

void TVaskButton::leaveEvent(QEvent* event) {
  fLook.Leave();
  Refresh();
  event->accept();
}

void TVaskButton::mousePressEvent(QMouseEvent* event) {
  // Accepted, so that a button never drags the window.
  event->accept();
  fLook.Press();
  Refresh();
}

void TVaskButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// Qt delivers the second press of a double click as this event; without the forwarding, the
// release after it would reach fLook with no press before it.
void TVaskButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TVaskButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Qt keeps sending the mouse to the pressed widget even when the pointer has left it, hence the
  // test against rect(). fLook is told of every release, also of other buttons, but those pass
  // false.
  const bool click = fLook.Release(event->button() == Qt::LeftButton &&
                                   rect().contains(event->position().toPoint()));
  Refresh();
  if (!click) return;
  // The action may close the window; nothing of this button is used after it.
  if (CallbackClick) {
    // Called through a local copy, because the action may destroy the button or set another
    // handler, and either would destroy the function while it runs.
    const std::function<void()> action = CallbackClick;
    action();
  }
}

// ----------------------------------------------------------------- labels

TVaskLabel::TVaskLabel(QWidget* Parent) : QLabel(Parent) {
  // Status texts come from the server: never read as markup.
  setTextFormat(Qt::PlainText);
  // A label ignores presses: they reach the window, which drags.
  setAttribute(Qt::WA_TranslucentBackground);
}

void TVaskLabel::SetText(const std::string& Text) {
  setText(Utf8Text(Text));
  if (fAutoResize) adjustSize();
}

// ---------------------------------------------------------- progress bars

TVaskProgressbar::TVaskProgressbar(QWidget* Window, TConfStream& Archive, bool AUseImage)
    : QObject(Window), fArchive(Archive), fUseImage(AUseImage) {
  if (fUseImage) {
    // Back first, so that the front lies above it.
    ImageProgressBack = new QLabel(Window);
    ImageProgressFront = new QLabel(Window);
    for (QLabel* picture : {ImageProgressBack, ImageProgressFront}) {
      picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      picture->resize(0, 0);
    }
  } else {
    ClassicProgressBar = new QProgressBar(Window);
    ClassicProgressBar->setTextVisible(false);
    ClassicProgressBar->setRange(0, 100);
    ClassicProgressBar->setValue(0);
  }
}

void TVaskProgressbar::SetWidth(int Value) {
  // In picture mode this is only a stored number, which LoadPicture replaces with the picture's
  // own width.
  fWidth = Value;
  if (ClassicProgressBar) ClassicProgressBar->resize(fWidth, ClassicProgressBar->height());
}

void TVaskProgressbar::SetHeight(int Value) {
  fHeight = Value;
  if (ClassicProgressBar) ClassicProgressBar->resize(ClassicProgressBar->width(), fHeight);
}

void TVaskProgressbar::SetLeft(int Value) {
  fLeft = Value;
  Place();
}

void TVaskProgressbar::SetTop(int Value) {
  fTop = Value;
  Place();
}

void TVaskProgressbar::Place() {
  if (ClassicProgressBar) ClassicProgressBar->move(fLeft, fTop);
  if (ImageProgressBack) ImageProgressBack->move(fLeft, fTop);
  if (ImageProgressFront) ImageProgressFront->move(fLeft, fTop);
}

void TVaskProgressbar::SetBarColor(int32_t Value) {
  fBarColor = Value;
  if (!ClassicProgressBar) return;
  QPalette palette = ClassicProgressBar->palette();
  palette.setColor(QPalette::Highlight, ToolkitColour(Value));
  ClassicProgressBar->setPalette(palette);
}

// On failure the control and the sizes stay as they were. Both pictures write the same fWidth and
// fHeight, so the one loaded last decides them.
bool TVaskProgressbar::LoadPicture(const std::string& Name, QLabel& Control) {
  std::optional<std::string> file = ReadSkinFile(fArchive, Name);
  if (!file) return false;
  const QImage picture =
      DecodePicture(*file, PictureExtension(Name), {".bmp", ".jpg", ".jpeg", ".png"});
  if (picture.isNull()) return false;
  Control.setPixmap(QPixmap::fromImage(picture));
  Control.resize(picture.size());
  fWidth = picture.width();
  fHeight = picture.height();
  return true;
}

void TVaskProgressbar::SetBackImage(const std::string& Name) {
  if (Name.empty()) return;
  fBackImage = Name;
  if (fUseImage) LoadPicture(Name, *ImageProgressBack);
}

void TVaskProgressbar::SetBarImage(const std::string& Name) {
  if (Name.empty()) return;
  fBarImage = Name;
  if (!fUseImage) return;
  LoadPicture(Name, *ImageProgressFront);
  // The fill spans the front picture.
  fFill.SetWidth(fWidth);
  // LoadPicture left the front label at full width; a count of 0 goes through Refill and shrinks
  // it to nothing until progress arrives.
  SetPartsComplete(0);
}

void TVaskProgressbar::SetVisible(bool Visible) {
  if (ClassicProgressBar) ClassicProgressBar->setVisible(Visible);
  if (ImageProgressBack) ImageProgressBack->setVisible(Visible);
  if (ImageProgressFront) ImageProgressFront->setVisible(Visible);
}

void TVaskProgressbar::SetEnabled(bool Enabled) {
  if (ClassicProgressBar) ClassicProgressBar->setEnabled(Enabled);
  if (ImageProgressBack) ImageProgressBack->setEnabled(Enabled);
  if (ImageProgressFront) ImageProgressFront->setEnabled(Enabled);
}

void TVaskProgressbar::SetPartsComplete(uint32_t Value) {
  // fFill keeps the count in both modes, since PartsComplete() reads it from there. QProgressBar
  // ignores a value outside its range, so without the limit below an overshoot would leave the bar
  // at its old position.
  fFill.SetPartsComplete(Value);
  if (ClassicProgressBar) {
    // Held inside the range, as the count a total below it would be.
    ClassicProgressBar->setValue(
        std::min(ClampedProgressValue(Value), ClassicProgressBar->maximum()));
  } else {
    Refill();
  }
}

void TVaskProgressbar::SetTotalParts(uint32_t Value) {
  fFill.SetTotalParts(Value);
  if (ClassicProgressBar) {
    ClassicProgressBar->setMaximum(ClampedProgressValue(Value));
  } else {
    Refill();
  }
}

// With a front picture 300 pixels wide, 80 parts of 200 show 120 pixels. If the total then drops
// to 50, the count is cut to 50 and all 300 show.
void TVaskProgressbar::Refill() {
  // Not scaled: the narrower label shows the picture's left part.
  if (ImageProgressFront) ImageProgressFront->resize(fFill.FillWidth(), fHeight);
}

}  // namespace vask
