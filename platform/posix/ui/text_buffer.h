// The text of a multi-line edit box: the characters as the program set them
// (lines end in "\r\n"), an index of where each line starts, the selection,
// and the running width of the last line. Appending at the end costs only the
// appended text, however long the text already is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::posix::ui {

class TextBuffer {
 public:
  // Measures a run of characters (the display's font), for the line widths.
  using Measure = std::function<double(std::string_view)>;

  explicit TextBuffer(Measure measure);

  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  std::size_t lineCount() const { return lineStarts_.size(); }
  // Line `line` without its line end.
  std::string_view Line(std::size_t line) const;
  std::size_t LineStart(std::size_t line) const { return lineStarts_[line]; }
  std::size_t LineOf(std::size_t position) const;
  // Width of the widest line seen (it does not shrink when text goes away).
  double maxLineWidth() const { return maxLineWidth_; }
  // Horizontal place of a position within its line.
  double XOf(std::size_t position) const;

  void SetText(std::string_view text);
  // Replaces [start, end) by `text`.
  void Replace(std::size_t start, std::size_t end, std::string_view text);

  // Selection: the anchor and the caret; equal when nothing is selected.
  std::size_t anchor() const { return anchor_; }
  std::size_t caret() const { return caret_; }
  std::size_t selectionStart() const { return std::min(anchor_, caret_); }
  std::size_t selectionEnd() const { return std::max(anchor_, caret_); }
  void Select(std::size_t anchor, std::size_t caret);
  void ReplaceSelection(std::string_view text);

 private:
  void IndexLinesFrom(std::size_t line);
  double MeasureLine(std::size_t line) const;

  Measure measure_;
  std::string text_;
  std::vector<std::size_t> lineStarts_{0};
  double lastLineWidth_ = 0;
  double maxLineWidth_ = 0;
  std::size_t anchor_ = 0;
  std::size_t caret_ = 0;
};

}  // namespace varnel::posix::ui
