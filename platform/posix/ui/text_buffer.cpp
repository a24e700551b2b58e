/*
 * Keeps the edit text, a sorted vector of line start offsets, and widths measured through the
 * Measure callback, so line lookups, caret x positions and the widest-line extent need no full
 * rescan. SetText rebuilds all of it. Replace either extends the index and the last-line width
 * from the appended characters only, or cuts the index at the edited line and rescans from there
 * through IndexLinesFrom. Lines split on "\n" alone; a "\r" just before it is left out of the
 * line's content and width.
 */
#include "ui/text_buffer.h"

#include <algorithm>

namespace varnel::posix::ui {

TextBuffer::TextBuffer(Measure measure) : measure_(std::move(measure)) {}

std::string_view TextBuffer::Line(std::size_t line) const {
  const std::size_t start = lineStarts_[line];
  if (line + 1 == lineStarts_.size()) return std::string_view(text_).substr(start);
  std::size_t end = lineStarts_[line + 1] - 1;  // the "\n"
  if (end > start && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(start, end - start);
}

std::size_t TextBuffer::LineOf(std::size_t position) const {
  return static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position) -
                                  lineStarts_.begin()) -
         1;
}

double TextBuffer::XOf(std::size_t position) const {
  const std::size_t line = LineOf(position);
  // At the very end of the text the running last-line width is returned instead of measuring the
  // last line again; elsewhere the offset is clamped to the content, so a position on "\r" or "\n"
  // measures as the whole line.
  if (line + 1 == lineStarts_.size() && position == text_.size()) return lastLineWidth_;
  const std::string_view content = Line(line);
  return measure_(content.substr(0, std::min(position - lineStarts_[line], content.size())));
}

double TextBuffer::MeasureLine(std::size_t line) const { return measure_(Line(line)); }

void TextBuffer::SetText(std::string_view text) {
  text_.assign(text);
  lineStarts_.assign(1, 0);
  maxLineWidth_ = 0;
  IndexLinesFrom(0);
  anchor_ = caret_ = 0;
}

void TextBuffer::Replace(std::size_t start, std::size_t end, std::string_view text) {
  start = std::min(start, text_.size());
  end = std::clamp(end, start, text_.size());
  const std::size_t firstLine = LineOf(start);
  const bool appending = start == text_.size();
  text_.replace(start, end - start, text);
  // Starts after the edited line's own start are dropped; both branches below rebuild them.
  lineStarts_.resize(firstLine + 1);
  if (appending) {
    // Only the appended characters are looked at: the index and the width of
    // the last line grow from where they were.
    for (std::size_t i = start; i < text_.size(); ++i) {
      if (text_[i] != '\n') continue;
      const std::size_t lineEnd = i > start && text_[i - 1] == '\r' ? i - 1 : i;
      lastLineWidth_ += measure_(std::string_view(text_).substr(start, lineEnd - start));
      maxLineWidth_ = std::max(maxLineWidth_, lastLineWidth_);
      lineStarts_.push_back(i + 1);
      start = i + 1;
      lastLineWidth_ = 0;
    }
    std::string_view rest = std::string_view(text_).substr(start);
    // Leaving a trailing "\r" unmeasured keeps the width right when the next append starts with
    // its "\n", which then adds a zero-length run.
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);  // its "\n" may follow
    lastLineWidth_ += measure_(rest);
    maxLineWidth_ = std::max(maxLineWidth_, lastLineWidth_);
    return;
  }
  IndexLinesFrom(firstLine);
}

void TextBuffer::IndexLinesFrom(std::size_t line) {
  lineStarts_.resize(line + 1);
  for (std::size_t i = lineStarts_[line]; i < text_.size(); ++i)
    if (text_[i] == '\n') lineStarts_.push_back(i + 1);
  for (std::size_t l = line; l < lineStarts_.size(); ++l)
    maxLineWidth_ = std::max(maxLineWidth_, MeasureLine(l));
  lastLineWidth_ = MeasureLine(lineStarts_.size() - 1);
}

void TextBuffer::Select(std::size_t anchor, std::size_t caret) {
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
}

void TextBuffer::ReplaceSelection(std::string_view text) {
  const std::size_t start = selectionStart();
  Replace(start, selectionEnd(), text);
  anchor_ = caret_ = start + text.size();
}

}  // namespace varnel::posix::ui
