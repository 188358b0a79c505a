/*
 * A QLayout that wraps its visible items into rows. Arrange does both the measuring for
 * heightForWidth and the placing for setGeometry, so the height reported and the rows drawn come
 * from one pass of the same rule. Items whose isEmpty is true take no place. The layout owns its
 * QLayoutItem objects and deletes them when it is destroyed.
 */
#include "app/FlowLayout.h"

#include <QWidget>

#include <algorithm>

TFlowLayout::TFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), HorizontalSpacing(horizontalSpacing), VerticalSpacing(verticalSpacing)
{}

TFlowLayout::~TFlowLayout()
{
    // Takes items until takeAt returns null. Deleting a QWidgetItem leaves its widget to the
    // widget's parent.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void TFlowLayout::addItem(QLayoutItem *item)
{
    Items.append(item);
}

int TFlowLayout::count() const
{
    return int(Items.size());
}

QLayoutItem *TFlowLayout::itemAt(int index) const
{
    // Out of range gives null, which is how QLayout's walk over itemAt finds the end.
    return index >= 0 && index < Items.size() ? Items[index] : nullptr;
}

QLayoutItem *TFlowLayout::takeAt(int index)
{
    return index >= 0 && index < Items.size() ? Items.takeAt(index) : nullptr;
}

int TFlowLayout::heightForWidth(int width) const
{
    // The zero height does not matter: measuring reads only the width.
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize TFlowLayout::minimumSize() const
{
    // The largest width and the largest height are taken separately, and they may come from
    // different items.
    QSize size;
    for (const QLayoutItem *item : Items)
        if (!item->isEmpty())
            size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : Items) {
        if (item->isEmpty())
            continue;
        // Items 40 and 60 wide with spacing 3 give 40 + 3 + 60 = 103.
        width += (width > 0 ? HorizontalSpacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void TFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int TFlowLayout::Arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : Items)
        if (!item->isEmpty())
            shown.append(item);
    int y = area.top();
    qsizetype first = 0;
    while (first < shown.size()) {
        // As many items as fit the width; at least one, however narrow the area.
        qsizetype end = first;
        int used = 0;
        int height = 0;
        int expanding = 0;
        for (; end < shown.size(); ++end) {
            const QSize hint = shown[end]->sizeHint();
            // In an area 100 wide with items 40, 30 and 40 and spacing 3, the running width is 40,
            // then 73, then 116. 116 is over 100, so the third item starts a new row.
            const int needed = used + (end > first ? HorizontalSpacing : 0) + hint.width();
            // The end > first test always places the row's first item, even one wider than the
            // area.
            if (end > first && needed > area.width())
                break;
            used = needed;
            height = std::max(height, hint.height());
            if (shown[end]->expandingDirections() & Qt::Horizontal)
                ++expanding;
        }
        if (apply) {
            // What the row leaves over goes to its expanding items, in equal parts.
            int spare = std::max(0, area.width() - used);
            int x = area.left();
            for (qsizetype i = first; i < end; ++i) {
                QSize size = shown[i]->sizeHint();
                if (expanding > 0 && (shown[i]->expandingDirections() & Qt::Horizontal)) {
                    // The divisor shrinks each time, so the last item takes the remainder and the
                    // parts sum exactly to spare. A spare of 10 over 3 items gives 3, 3 and 4.
                    const int extra = spare / expanding--;
                    spare -= extra;
                    size.rwidth() += extra;
                }
                // Items shorter than the row's tallest are centred vertically within it.
                shown[i]->setGeometry(QRect(QPoint(x, y + (height - size.height()) / 2), size));
                x += size.width() + HorizontalSpacing;
            }
        }
        y += height + VerticalSpacing;
        first = end;
    }
    if (!shown.isEmpty())
        y -= VerticalSpacing;
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}
