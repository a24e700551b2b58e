/*
 * Builds dialog controls on Qt widgets. CreateControl chooses a control class from the template's
 * class name, and for EDIT its ES_MULTILINE style. It then sets focus policy, geometry and
 * visibility and attaches the widget. Each control turns Win32 messages of its kind into calls on
 * its widget in ControlMessage, and widget signals into parent notifications through NotifyParent.
 * Texts cross as code-page bytes, converted to and from QString.
 */
#include "ui/controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QValidator>
#include <cstring>
#include <limits>

#include "ui/ansi_text.h"
#include "ui/list_box.h"
#include "ui/text_box.h"

namespace varnel::posix::ui {
namespace {

// Zero reads as empty text; any other lParam must point to a NUL-terminated string.
std::string_view TextParameter(LPARAM lParam) {
  return lParam != 0 ? std::string_view(reinterpret_cast<const char*>(lParam)) : std::string_view();
}

// A static text: "&x" marks a mnemonic (shown without the "&"), "&&" is "&".
class StaticControl : public ControlWindow {
 public:
  StaticControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
      : ControlWindow(item, dialog) {
    label_ = new QLabel(parent);
    label_->setTextFormat(Qt::PlainText);
    label_->setMargin(0);
    label_->setIndent(0);
    // Only SS_CENTER and SS_RIGHT are told apart; every other value of these two bits aligns left.
    const DWORD align = style_ & 0x3;
    label_->setAlignment((align == SS_CENTER  ? Qt::AlignHCenter
                          : align == SS_RIGHT ? Qt::AlignRight
                                              : Qt::AlignLeft) |
                         Qt::AlignTop);
    label_->setWordWrap(true);
    text_ = item.text;
    Show();
  }
  QWidget* label() const { return label_; }
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override {
    text_ = text;
    Show();
  }

 protected:
  LRESULT ControlMessage(UINT, WPARAM, LPARAM, bool& handled) override {
    handled = false;
    return 0;
  }

 private:
  // Unless SS_NOPREFIX is set, each "&" is dropped and the next character kept, so "Save && &Exit"
  // shows "Save & Exit"; a lone "&" at the end stays, since nothing follows it.
  void Show() {
    QString shown = AnsiToQString(text_);
    if ((style_ & SS_NOPREFIX) == 0) {
      QString plain;
      for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'&' && i + 1 < shown.size()) ++i;
        plain += shown[i];
      }
      shown = plain;
    }
    label_->setText(shown);
  }

  QLabel* label_;
  std::string text_;
};

class ButtonControl : public ControlWindow {
 public:
  ButtonControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
      : ControlWindow(item, dialog) {
    button_ = new QPushButton(AnsiToQString(item.text), parent);
    // Without this, a focused button would become the dialog's default for Enter.
    button_->setAutoDefault(false);
    // User clicks and BM_CLICK both emit clicked, so both send BN_CLICKED.
    QObject::connect(button_, &QPushButton::clicked, [this] { NotifyParent(*this, BN_CLICKED); });
  }
  QWidget* button() const { return button_; }
  std::string Text() const override { return QStringToAnsi(button_->text()); }
  void SetText(std::string_view text) override { button_->setText(AnsiToQString(text)); }

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM, LPARAM, bool& handled) override {
    handled = msg == BM_CLICK;
    if (handled) button_->click();
    return 0;
  }

 private:
  QPushButton* button_;
};

// Windows drops a list down below its box, as many items tall as the
// template gives it, then scrolls; Qt's usual style opens it as a menu laid
// over the box, as tall as the screen allows. This style keeps the rest of
// the application's look and drops lists down.
class DropDownBelowStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

QStyle* DropDownStyle() {
  // Made once the application exists, which owns it from then on.
  static QStyle* const style = [] {
    auto* made = new DropDownBelowStyle;
    made->setParent(QApplication::instance());
    return made;
  }();
  return style;
}

