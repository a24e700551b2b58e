/*
 * Builds dialogs from templates and runs them. Create makes a DialogWidget, derives dialog base
 * units from its font, creates the controls at their mapped rectangles, sends WM_INITDIALOG and
 * shows the dialog. DialogWidget turns painting, resizing, closing and keys into the dialog's own
 * messages and handling. HandleMessage gives each message to the dialog procedure first and falls
 * back to the default dialog processing. focus_ records the focus control for Tab, Return and
 * RunModal. RunModal runs a ModalLoop that End or OnDestroy quits.
 */
#include "ui/dialog_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <cmath>

#include "kernel/user_notices.h"
#include "text/code_page.h"
#include "ui/ansi_text.h"
#include "ui/automation_hooks.h"
#include "ui/controls.h"
#include "ui/device_context.h"
#include "ui/icons.h"
#include "ui/session_end.h"

namespace varnel::posix::ui {

// The dialog's top-level widget: paints through WM_PAINT, turns the close box
// into WM_SYSCOMMAND, and sees every key of its controls first.
class DialogWidget : public QWidget {
 public:
  DialogWidget(DialogWindow* dialog, QWidget* owner, Qt::WindowFlags flags)
      : QWidget(owner, flags), dialog_(dialog) {}

  // Called from OnDestroy; afterwards every override below does nothing, so late Qt events never
  // reach a destroyed dialog.
  void Detach() { dialog_ = nullptr; }
  // The dialog widget filters the control's events, so it sees focus changes and key presses
  // before the control does.
  void WatchKeys(QWidget* control) { control->installEventFilter(this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (dialog_ == nullptr) return;
    QPainter painter(this);
    dialog_->PaintWith(&painter);
  }

  // The window's new client size, for the dialog to lay its controls out.
  void resizeEvent(QResizeEvent* event) override {
    if (dialog_ == nullptr) return;
    const QSize size = event->size();
    SendMessageA(dialog_->hwnd(), WM_SIZE, isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 MAKELONG(size.width(), size.height()));
  }

  void closeEvent(QCloseEvent* event) override {
    // Qt is never allowed to close the widget itself: the close box goes SC_CLOSE, then WM_CLOSE,
    // then a Cancel command, and the procedure decides.
    event->ignore();
    if (dialog_ != nullptr) SendMessageA(dialog_->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (dialog_ == nullptr || !dialog_->HandleDialogKey(event->key(), event->modifiers()))
      QWidget::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (dialog_ == nullptr) return false;
    if (event->type() == QEvent::FocusIn) {
      dialog_->NoteFocusChange(WindowOfWidget(static_cast<QWidget*>(watched)));
    } else if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      // A key the dialog handles is consumed; any other key goes on to the control.
      return dialog_->HandleDialogKey(key->key(), key->modifiers());
    }
    return false;
  }

 private:
  DialogWindow* dialog_;
};

namespace {

constexpr WORD kHelpCommand = 0xE146;  // the application framework's help command

// Decided by the widget type, not by the control's style.
bool IsPushButton(const UiWindow& control) { return qobject_cast<QPushButton*>(control.widget()) != nullptr; }

// The template's font; a face the system lacks ("MS Shell Dlg") is the
// system's own dialog font at the same size.
QFont DialogFont(const DialogTemplate& dialogTemplate) {
  QFont font = QApplication::font();
  if (QFontDatabase::hasFamily(QString::fromStdString(dialogTemplate.fontFace)))
    font.setFamily(QString::fromStdString(dialogTemplate.fontFace));
  // A size of zero or less keeps the application font's size.
  if (dialogTemplate.fontPointSize > 0) font.setPointSize(dialogTemplate.fontPointSize);
  return font;
}

}  // namespace

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, HWND parent, DLGPROC dialogProc)
    : UiWindow(dialogTemplate.style, dialogTemplate.exStyle, 0), parent_(parent), dialogProc_(dialogProc) {}

std::shared_ptr<DialogWindow> DialogWindow::Create(const DialogTemplate& dialogTemplate, HWND parent,
                                                   DLGPROC dialogProc, LPARAM initParam) {
  EnsureQtApplication();
  std::shared_ptr<DialogWindow> dialog(new DialogWindow(dialogTemplate, parent, dialogProc));
  const DWORD style = dialogTemplate.style;
  // CustomizeWindowHint turns off the default decorations, so only the hints added from the style
  // below appear.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  // The dialog has an owner widget only when the parent is a known UI window; otherwise it is a
  // free top-level window.
  auto owner = LookupWindow(parent) != nullptr ? LookupUiWindowAs<UiWindow>(parent) : nullptr;
  dialog->dialogWidget_ = new DialogWidget(dialog.get(), owner != nullptr ? owner->widget() : nullptr, flags);
  DialogWidget* widget = dialog->dialogWidget_;
  widget->setFont(DialogFont(dialogTemplate));
  widget->setWindowTitle(AnsiToQString(dialogTemplate.caption));

  // Dialog base units from the font, as the dialog manager measures them; the
  // horizontal one is raised where a label or button text would not fit in
  // its place, so that no text is ever cut.
  const QFontMetrics metrics(widget->font());
  // Half the average width of the 52 letters, rounded: a 364-pixel run gives (364 / 26 + 1) / 2 =
  // 7.
  dialog->baseUnitX_ =
      (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
           26 +
       1) /
      2;
  dialog->baseUnitY_ = metrics.height();
  // Each STATIC or BUTTON item with a width and some text can raise the unit. Ampersand markers
  // are dropped before measuring, and buttons get two average characters of margin. For example,
  // 90 pixels of text with a 12-pixel margin in 50 units needs 103 × 4 / 50 = 8.24, which replaces
  // a unit of 7.
  for (const DialogItemTemplate& item : dialogTemplate.items) {
    if (item.cx <= 0 || item.text.empty() || (item.className != "STATIC" && item.className != "BUTTON"))
      continue;
    QString text = AnsiToQString(item.text);
    text.remove(QLatin1Char('&'));
    const int margin = item.className == "BUTTON" ? 2 * metrics.averageCharWidth() : 0;
    dialog->baseUnitX_ =
        std::max(dialog->baseUnitX_, (metrics.horizontalAdvance(text) + margin + 1) * 4.0 / item.cx);
  }

  dialog->Attach(dialog, widget);
  NoteDialogMade(dialog->hwnd());
  dialog->BuildControls(dialogTemplate, dialog);

  // Template units become pixels. The window is placed relative to the owner's origin or the top
  // left of the work area, and DS_CENTER then centres it over the owner or the screen.
  const QRect client =
      dialog->MapDialogRect(dialogTemplate.x, dialogTemplate.y, dialogTemplate.cx, dialogTemplate.cy);
  widget->resize(client.size());
  // Without WS_THICKFRAME the dialog cannot be resized.
  if (!(style & WS_THICKFRAME)) widget->setFixedSize(client.size());
  const QPoint origin = owner != nullptr ? owner->widget()->mapToGlobal(QPoint(0, 0))
                                         : QGuiApplication::primaryScreen()->availableGeometry().topLeft();
  widget->move(origin + client.topLeft());
  if (style & DS_CENTER) {
    const QRect over = owner != nullptr ? owner->widget()->frameGeometry()
                                        : QGuiApplication::primaryScreen()->availableGeometry();
    widget->move(over.center() - QPoint(client.width() / 2, client.height() / 2));
  }

  // WM_INITDIALOG: wParam is the control that gets the focus unless the
  // procedure places it itself (by returning FALSE).
  HWND firstTabStop = nullptr;
  // The first control in template order that is a tab stop and is visible and enabled.
  for (const auto& control : dialog->controls_) {
    if ((control->style() & WS_TABSTOP) && control->IsVisible() && control->IsEnabled()) {
      firstTabStop = control->hwnd();
      break;
    }
  }
  const HWND hwnd = dialog->hwnd();
  // Without a procedure the dialog behaves as if TRUE was returned, so the default focus applies.
  const INT_PTR setFocus =
      dialogProc != nullptr
          ? dialogProc(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam)
          : TRUE;
  // The procedure may destroy the dialog during WM_INITDIALOG; Create then returns null.
  if (!IsWindow(hwnd)) return nullptr;
  if (setFocus && firstTabStop != nullptr) dialog->SetFocusTo(firstTabStop);
  // A dialog without WS_VISIBLE stays hidden until RunModal or a later ShowWindow.
  if (style & WS_VISIBLE) {
    widget->show();
    widget->activateWindow();
  }
  return dialog;
}

void DialogWindow::BuildControls(const DialogTemplate& dialogTemplate,
                                 const std::shared_ptr<DialogWindow>& self) {
  // The dialog widget filters its own events as well, so its own keys take the same path as its
  // controls'.
  dialogWidget_->installEventFilter(dialogWidget_);
  for (const DialogItemTemplate& item : dialogTemplate.items) {
    auto control = CreateControl(item, *self, dialogWidget_, MapDialogRect(item.x, item.y, item.cx, item.cy));
    // Items CreateControl cannot make are skipped; controls_ keeps template order, which is also
    // the Tab order.
    if (control == nullptr) continue;
    dialogWidget_->WatchKeys(control->widget());
    controls_.push_back(control);
  }
}

QRect DialogWindow::MapDialogRect(int x, int y, int cx, int cy) const {
  // Horizontal units are quarters of baseUnitX_, and vertical units are eighths of baseUnitY_,
  // rounded: with units of 7 and 16, 50 × 14 units become 88 × 28 pixels.
  auto horizontal = [this](int units) { return static_cast<int>(std::lround(units * baseUnitX_ / 4)); };
  auto vertical = [this](int units) { return static_cast<int>(std::lround(units * baseUnitY_ / 8)); };
  return QRect(horizontal(x), vertical(y), horizontal(cx), vertical(cy));
}

std::string DialogWindow::Text() const { return QStringToAnsi(dialogWidget_->windowTitle()); }

void DialogWindow::SetText(std::string_view text) { dialogWidget_->setWindowTitle(AnsiToQString(text)); }

HWND DialogWindow::ControlById(int id) const {
  // With duplicate IDs, the first control in template order wins.
  for (const auto& control : controls_)
    if (control->id() == id) return control->hwnd();
  return nullptr;
}

void DialogWindow::SetFocusTo(HWND control) {
  // Recorded even when the handle is unknown or has no widget to focus.
  focus_ = control;
  auto window = LookupUiWindow(control);
  if (window != nullptr && window->widget() != nullptr) window->widget()->setFocus(Qt::OtherFocusReason);
}

// Steps through controls_ from the focus control, wrapping around and skipping controls that are
// not visible and enabled tab stops. With no focus control it starts at the first control, or at
// the last when going backwards. With 4 controls and the focus at 3, forward gives (3 + 1 + 4) % 4
// = 0 and backward gives 2. If no control qualifies, the focus stays where it is.
void DialogWindow::MoveFocus(bool backwards) {
  if (controls_.empty()) return;
  const auto count = static_cast<std::ptrdiff_t>(controls_.size());
  std::ptrdiff_t current = -1;
  for (std::ptrdiff_t i = 0; i < count; ++i)
    if (controls_[static_cast<std::size_t>(i)]->hwnd() == focus_) current = i;
  for (std::ptrdiff_t step = 1; step <= count; ++step) {
    std::ptrdiff_t index = current < 0 ? (backwards ? count - step : step - 1)
                                       : (current + (backwards ? -step : step) % count + count) % count;
    const auto& control = controls_[static_cast<std::size_t>(index)];
    if (!(control->style() & WS_TABSTOP) || !control->IsVisible() || !control->IsEnabled()) continue;
    SetFocusTo(control->hwnd());
    // Edit controls that ask for it get all their text selected, as happens when Tab enters them.
    if (auto* edit = dynamic_cast<ControlWindow*>(control.get()); edit != nullptr && edit->SelectsAllOnTab())
      SendMessageA(control->hwnd(), EM_SETSEL, 0, -1);
    return;
  }
}

// Returns true when the key was used as a dialog key. Tab and Shift+Tab move the focus unless Ctrl
// or Alt is held. Return goes to a control that wants it, clicks a focused push button, or else
// sends the default command. Escape sends Cancel, F1 sends the help command, and Alt+F4 closes.
bool DialogWindow::HandleDialogKey(int key, Qt::KeyboardModifiers modifiers) {
  const bool alt = modifiers & Qt::AltModifier;
  const bool control = modifiers & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (control || alt) return false;
      MoveFocus(key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier));
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      if (alt) return false;
      auto focused = LookupWindow(focus_) != nullptr ? LookupUiWindowAs<ControlWindow>(focus_) : nullptr;
      if (focused != nullptr && focused->WantsReturn()) return false;
      if (focused != nullptr && IsPushButton(*focused)) {
        SendMessageA(focus_, BM_CLICK, 0, 0);
      } else {
        SendCommand(DefaultCommandId());
      }
      return true;
    }
    case Qt::Key_Escape:
      SendCommand(IDCANCEL);
      return true;
    case Qt::Key_F1:
      SendMessageA(hwnd(), WM_COMMAND, MAKELONG(kHelpCommand, 0), 0);
      return true;
    case Qt::Key_F4:
      if (!alt) return false;
      SendMessageA(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    default:
      return false;
  }
}

