// rowDelegate: how the tables draw a cell. Rows are selected whole, so the
// style's focus frame around one cell is left out. A cell's text is shaped
// once and kept, elided to the column's width: shaping the text of every
// visible cell again was most of a repaint, and a change of selection (Ctrl+A
// above all) repaints every visible row. The picture is the style's own: the
// background, selection and everything but the text come from the style, and
// the text is placed, elided and coloured as the style places, elides and
// colours it. Texts of several lines, and painters that scale or rotate,
// are left to the style. GUI thread only.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <vector>

class QAbstractItemView;

namespace gui {

class rowDelegate : public QStyledItemDelegate {
 public:
  // Drops what it keeps whenever `view`'s font or style changes. Owned by
  // `view`.
  explicit rowDelegate(QAbstractItemView* view);

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& i) const override;

  // The most texts kept at once; past it they are all dropped and shaped
  // afresh. A screen shows a few hundred cells.
  static constexpr qsizetype kMaxKept = 4096;
  // The shaped texts kept now; for tests.
  qsizetype kept() const { return texts_.size(); }
  // Drops every shaped text.
  void forget() const;

  bool eventFilter(QObject* o, QEvent* e) override;

 protected:
  void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override;

 private:
  // Everything the shaped text depends on. The colour is not here: it is
  // the painter's pen at the time of drawing (selected or not, the cell's
  // tone), and the line's height is placed in the cell at drawing.
  struct textKey {
    QString text;
    int width;
    int font;
    int elide;
    int align;  // horizontal alignment and direction
    qreal dpr;
    bool operator==(const textKey& k) const {
      return width == k.width && font == k.font && elide == k.elide && align == k.align &&
             dpr == k.dpr && text == k.text;
    }
  };
  friend size_t qHash(const textKey& k, size_t seed) {
    return qHashMulti(seed, k.text, k.width, k.font, k.elide);
  }
  struct shaped {
    QStaticText text;
    // The laid-out line's size as the style rounds it for alignment.
    QSize size;
  };
  const shaped& laidOut(const QString& text, const QStyleOptionViewItem& o, int width,
                        qreal dpr) const;

  mutable QHash<textKey, shaped> texts_;
  mutable std::vector<QFont> fonts_;
};

}  // namespace gui
