// Single-byte (ANSI) text drawn from a table of each byte's glyph and advance
// in a font, made once per control: a stream brings new lines all the time,
// and laying out (shaping) each of them costs far more than drawing it. No
// kerning and no ligatures, as GDI draws a dialog's plain text; a character
// the font lacks takes its glyph from the font Qt falls back to.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <string_view>
#include <vector>

class QPainter;

namespace varnel::posix::ui {

class AnsiGlyphs {
 public:
  explicit AnsiGlyphs(const QFont& font);

  double Advance(char c) const { return entries_[static_cast<unsigned char>(c)].advance; }
  double Width(std::string_view text) const;

  // Glyphs placed on baselines, gathered from any number of texts and drawn
  // together with the painter's pen.
  class Run {
   public:
    explicit Run(const AnsiGlyphs& table) : table_(table), glyphs_(table.fonts_.size()) {}
    // Places `text` with its first character's origin at `start` (x, baseline
    // y); returns the x after its last character.
    double Add(std::string_view text, QPointF start);
    void Draw(QPainter& painter) const;
    void Clear();

   private:
    struct InFont {
      QList<quint32> indexes;
      QList<QPointF> positions;
    };
    const AnsiGlyphs& table_;
    std::vector<InFont> glyphs_;  // by the table's font
  };

 private:
  struct Entry {
    quint32 glyph = 0;
    int font = -1;  // in fonts_; -1: the character draws nothing (a control code)
    double advance = 0;
  };
  std::vector<QRawFont> fonts_;  // the font itself first, then those Qt fell back to
  std::array<Entry, 256> entries_{};
};

}  // namespace varnel::posix::ui