// A command of the dialog's keys: from its button when there is one (and
// nothing when that button is disabled), else with no control.
void DialogWindow::SendCommand(int id) {
  const HWND control = ControlById(id);
  // A disabled button's command is dropped, so Escape does nothing while Cancel is disabled.
  if (control != nullptr && !IsWindowEnabled(control)) return;
  SendMessageA(hwnd(), WM_COMMAND, static_cast<WPARAM>(MAKELONG(id, BN_CLICKED)),
               reinterpret_cast<LPARAM>(control));
}

int DialogWindow::DefaultCommandId() {
  // Asked through DM_GETDEFID so the procedure can answer. Without DC_HASDEFID in the high word
  // the default is IDOK; the short cast keeps a negative ID's sign.
  const LRESULT defaultId = SendMessageA(hwnd(), DM_GETDEFID, 0, 0);
  return HIWORD(defaultId) == DC_HASDEFID ? static_cast<short>(LOWORD(defaultId)) : IDOK;
}

// The procedure's own return value is used only for WM_INITDIALOG and WM_QUERYDRAGICON; for any
// other message it handles, the result is what it left in DWLP_MSGRESULT. A zero return falls
// through to default processing.
LRESULT DialogWindow::HandleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (dialogProc_ != nullptr) {
    // The procedure leaves a result in DWLP_MSGRESULT; nested messages keep theirs apart.
    const LONG_PTR outerResult = messageResult_;
    messageResult_ = 0;
    const INT_PTR handled = dialogProc_(window, msg, wParam, lParam);
    const LONG_PTR result = messageResult_;
    messageResult_ = outerResult;
    if (handled) return msg == WM_INITDIALOG || msg == WM_QUERYDRAGICON ? handled : result;
  }
  return DefaultDialogProcessing(msg, wParam, lParam);
}

