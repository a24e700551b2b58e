// Drives the window system as a user would, for tests and benchmarks.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "ui/ansi_text.h"
#include "ui/credential_prompt.h"
#include "ui/dialog_window.h"
#include "ui/list_box.h"
#include "ui/qt_runtime.h"
#include "ui/ui_automation.h"

namespace varnel::posix::ui {
namespace {

// Virtual-key codes with a Qt key of their own are looked up in the table. Any other code is cast
// unchanged, which works for letters and digits because VK 'A' (0x41) and Qt::Key_A (0x41) have
// the same value.
Qt::Key QtKeyOf(int virtualKey, bool shift) {
  static const std::map<int, Qt::Key> keys = {
      {VK_BACK, Qt::Key_Backspace}, {VK_TAB, Qt::Key_Tab},       {VK_RETURN, Qt::Key_Return},
      {VK_ESCAPE, Qt::Key_Escape},  {VK_SPACE, Qt::Key_Space},   {VK_PRIOR, Qt::Key_PageUp},
      {VK_NEXT, Qt::Key_PageDown},  {VK_END, Qt::Key_End},       {VK_HOME, Qt::Key_Home},
      {VK_LEFT, Qt::Key_Left},      {VK_UP, Qt::Key_Up},         {VK_RIGHT, Qt::Key_Right},
      {VK_DOWN, Qt::Key_Down},      {VK_DELETE, Qt::Key_Delete}, {VK_F1, Qt::Key_F1},
      {VK_F4, Qt::Key_F4}};
  // Checked before the table, which would otherwise give Key_Tab for VK_TAB whether or not Shift
  // is held.
  if (virtualKey == VK_TAB && shift) return Qt::Key_Backtab;  // as Qt reports Shift+Tab
  if (auto found = keys.find(virtualKey); found != keys.end()) return found->second;
  return static_cast<Qt::Key>(virtualKey);  // letters and digits share their codes
}

// Only the three bits kShift, kControl and kAlt are read, and any other bit is dropped. For
// example kShift | kControl (3) gives ShiftModifier | ControlModifier.
Qt::KeyboardModifiers QtModifiers(int modifiers) {
  Qt::KeyboardModifiers result;
  if (modifiers & kShift) result |= Qt::ShiftModifier;
  if (modifiers & kControl) result |= Qt::ControlModifier;
  if (modifiers & kAlt) result |= Qt::AltModifier;
  return result;
}

// sendEvent delivers synchronously, so the target has handled both the press and the release by
// the time this returns. Both events carry the same text.
void SendKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

// Null when the handle is not a known UI window, and every caller checks for that.
QWidget* WidgetOf(HWND window) {
  auto target = LookupUiWindow(window);
  return target != nullptr ? target->widget() : nullptr;
}

// Each character as a key pressed and released, sent to `target`.
void SendCharacters(QWidget* target, std::string_view text) {
  // Each character is first converted from the program's character set. The key code is the
  // upper-case ASCII value: 'a' gives Key_A with no modifier, 'B' gives Key_B with Shift, and '7'
  // gives Key_7 because isUpper is false. A non-ASCII character gets Key_unknown but still carries
  // its text.
  for (QChar c : AnsiToQString(text)) {
    const QChar upper = c.toUpper();
    const Qt::Key key = upper.unicode() < 0x80 ? static_cast<Qt::Key>(upper.unicode()) : Qt::Key_unknown;
    SendKey(target, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
  }
}

// A left click at `at` (widget pixels), by default in the middle.
void ClickWidget(QWidget* widget, std::optional<QPointF> at = std::nullopt) {
  // The press lists LeftButton as held, and the release lists NoButton because that is the button
  // state after the release. Both give the same local point and its global mapping.
  const QPointF center = at.value_or(QRectF(widget->rect()).center());
  const QPointF global = widget->mapToGlobal(center);
  QMouseEvent press(QEvent::MouseButtonPress, center, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, center, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Returns the first top-level widget with the prompt's object name that is visible, so a hidden
// prompt counts as not shown.
QWidget* ShownCredentialPrompt() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String(credential_prompt::kDialog) && window->isVisible())
      return window;
  return nullptr;
}

// Null when no prompt is shown or it has no child of type Widget with that object name.
template <typename Widget>
Widget* PromptPart(const char* name) {
  QWidget* prompt = ShownCredentialPrompt();
  return prompt != nullptr ? prompt->findChild<Widget*>(QLatin1String(name)) : nullptr;
}

// What the screen shows of the top-level widgets, frames included.
bool SaveScreenImageOf(const std::vector<QWidget*>& widgets, const std::string& pngPath) {
  // Any null widget, or one without a screen, fails at once, before the wait. The screen used is
  // the last widget's. An empty list still waits and then returns false, because screen stays
  // null.
  QRect area;
  QScreen* screen = nullptr;
  for (QWidget* widget : widgets) {
    if (widget == nullptr || widget->screen() == nullptr) return false;
    screen = widget->screen();
  }
  // Let the window system map and draw the windows first.
  QElapsedTimer settle;
  settle.start();
  // About 500 ms of event processing in 10 ms steps, so that pending maps and paints reach the
  // screen before the grab.
  while (settle.elapsed() < 500) {
    ProcessPendingEvents();
    QThread::msleep(10);
  }
  // Frame geometries are in screen coordinates, so their union is the rectangle grabbed from the
  // whole screen (window 0).
  for (QWidget* widget : widgets) area |= widget->frameGeometry();
  return screen != nullptr && screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                  .save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace

// The key goes to the dialog's focused control, or to the dialog widget itself when no focus
// widget is known.
void PressKey(HWND dialogOrControl, int virtualKey, int modifiers) {
  auto window = LookupUiWindow(dialogOrControl);
  if (window == nullptr || window->dialog() == nullptr) return;
  DialogWindow* dialog = window->dialog();
  QWidget* target = WidgetOf(dialog->focus());
  if (target == nullptr) target = dialog->widget();
  const bool shift = modifiers & kShift;
  QString text;
  // Only space, digits and letters carry their character. A letter is lower-case unless Shift is
  // held, for example 'A' (0x41) becomes 'a' (0x61). Digits are below 'A', so they stay as they
  // are. Return and Escape carry "\r" and 0x1B, and every other key carries empty text.
  if (virtualKey == VK_SPACE || (virtualKey >= '0' && virtualKey <= '9') ||
      (virtualKey >= 'A' && virtualKey <= 'Z'))
    text = QChar(shift || virtualKey < 'A' ? virtualKey : virtualKey + ('a' - 'A'));
  else if (virtualKey == VK_RETURN)
    text = QStringLiteral("\r");
  else if (virtualKey == VK_ESCAPE)
    text = QChar(0x1B);
  SendKey(target, QtKeyOf(virtualKey, shift), QtModifiers(modifiers), text);
}

// Focus moves through the dialog first, so the dialog's focus state matches what the characters
// reach. The characters are then sent straight to the control's widget.
void TypeText(HWND control, std::string_view text) {
  auto window = LookupUiWindow(control);
  if (window == nullptr || window->dialog() == nullptr) return;
  window->dialog()->SetFocusTo(control);
  SendCharacters(window->widget(), text);
}

void ClickControl(HWND control) {
  if (QWidget* widget = WidgetOf(control); widget != nullptr) ClickWidget(widget);
}

// Only Shift and Control are forwarded, and only a press is sent. The point is relative to the
// viewport: with a row height of 16, a top row of 10 and index 12, y = (12 − 10) × 16 + 8 = 40. An
// item scrolled out of view gives a point outside the viewport.
void ClickListItem(HWND list, int index, int modifiers) {
  auto control = LookupUiWindowAs<ListBoxControl>(list);
  if (control == nullptr) return;
  ListBoxWidget* widget = control->list();
  const int height = widget->RowHeight();
  const QPointF at(widget->viewport()->width() / 2.0, (index - widget->TopRow()) * height + height / 2.0);
  Qt::KeyboardModifiers held;
  if (modifiers & kShift) held |= Qt::ShiftModifier;
  if (modifiers & kControl) held |= Qt::ControlModifier;
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, held);
  QApplication::sendEvent(widget->viewport(), &press);
}

// A disabled box is left untouched, as it would be for a user.
void ChooseComboItem(HWND combo, int index) {
  // What the list's popup does when the user picks an item.
  if (auto* box = qobject_cast<QComboBox*>(WidgetOf(combo)); box != nullptr && box->isEnabled()) {
    box->setCurrentIndex(index);
  }
}

void RunOnWindowThread(std::function<void()> task) {
  // The queued connection posts the call to the application object's thread. It runs only when
  // that thread next serves its events.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// Returns an all-false DroppedList when the handle is not a combo box.
DroppedList DropDown(HWND combo) {
  DroppedList seen;
  auto* box = qobject_cast<QComboBox*>(WidgetOf(combo));
  if (box == nullptr) return seen;
  box->showPopup();
  // Lets the popup be shown and laid out before its geometry is read.
  ProcessPendingEvents();
  QAbstractItemView* list = box->view();
  QWidget* popup = list->window();
  seen.open = popup->isVisible();
  const QPoint boxBottom = box->mapToGlobal(QPoint(0, box->height()));
  // The 1-pixel tolerance still counts a popup that overlaps the box's last row as below it.
  seen.belowTheBox = popup->geometry().top() >= boxBottom.y() - 1;
  // The row height is at least 1 to avoid dividing by zero. Partial rows are not counted: a
  // 200-pixel viewport with 18-pixel rows gives 11.
  const int rowHeight = std::max(1, list->sizeHintForRow(0));
  seen.rowsShown = list->viewport()->height() / rowHeight;
  seen.rowsInAll = box->count();
  seen.scrolls = list->verticalScrollBar()->isVisible();
  return seen;
}

void CloseDroppedList(HWND combo) {
  if (auto* box = qobject_cast<QComboBox*>(WidgetOf(combo)); box != nullptr) box->hidePopup();
  // Runs even when the combo was not found, flushing whatever is pending.
  ProcessPendingEvents();
}

void PressCloseBox(HWND dialog) {
  // close() delivers a close event that the widget may handle or refuse, as a title-bar close
  // does.
  if (QWidget* widget = WidgetOf(dialog); widget != nullptr) widget->close();
}

// Every '&' is removed before measuring. A push button also needs room for one average character
// width: a text 70 pixels wide with a 7-pixel average fits a width of 77 but not 76.
bool TextFitsWindow(HWND control) {
  auto window = LookupUiWindow(control);
  if (window == nullptr || window->widget() == nullptr) return false;
  QWidget* widget = window->widget();
  QString text = AnsiToQString(window->Text());
  text.remove(QLatin1Char('&'));
  const QFontMetrics metrics(widget->font());
  const int margin = qobject_cast<QPushButton*>(widget) != nullptr ? metrics.averageCharWidth() : 0;
  return metrics.horizontalAdvance(text) + margin <= widget->width() && metrics.height() <= widget->height();
}

RECT InkBounds(HWND window) {
  QWidget* widget = WidgetOf(window);
  // A scrolling control is measured on its viewport, so borders and scroll bars are not counted as
  // ink.
  if (auto* scrolling = qobject_cast<QAbstractScrollArea*>(widget); scrolling != nullptr)
    widget = scrolling->viewport();
  if (widget == nullptr) return {};
  ProcessPendingEvents();
  // grab() renders the widget itself off screen, so windows covering it do not affect the result.
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb background = widget->palette().color(widget->backgroundRole()).rgb();
  QRect ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) ink |= QRect(x, y, 1, 1);
  // QRect's right and bottom are inclusive, and RECT's are exclusive, hence the +1: a single pixel
  // at (3,4) gives {3,4,4,5}.
  return ink.isEmpty() ? RECT{} : RECT{ink.left(), ink.top(), ink.right() + 1, ink.bottom() + 1};
}

bool SaveWindowImage(HWND window, const std::string& pngPath) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return false;
  ProcessPendingEvents();
  // This is the widget's own rendering, not the screen.
  return widget->grab().save(QString::fromStdString(pngPath), "PNG");
}

bool SaveScreenImage(std::initializer_list<HWND> windows, const std::string& pngPath) {
  std::vector<QWidget*> widgets;
  // An unknown handle adds a null widget, which makes SaveScreenImageOf return false.
  for (HWND window : windows) widgets.push_back(WidgetOf(window));
  return SaveScreenImageOf(widgets, pngPath);
}

bool ScreenShowsAFullRepaint(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr || widget->screen() == nullptr) return false;
  ProcessPendingEvents();
  // Only the client area is compared, at the widget's own origin, without the frame.
  const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  const QImage shown = widget->screen()
                           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The comparison is exact, pixel for pixel. A failed screen grab gives a null image and so
  // false.
  return !shown.isNull() && shown == drawn;
}

std::string ClipboardText() { return QStringToAnsi(QApplication::clipboard()->text()); }

CredentialPromptView ViewCredentialPrompt() {
  CredentialPromptView view;
  QWidget* prompt = ShownCredentialPrompt();
  auto* user = PromptPart<QLineEdit>(credential_prompt::kUser);
  auto* password = PromptPart<QLineEdit>(credential_prompt::kPassword);
  auto* remember = PromptPart<QCheckBox>(credential_prompt::kRemember);
  // Without the prompt and all three of its editable parts, the view keeps open false and its
  // defaults.
  if (prompt == nullptr || user == nullptr || password == nullptr || remember == nullptr) return view;
  view.open = true;
  view.title = QStringToAnsi(prompt->windowTitle());
  // The message, refusal and note labels are optional and stay empty when absent.
  if (auto* message = PromptPart<QLabel>(credential_prompt::kMessage))
    view.message = QStringToAnsi(message->text());
  if (auto* refused = PromptPart<QLabel>(credential_prompt::kRefused))
    view.refusal = QStringToAnsi(refused->text());
  view.user = QStringToAnsi(user->text());
  view.userEditable = !user->isReadOnly() && user->isEnabled();
  view.passwordEchoes = password->echoMode() == QLineEdit::Normal;
  view.passwordHasFocus = prompt->focusWidget() == password;  // or will have, once the window is active
  view.rememberShown = remember->isVisible();
  view.rememberEnabled = remember->isEnabled();
  view.rememberChecked = remember->isChecked();
  view.rememberLabel = QStringToAnsi(remember->text());
  if (auto* note = PromptPart<QLabel>(credential_prompt::kNote)) view.note = QStringToAnsi(note->text());
  if (auto* buttons = prompt->findChild<QDialogButtonBox*>())
    for (QAbstractButton* button : buttons->buttons()) view.buttons.push_back(QStringToAnsi(button->text()));
  return view;
}

void TypeCredentialPassword(std::string_view text) {
  if (auto* password = PromptPart<QLineEdit>(credential_prompt::kPassword)) {
    // Focus is set first so the field behaves as focused while the characters arrive.
    password->setFocus();
    SendCharacters(password, text);
  }
}

void ClickRemember() {
  // On its box: the widget may stretch well beyond its label.
  if (auto* remember = PromptPart<QCheckBox>(credential_prompt::kRemember)) {
    // The x position is half the indicator's width plus one pixel, and the y position is the
    // middle of the widget.
    const int box = remember->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, remember);
    ClickWidget(remember, QPointF(box / 2.0 + 1, remember->height() / 2.0));
  }
}

bool SaveCredentialPromptImage(const std::string& pngPath) {
  QWidget* prompt = ShownCredentialPrompt();
  // This goes through SaveScreenImageOf, including its half-second settle.
  return prompt != nullptr && SaveScreenImageOf({prompt}, pngPath);
}

void ClickCredentialPromptButton(std::string_view label) {
  QWidget* prompt = ShownCredentialPrompt();
  auto* box = prompt != nullptr ? prompt->findChild<QDialogButtonBox*>() : nullptr;
  if (box == nullptr) return;
  for (QAbstractButton* button : box->buttons())
    if (QStringToAnsi(button->text()) == label) return ClickWidget(button);
}

}  // namespace varnel::posix::ui