// Drop-down list combo box. Only the user's changes of the selection are
// notified (CBN_SELCHANGE); the program's own never are.
class ComboControl : public ControlWindow {
 public:
  ComboControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
      : ControlWindow(item, dialog) {
    combo_ = new QComboBox(parent);
    combo_->setStyle(DropDownStyle());
    combo_->setEditable(false);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // Qt emits this for the program's changes as well; programmatic_, set by Change, silences
    // those.
    QObject::connect(combo_, &QComboBox::currentIndexChanged, [this] {
      if (!programmatic_) NotifyParent(*this, CBN_SELCHANGE);
    });
  }
  QComboBox* combo() const { return combo_; }
  std::string Text() const override { return combo_->currentIndex() < 0 ? "" : Item(combo_->currentIndex()); }
  // Selects the first item equal to the text in any case; no match, or empty text, clears the
  // selection, since Find gives CB_ERR.
  void SetText(std::string_view text) override { Select(Find(-1, text, true)); }

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    const int count = combo_->count();
    // Read as signed, so a wParam of -1 arrives as -1.
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    handled = true;
    switch (msg) {
      case CB_ADDSTRING:
        // With CBS_SORT the item goes to its case-insensitive place; otherwise it is appended.
        return Insert((style_ & CBS_SORT) != 0 ? SortedPlace(TextParameter(lParam)) : count,
                      TextParameter(lParam));
      case CB_INSERTSTRING:
        // An index equal to count, or negative, appends; a larger one fails.
        if (index > count) return CB_ERR;
        return Insert(index < 0 ? count : index, TextParameter(lParam));
      case CB_DELETESTRING: {
        if (index < 0 || index >= count) return CB_ERR;
        const int selected = combo_->currentIndex();
        Change([&] {
          combo_->removeItem(index);
          // The same item stays selected: with item 3 selected, deleting item 1 selects 2;
          // deleting the selected item leaves none.
          combo_->setCurrentIndex(selected == index ? -1 : selected > index ? selected - 1 : selected);
        });
        return combo_->count();
      }
      case CB_RESETCONTENT:
        Change([&] { combo_->clear(); });
        return CB_OKAY;
      case CB_GETCOUNT:
        return count;
      case CB_GETCURSEL:
        return combo_->currentIndex() < 0 ? CB_ERR : combo_->currentIndex();
      case CB_SETCURSEL:
        // Any index outside the list, -1 included, clears the selection and returns CB_ERR.
        Select(index >= 0 && index < count ? index : -1);
        return index >= 0 && index < count ? index : CB_ERR;
      case CB_FINDSTRING:
      case CB_FINDSTRINGEXACT:
        // wParam is the item after which the search starts, going round.
        return Find(index, TextParameter(lParam), msg == CB_FINDSTRINGEXACT);
      case CB_SELECTSTRING: {
        const int found = Find(index, TextParameter(lParam), false);
        // A prefix match; when nothing matches, the selection stays as it was.
        if (found != CB_ERR) Select(found);
        return found;
      }
      case CB_GETLBTEXTLEN:
        return index >= 0 && index < count ? static_cast<LRESULT>(Item(index).size()) : CB_ERR;
      case CB_GETLBTEXT: {
        if (index < 0 || index >= count || lParam == 0) return CB_ERR;
        const std::string item = Item(index);
        // Copies the text and its NUL, so the caller's buffer must hold CB_GETLBTEXTLEN plus one
        // bytes.
        std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
        return static_cast<LRESULT>(item.size());
      }
      case CB_SHOWDROPDOWN:
        if (wParam != 0)
          combo_->showPopup();
        else
          combo_->hidePopup();
        return TRUE;
      case CB_GETDROPPEDSTATE:
        return combo_->view()->isVisible() ? TRUE : FALSE;
      default:
        handled = false;
        return 0;
    }
  }

 private:
  std::string Item(int index) const { return QStringToAnsi(combo_->itemText(index)); }

  template <class F>
  void Change(F change) {
    // Index changes made inside change() count as the program's and send no CBN_SELCHANGE.
    programmatic_ = true;
    change();
    programmatic_ = false;
  }

  void Select(int index) {
    Change([&] { combo_->setCurrentIndex(index); });
  }

  int Insert(int index, std::string_view text) {
    const int selected = combo_->currentIndex();
    QString item = AnsiToQString(text);
    // CBS_UPPERCASE wins when both case styles are set.
    if (style_ & CBS_UPPERCASE)
      item = UpperCaseEachCharacter(item);
    else if (style_ & CBS_LOWERCASE)
      item = LowerCaseEachCharacter(item);
    // Qt selects the first item of an empty list by itself; a Windows list
    // keeps having no selection.
    Change([&] {
      combo_->insertItem(index, item);
      // Keeps the same item selected: with item 2 selected, inserting at 1 or 2 selects 3,
      // inserting at 3 leaves 2.
      combo_->setCurrentIndex(selected < 0 ? -1 : selected >= index ? selected + 1 : selected);
    });
    return index;
  }

  // The new item goes after every item whose capitalised text is less or equal: for "alpha",
  // "Beta", adding "beta" gives place 2, after its equal.
  int SortedPlace(std::string_view text) const {
    const std::string key = AnsiToUpper(text);
    int place = 0;
    while (place < combo_->count() && AnsiToUpper(Item(place)) <= key) ++place;
    return place;
  }

  // The first item after `start` (from the top when start is -1 or no item),
  // going round, that begins with (or, exactly, is) the text, without regard
  // to case. An empty text finds nothing, as on Windows: the dialog's first
  // exchange of still empty fields leaves the lists without a selection.
  int Find(int start, std::string_view text, bool exact) const {
    if (text.empty()) return CB_ERR;
    const int count = combo_->count();
    const std::string key = AnsiToUpper(text);
    // A start out of range searches from the top; with start 2 and count 4, items 3, 0, 1 and 2
    // are tried in that order.
    const int first = start < 0 || start >= count ? 0 : start + 1;
    // With no items the loop never runs, so the modulo never divides by zero.
    for (int step = 0; step < count; ++step) {
      const int index = (first + step) % count;
      const std::string item = AnsiToUpper(Item(index));
      if (exact ? item == key : item.starts_with(key)) return index;
    }
    return CB_ERR;
  }

  QComboBox* combo_;
  bool programmatic_ = false;
};

