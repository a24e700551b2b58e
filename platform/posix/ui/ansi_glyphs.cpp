/*
 * Builds, once per font, a table of each byte's glyph, font and advance. Runs then gather glyphs
 * from many texts, grouped by font, and draw each group with a single drawGlyphRun. A Run sizes
 * its per-font lists from fonts_ when it is made; the constructor has already added every fallback
 * font by then.
 */
#include "ui/ansi_glyphs.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <string>

#include "ui/ansi_text.h"

namespace varnel::posix::ui {

AnsiGlyphs::AnsiGlyphs(const QFont& font) {
  fonts_.push_back(QRawFont::fromFont(font));
  const QFontMetricsF metrics(font);
  for (int byte = 0; byte < 256; ++byte) {
    // Each byte is converted alone, so its advance ignores neighbours: no kerning.
    const QString character = AnsiToQString(std::string(1, static_cast<char>(byte)));
    Entry& entry = entries_[static_cast<std::size_t>(byte)];
    entry.advance = metrics.horizontalAdvance(character);
    // The glyph as Qt's own layout picks it, fallback font included.
    QTextLayout layout(character, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // The first run holding a glyph gives the font; a byte whose layout gives none keeps font -1
    // and still advances.
    for (const QGlyphRun& run : layout.glyphRuns()) {
      if (run.glyphIndexes().isEmpty()) continue;
      const auto known = std::ranges::find(fonts_, run.rawFont());
      // Taken before any push_back, so a new font gets the index it is about to occupy.
      entry.font = static_cast<int>(known - fonts_.begin());
      if (known == fonts_.end()) fonts_.push_back(run.rawFont());
      entry.glyph = run.glyphIndexes().front();
      break;
    }
  }
}

double AnsiGlyphs::Width(std::string_view text) const {
  double width = 0;
  for (char c : text) width += Advance(c);
  return width;
}

double AnsiGlyphs::Run::Add(std::string_view text, QPointF start) {
  double x = start.x();
  for (char c : text) {
    // The unsigned cast makes bytes above 0x7F index entries 128–255 instead of going negative.
    const Entry& entry = table_.entries_[static_cast<unsigned char>(c)];
    if (entry.font >= 0) {
      InFont& inFont = glyphs_[static_cast<std::size_t>(entry.font)];
      inFont.indexes.push_back(entry.glyph);
      inFont.positions.push_back(QPointF(x, start.y()));
    }
    // Added for glyphless bytes too, so the x returned matches Width of the same text.
    x += entry.advance;
  }
  return x;
}

void AnsiGlyphs::Run::Draw(QPainter& painter) const {
  for (std::size_t font = 0; font < glyphs_.size(); ++font) {
    if (glyphs_[font].indexes.isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(table_.fonts_[font]);
    run.setGlyphIndexes(glyphs_[font].indexes);
    run.setPositions(glyphs_[font].positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
}

// The per-font lists are emptied but kept, so the Run can be refilled for the next paint.
void AnsiGlyphs::Run::Clear() {
  for (InFont& inFont : glyphs_) {
    inFont.indexes.clear();
    inFont.positions.clear();
  }
}

}  // namespace varnel::posix::ui
