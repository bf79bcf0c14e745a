#include "gui/widgets/table_cells.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace gui {

namespace {

// More fonts than a table ever uses (the program font and its bold): past
// it, something keeps changing them, and the old texts are of no use.
constexpr size_t kMaxFonts = 8;

// The line the style lays a cell's text out on: no wrapping, the cell's
// direction and alignment.
QTextOption lineOption(const QStyleOptionViewItem& o) {
  QTextOption t;
  t.setWrapMode(QTextOption::ManualWrap);
  t.setTextDirection(o.direction);
  t.setAlignment(QStyle::visualAlignment(o.direction, o.displayAlignment));
  return t;
}

// What this delegate draws as the style would; anything else (icons, check
// boxes, wrapped or several lines, a table that highlights only the text,
// a scaled or turned painter) goes to the style as it is.
bool drawnHere(const QStyleOptionViewItem& o, const QPainter* p) {
  constexpr auto others = QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDecoration;
  if (o.features & others) return false;
  if (!o.showDecorationSelected) return false;
  if (p->transform().type() > QTransform::TxTranslate) return false;
  for (QChar c : o.text) {
    if (c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      return false;
    }
  }
  return true;
}

}  // namespace

rowDelegate::rowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view) {
  if (view) view->installEventFilter(this);
}

void rowDelegate::forget() const {
  texts_.clear();
  fonts_.clear();
}

bool rowDelegate::eventFilter(QObject* o, QEvent* e) {
  // The base class takes whatever it watches for an editor: the view is
  // not one.
  if (o != parent()) return QStyledItemDelegate::eventFilter(o, e);
  switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ApplicationFontChange:
      forget();
      break;
    default:
      break;
  }
  return false;
}

void rowDelegate::initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const {
  QStyledItemDelegate::initStyleOption(o, i);
  o->state &= ~QStyle::State_HasFocus;
}

const rowDelegate::shaped& rowDelegate::laidOut(const QString& text, const QStyleOptionViewItem& o,
                                                int width, qreal dpr) const {
  const QFont& f = o.font;
  const QTextOption lo = lineOption(o);
  const int align = static_cast<int>(lo.alignment() & Qt::AlignHorizontal_Mask) |
                    (o.direction == Qt::RightToLeft ? 1 << 30 : 0);
  int font = -1;
  for (size_t k = 0; k < fonts_.size(); ++k) {
    if (fonts_[k] == f) {
      font = static_cast<int>(k);
      break;
    }
  }
  if (font < 0) {
    if (fonts_.size() >= kMaxFonts) forget();
    fonts_.push_back(f);
    font = static_cast<int>(fonts_.size()) - 1;
  }
  textKey key{text, width, font, static_cast<int>(o.textElideMode), align, dpr};
  if (auto it = texts_.constFind(key); it != texts_.constEnd()) return it.value();
  if (texts_.size() >= kMaxKept) texts_.clear();

  // The whole text first, as the style measures it: its line's height
  // places it, its natural width decides the elision.
  QTextLayout whole(text, f);
  QTextOption option;
  option.setWrapMode(QTextOption::ManualWrap);
  whole.setTextOption(option);
  whole.beginLayout();
  QTextLine line = whole.createLine();
  line.setLineWidth(width);
  line.setPosition(QPointF(0, 0));
  whole.endLayout();
  const bool elided = line.naturalTextWidth() > width;
  const int height = static_cast<int>(std::lround(whole.boundingRect().height()));

  shaped s{QStaticText(elided ? QFontMetrics(f).elidedText(text, o.textElideMode, width) : text),
           QSize(width, height)};
  s.text.setTextFormat(Qt::PlainText);
  s.text.setTextOption(lo);
  s.text.setTextWidth(width);
  s.text.setPerformanceHint(QStaticText::AggressiveCaching);
  return texts_.insert(key, s).value();
}

void rowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                        const QModelIndex& i) const {
  QStyleOptionViewItem o = option;
  initStyleOption(&o, i);
  if (!drawnHere(o, p)) {
    QStyledItemDelegate::paint(p, option, i);
    return;
  }
  const QString text = o.text;
  o.text.clear();
  o.features &= ~QStyleOptionViewItem::HasDisplay;
  const QWidget* w = o.widget;
  QStyle* style = w ? w->style() : QApplication::style();
  // Background, selection and the rest, all but the text.
  style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
  if (text.isEmpty()) return;
  // The text takes the whole cell but the style's margins; the line is laid
  // out across it and centred on the whole text's height.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
  const QRect r = o.rect.adjusted(margin, 0, -margin, 0);
  if (r.width() <= 0) return;
  const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
  const shaped& s = laidOut(text, o, r.width(), dpr);
  const QRect line = QStyle::alignedRect(Qt::LayoutDirectionAuto, o.displayAlignment, s.size, r);
  QPalette::ColorGroup cg = !(o.state & QStyle::State_Enabled) ? QPalette::Disabled
                            : (o.state & QStyle::State_Active) ? QPalette::Normal
                                                               : QPalette::Inactive;
  p->save();
  p->setClipRect(o.rect, Qt::IntersectClip);
  p->setFont(o.font);
  p->setPen(o.palette.color(
      cg, (o.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  p->drawStaticText(QPointF(r.x(), line.top()), s.text);
  p->restore();
}

}  // namespace gui