// Typed and set text in capitals (ES_UPPERCASE) or small letters (ES_LOWERCASE).
class CaseValidator : public QValidator {
 public:
  CaseValidator(bool upper, QObject* parent) : QValidator(parent), upper_(upper) {}
  State validate(QString& input, int&) const override {
    // Rewrites the input in place and always accepts, so typed letters change case instead of
    // being refused.
    input = upper_ ? UpperCaseEachCharacter(input) : LowerCaseEachCharacter(input);
    return Acceptable;
  }

 private:
  bool upper_;
};

class EditControl : public ControlWindow {
 public:
  EditControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
      : ControlWindow(item, dialog) {
    edit_ = new QLineEdit(parent);
    // Qt cuts a line edit's text at 32,767 characters; a dialog's edit box
    // takes any text the program sets.
    edit_->setMaxLength(std::numeric_limits<int>::max());
    // Framed only by WS_BORDER, WS_EX_CLIENTEDGE or WS_EX_DLGMODALFRAME.
    edit_->setFrame((style_ & WS_BORDER) != 0 || (exStyle_ & (WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME)) != 0);
    edit_->setReadOnly((style_ & ES_READONLY) != 0);
    const DWORD align = style_ & 0x3;
    edit_->setAlignment(align == ES_CENTER  ? Qt::AlignHCenter
                        : align == ES_RIGHT ? Qt::AlignRight
                                            : Qt::AlignLeft);
    if (style_ & (ES_UPPERCASE | ES_LOWERCASE))
      edit_->setValidator(new CaseValidator(style_ & ES_UPPERCASE, edit_));
    edit_->setTextMargins(1, 0, 1, 0);
  }
  QWidget* edit() const { return edit_; }
  bool SelectsAllOnTab() const override { return true; }
  std::string Text() const override { return QStringToAnsi(edit_->text()); }
  // Each code-page byte becomes one UTF-16 unit, so this is also the byte length of Text().
  std::size_t TextLength() const override { return static_cast<std::size_t>(edit_->text().size()); }
  void SetText(std::string_view text) override { edit_->setText(Converted(text)); }

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    handled = true;
    const int length = static_cast<int>(edit_->text().size());
    switch (msg) {
      case EM_SETSEL: {
        const int start = static_cast<int>(static_cast<LONG_PTR>(wParam));
        int end = static_cast<int>(lParam);
        // A negative start removes the selection; a negative end means the end of the text, and
        // both ends are capped at the length: with 5 characters, (2, -1) selects 2 to 5.
        if (start < 0) {
          edit_->deselect();
          return 0;
        }
        if (end < 0) end = length;
        const int from = std::min(start, length), to = std::min(end, length);
        edit_->setSelection(from, to - from);
        return 0;
      }
      case EM_GETSEL: {
        // With nothing selected, both ends report the caret.
        const int start = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
        const int end = edit_->hasSelectedText() ? edit_->selectionEnd() : edit_->cursorPosition();
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
        // Each end is capped at 0xFFFF to fit its 16 bits; larger positions come only through the
        // pointers.
        return MAKELONG(std::min(start, 0xFFFF), std::min(end, 0xFFFF));
      }
      case EM_REPLACESEL:
        // Replaces the selection, or inserts at the caret, with the same case conversion as
        // SetText.
        edit_->insert(Converted(TextParameter(lParam)));
        return 0;
      case EM_SCROLLCARET:
        return TRUE;  // a line edit keeps its cursor in view
      case EM_GETLINECOUNT:
        return 1;
      case EM_SETREADONLY:
        // The style bit is kept in step, so style_ reports the read-only state.
        style_ = wParam != 0 ? style_ | ES_READONLY : style_ & ~ES_READONLY;
        edit_->setReadOnly(wParam != 0);
        return TRUE;
      default:
        handled = false;
        return 0;
    }
  }

 private:
  QString Converted(std::string_view text) const {
    const QString converted = AnsiToQString(text);
    if (style_ & ES_UPPERCASE) return UpperCaseEachCharacter(converted);
    if (style_ & ES_LOWERCASE) return LowerCaseEachCharacter(converted);
    return converted;
  }

  QLineEdit* edit_;
};