LRESULT DialogWindow::DefaultDialogProcessing(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE: {
      // The close box means Cancel, unless Cancel is there and disabled.
      const HWND cancel = ControlById(IDCANCEL);
      // Posted rather than sent, so Cancel arrives after the current message has finished.
      if (cancel == nullptr || IsWindowEnabled(cancel))
        PostMessageA(hwnd(), WM_COMMAND, static_cast<WPARAM>(MAKELONG(IDCANCEL, BN_CLICKED)),
                     reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hwnd(), WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd(), SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd(), SW_MAXIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd(), SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    case DM_REPOSITION:
      Reposition();
      return 0;
    case DM_GETDEFID: {
      // An ID set by DM_SETDEFID wins; otherwise the first push button styled BS_DEFPUSHBUTTON
      // counts. 0 means there is no default.
      int id = defaultId_;
      for (const auto& control : controls_)
        if (id == 0 && IsPushButton(*control) && (control->style() & 0xF) == BS_DEFPUSHBUTTON)
          id = control->id();
      return id != 0 ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID:
      defaultId_ = static_cast<int>(wParam);
      return TRUE;
    case WM_SETICON: {
      HICON& slot = wParam == ICON_BIG ? bigIcon_ : smallIcon_;
      const HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      // The window icon is rebuilt from both slots on each change.
      dialogWidget_->setWindowIcon(CombinedIcon(bigIcon_, smallIcon_));
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
      // ICON_BIG gives the big icon; any other value gives the small one, falling back to the big
      // one.
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG      ? bigIcon_
                                       : smallIcon_ != nullptr ? smallIcon_
                                                               : bigIcon_);
    case WM_ICONERASEBKGND:
    case WM_ERASEBKGND:
      // A wParam that is not an open device context is ignored by FillBackground.
      FillBackground(reinterpret_cast<HDC>(wParam), dialogWidget_->palette().window());
      return TRUE;
    default:
      return DefaultProcessing(msg, wParam, lParam);
  }
}

// Moves the window back inside the work area of its screen when a part of it
// lies outside; a window larger than the work area shows its top left corner.
void DialogWindow::Reposition() {
  QScreen* screen =
      dialogWidget_->screen() != nullptr ? dialogWidget_->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QRect frame = dialogWidget_->frameGeometry();
  if (area.contains(frame)) return;
  // Clamped on each axis. With a work area 1920 wide and a 300-wide frame at x 1800, x becomes
  // min(1800, 1620) = 1620. A 2000-wide frame gives min(x, -80), raised to 0.
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  dialogWidget_->move(x, y);
}

void DialogWindow::PaintWith(QPainter* painter) {
  // The painter is saved and restored around WM_PAINT, so a nested paint does not lose the outer
  // one.
  QPainter* const outer = activePainter_;
  activePainter_ = painter;
  SendMessageA(hwnd(), WM_PAINT, 0, 0);
  activePainter_ = outer;
}

// What the platform has to tell the user, over the window the user now sees,
// with its title.
void DialogWindow::ShowUserNotices() {
  const std::vector<std::string> notices = TakeUserNotices();
  if (notices.empty()) return;
  // Each notice is turned from UTF-8 into the window code page and shown under the dialog's title,
  // which is cut at 255 characters.
  char title[256] = {};
  GetWindowTextA(hwnd(), title, sizeof title);
  for (const std::string& notice : notices)
    MessageBoxA(hwnd(), varnel::text::WindowCodePageFromUtf8(notice).c_str(), title, MB_ICONWARNING | MB_OK);
}

INT_PTR DialogWindow::RunModal() {
  // A dialog already ended, for example from WM_INITDIALOG, never shows and just returns its
  // result.
  if (!ended_) {
    dialogWidget_->show();
    dialogWidget_->raise();
    dialogWidget_->activateWindow();
    // The recorded focus is applied again once the window is shown and active.
    if (focus_ != nullptr) SetFocusTo(focus_);
    // While modalLoop_ is set, End and OnDestroy can stop the run.
    modalLoop_ = std::make_unique<ModalLoop>();
    ShowUserNotices();
    NotifyModalDialogShown(hwnd());
    modalLoop_->Run();
    modalLoop_.reset();
  }
  return result_;
}

void DialogWindow::End(INT_PTR result) {
  // End neither destroys the dialog nor its controls; the result waits here for RunModal.
  ended_ = true;
  result_ = result;
  dialogWidget_->hide();
  if (modalLoop_ != nullptr) modalLoop_->Quit();
}

void DialogWindow::OnDestroy() {
  NoteDialogGone(hwnd());
  // The controls are destroyed before the dialog, and the loop is quit so RunModal returns.
  for (const auto& control : controls_) DestroyWindow(control->hwnd());
  controls_.clear();
  if (modalLoop_ != nullptr) modalLoop_->Quit();
  dialogWidget_->Detach();
  UiWindow::OnDestroy();
}

}  // namespace varnel::posix::ui
