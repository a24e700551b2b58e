/*
 * Gives a scroll area's two scroll bars a proxy style that paints each bar as flat filled
 * rectangles. The groove takes the window color, the slider a mid-toned border around a
 * button-colored face (midlight while dragged), and the arrow buttons button-colored boxes with
 * the base style's arrow glyphs. Any other control is drawn by the proxied style unchanged, and
 * one style object serves every bar.
 */
#include "ui/solid_scroll_bars.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <utility>

namespace varnel::posix::ui {
namespace {

class SolidScrollBarStyle : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Anything but a scroll bar with slider options keeps the base style's drawing.
    if (control != CC_ScrollBar || bar == nullptr) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const QPalette& colors = bar->palette;
    painter->fillRect(bar->rect, colors.color(QPalette::Window));
    const QRect handle = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    if (handle.isValid()) {
      // The slider looks pressed only while the mouse holds the slider itself, not an arrow or the
      // groove.
      const bool dragged = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
      painter->fillRect(handle, colors.color(QPalette::Mid));
      painter->fillRect(handle.adjusted(1, 1, -1, -1),
                        colors.color(dragged ? QPalette::Midlight : QPalette::Button));
    }
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const std::pair<SubControl, PrimitiveElement> arrows[] = {
        {SC_ScrollBarSubLine, horizontal ? PE_IndicatorArrowLeft : PE_IndicatorArrowUp},
        {SC_ScrollBarAddLine, horizontal ? PE_IndicatorArrowRight : PE_IndicatorArrowDown}};
    for (const auto& [button, arrow] : arrows) {
      const QRect place = subControlRect(control, bar, button, widget);
      if (!place.isValid()) continue;
      painter->fillRect(place, colors.color(QPalette::Button));
      QStyleOption glyph(*bar);
      glyph.rect = place;
      drawPrimitive(arrow, &glyph, painter, widget);
    }
  }
};

}  // namespace

void UseSolidScrollBars(QAbstractScrollArea& area) {
  // Made once and parented to the application, so all bars share one style and it goes with the
  // application, not with an area.
  static QStyle* const style = [] {
    auto* created = new SolidScrollBarStyle;
    created->setParent(QApplication::instance());
    return created;
  }();
  for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
    bar->setStyle(style);
    bar->setAttribute(Qt::WA_OpaquePaintEvent);  // its style fills it: the frame beneath need not paint
  }
}

}  // namespace varnel::posix::ui