// Multi-line edit box; positions count "\r\n" as two characters, as on Windows.
class TextBoxControl : public ControlWindow {
 public:
  TextBoxControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
      : ControlWindow(item, dialog) {
    box_ = new TextBoxWidget(parent, (style_ & ES_READONLY) != 0);
    box_->setHorizontalScrollBarPolicy((style_ & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
    box_->setVerticalScrollBarPolicy((style_ & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const bool framed =
        (style_ & WS_BORDER) != 0 || (exStyle_ & (WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME)) != 0;
    box_->setFrameStyle(framed ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
  }
  QWidget* box() const { return box_; }
  bool SelectsAllOnTab() const override { return true; }
  // Enter goes to the box only with ES_WANTRETURN and while it is editable.
  bool WantsReturn() const override { return (style_ & ES_WANTRETURN) != 0 && !box_->readOnly(); }
  std::string Text() const override { return box_->buffer().text(); }
  std::size_t TextLength() const override { return box_->buffer().size(); }
  void SetText(std::string_view text) override {
    box_->buffer().SetText(text);
    box_->TextChanged();
  }

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    TextBuffer& buffer = box_->buffer();
    handled = true;
    switch (msg) {
      case EM_SETSEL: {
        // The old ends are kept to repaint only when the selection moves, from the earlier of old
        // and new start.
        const std::size_t before = buffer.selectionStart(), beforeEnd = buffer.selectionEnd();
        const auto start = static_cast<LONG_PTR>(wParam);
        if (start < 0) {
          // A negative start collapses the selection onto the caret.
          buffer.Select(buffer.caret(), buffer.caret());
        } else {
          // A negative lParam selects to the end of the buffer.
          const std::size_t end = lParam < 0 ? buffer.size() : static_cast<std::size_t>(lParam);
          buffer.Select(static_cast<std::size_t>(start), end);
        }
        if (buffer.selectionStart() != before || buffer.selectionEnd() != beforeEnd)
          box_->TextChanged(std::min(before, buffer.selectionStart()));
        return 0;
      }
      case EM_GETSEL: {
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(buffer.selectionStart());
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(buffer.selectionEnd());
        return MAKELONG(std::min<std::size_t>(buffer.selectionStart(), 0xFFFF),
                        std::min<std::size_t>(buffer.selectionEnd(), 0xFFFF));
      }
      case EM_REPLACESEL: {
        // Taken before the replacement moves the selection, so repainting starts where the new
        // text begins.
        const std::size_t changedFrom = buffer.selectionStart();
        buffer.ReplaceSelection(TextParameter(lParam));
        box_->TextChanged(changedFrom);
        box_->ScrollToCaret();
        return 0;
      }
      case EM_SCROLLCARET:
        box_->ScrollToCaret();
        return TRUE;
      case EM_GETLINECOUNT:
        return static_cast<LRESULT>(buffer.lineCount());
      case EM_GETFIRSTVISIBLELINE:
        return box_->FirstVisibleLine();
      case EM_SETREADONLY:
        style_ = wParam != 0 ? style_ | ES_READONLY : style_ & ~ES_READONLY;
        box_->setReadOnly(wParam != 0);
        return TRUE;
      default:
        handled = false;
        return 0;
    }
  }

 private:
  TextBoxWidget* box_;
};

}  // namespace

std::shared_ptr<ControlWindow> CreateControl(const DialogItemTemplate& item, DialogWindow& dialog,
                                             QWidget* parent, const QRect& geometry) {
  std::shared_ptr<ControlWindow> control;
  QWidget* widget = nullptr;
  QRect place = geometry;
  // The class name must match exactly, capitals included.
  if (item.className == "STATIC") {
    auto created = std::make_shared<StaticControl>(item, dialog, parent);
    widget = created->label();
    // Labels never take focus; NoFocus also makes the focus step below skip them.
    widget->setFocusPolicy(Qt::NoFocus);
    control = created;
  } else if (item.className == "BUTTON") {
    auto created = std::make_shared<ButtonControl>(item, dialog, parent);
    widget = created->button();
    control = created;
  } else if (item.className == "COMBOBOX") {
    auto created = std::make_shared<ComboControl>(item, dialog, parent);
    QComboBox* combo = created->combo();
    // The template's height includes the dropped-down list.
    const int closedHeight = combo->sizeHint().height();
    // With a template height of 100, a closed height of 24 and items 18 high, (100 - 24) / 18
    // gives 4 visible items; never fewer than 1.
    const int itemHeight = combo->fontMetrics().height() + 2;
    combo->setMaxVisibleItems(std::max(1, (geometry.height() - closedHeight) / itemHeight));
    place.setHeight(closedHeight);
    widget = combo;
    control = created;
  } else if (item.className == "LISTBOX") {
    auto created = std::make_shared<ListBoxControl>(item, dialog, parent);
    widget = created->list();
    control = created;
  } else if (item.className == "EDIT" && (item.style & ES_MULTILINE) != 0) {
    auto created = std::make_shared<TextBoxControl>(item, dialog, parent);
    widget = created->box();
    control = created;
  } else if (item.className == "EDIT") {
    auto created = std::make_shared<EditControl>(item, dialog, parent);
    widget = created->edit();
    control = created;
  } else {
    // An unknown class makes no control and no widget.
    return nullptr;
  }
  // Controls that take focus reach it by Tab only with WS_TABSTOP; without it, only by a click.
  if (widget->focusPolicy() != Qt::NoFocus)
    widget->setFocusPolicy((item.style & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
  widget->setGeometry(place);
  control->Attach(control, widget);
  widget->setVisible((item.style & WS_VISIBLE) != 0);
  return control;
}

}  // namespace varnel::posix::ui
