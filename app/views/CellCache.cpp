/*
 * Caches an image of each table cell's drawing, so a repaint can copy pixels instead of drawing
 * the cell again. Begin checks that the painter draws straight into an image at a whole-pixel
 * scale and records the look the images depend on, clearing everything when that look has changed.
 * Paint finds a cell's entry by text and size: a first sighting is recorded as Seen, a second
 * marks it Waiting and sets Pending, and a Ready entry is copied in. MakePending renders each
 * Waiting cell alone and keeps the image only when the cell stays inside its rectangle and covers
 * its ground; otherwise the entry becomes Direct.
 */
#include "app/views/CellCache.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool IsWhole(qreal value)
{
    return value == std::round(value);
}

} // namespace

bool TCellCache::Begin(const QPainter &painter, const QWidget &widget)
{
    // The image the painter really draws into: the backing store's, a grab's pixmap's
    // or the target of QWidget::render.
    const QPaintEngine *engine = painter.paintEngine();
    const QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    const QImage &target = *static_cast<const QImage *>(device);
    // The depth must be a whole number of bytes, at least one, because MakeImage compares lines
    // with memcmp in byte counts.
    if (target.depth() < 8 || target.depth() % 8 != 0)
        return false;
    // Cached images are copied with full opacity and SourceOver, so a painter in any other state
    // would not reproduce a normal draw.
    if (painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    // Copies land on whole pixels only under the pixel ratio's scale and a translation
    // by whole pixels.
    const qreal ratio = target.devicePixelRatio();
    const QTransform transform = painter.deviceTransform();
    // For example, ratio 2 with a device scale of 2 and an offset of (30, 12) passes, while a
    // ratio of 1.5, a rotation or an offset of 30.5 fails.
    if (ratio < 1 || !IsWhole(ratio) || transform.type() > QTransform::TxScale ||
        transform.m11() != ratio || transform.m22() != ratio || !IsWhole(transform.dx()) ||
        !IsWhole(transform.dy()))
        return false;

    Drawn.PixelRatio = int(ratio);
    Drawn.Format = target.format();
    const TLook look = WidgetLook(widget);
    // A change of font, palette, colour group, style, direction or DPI drops every cached image.
    if (!(look == Drawn)) {
        Clear();
        Drawn = look;
    }
    return true;
}

bool TCellCache::Paint(QPainter &painter, int col, int row, const QRect &rect, const QString &text)
{
    // operator[] creates an empty list for a cell that is seen for the first time.
    std::vector<TEntry> &entries = Cells[{col, row}];
    // Images of another size belong to a layout that is gone.
    std::erase_if(entries, [&rect](const TEntry &entry) { return entry.Size != rect.size(); });
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&text](const TEntry &entry) { return entry.Text == text; });
    if (found == entries.end()) {
        // A new text goes in front as Seen, with no image yet; beyond EntriesPerCell, the least
        // recently used entry at the back is dropped.
        entries.insert(entries.begin(), TEntry{text, rect.size(), TState::Seen, QImage()});
        if (entries.size() > std::size_t(EntriesPerCell))
            entries.pop_back();
        return false;
    }
    // Moves the hit to the front, which keeps the list in most-recently-used order.
    std::rotate(entries.begin(), found, found + 1);
    TEntry &entry = entries.front();
    switch (entry.State) {
    case TState::Ready:
        painter.drawImage(rect.topLeft(), entry.Image);
        return true;
    // The second paint of the same text and size asks for an image, which MakePending will render.
    case TState::Seen:
        entry.State = TState::Waiting;
        Pending = true;
        return false;
    case TState::Waiting:
    // Waiting and Direct entries return false, so the caller draws them normally.
    case TState::Direct:
        break;
    }
    return false;
}

void TCellCache::MakePending(const QWidget &widget, const QRect &client,
                             const std::function<QRect(int col, int row)> &cellRect,
                             const std::function<QString(int col, int row)> &cellText,
                             const TRender &render)
{
    // Does nothing unless some Paint has marked an entry Waiting since the last run.
    if (!Pending)
        return;
    Pending = false;
    if (!(WidgetLook(widget) == Drawn)) {
        Clear(); // changed since the paint: the next one starts over
        return;
    }
    for (auto &[cell, entries] : Cells) {
        const auto [col, row] = cell;
        for (TEntry &entry : entries) {
            if (entry.State != TState::Waiting)
                continue;
            const QRect rect = cellRect(col, row);
            // The callbacks give the cell's current rectangle and text.
            if (rect.size() != entry.Size || cellText(col, row) != entry.Text) {
                entry.State = TState::Seen; // the cell shows something else by now
                continue;
            }
            entry.Image = MakeImage(client, rect, col, row, render);
            // A null image means the cell cannot be cached; as Direct, the entry is not tried
            // again until it is dropped or cleared.
            entry.State = entry.Image.isNull() ? TState::Direct : TState::Ready;
        }
    }
}

void TCellCache::Clear()
{
    Cells.clear();
    Pending = false;
}

int TCellCache::ImageCount() const
{
    int count = 0;
    for (const auto &[cell, entries] : Cells)
        for (const TEntry &entry : entries)
            count += entry.State == TState::Ready ? 1 : 0;
    return count;
}

TCellCache::TLook TCellCache::WidgetLook(const QWidget &widget) const
{
    // Starts from Drawn, so PixelRatio and Format, which come from the painter, carry over
    // unchanged.
    TLook look = Drawn;
    look.Font = widget.font();
    look.PaletteKey = widget.palette().cacheKey();
    // A disabled widget uses the Disabled group whether or not its window is active.
    look.Group = !widget.isEnabled()       ? QPalette::Disabled
                 : widget.isActiveWindow() ? QPalette::Active
                                           : QPalette::Inactive;
    look.Style = widget.style();
    look.Direction = widget.layoutDirection();
    look.DpiX = widget.logicalDpiX();
    look.DpiY = widget.logicalDpiY();
    return look;
}

QImage TCellCache::MakeImage(const QRect &client, const QRect &cell, int col, int row,
                             const TRender &render) const
{
    const int ratio = Drawn.PixelRatio;
    // Works in device pixels; for example, with client at (0, 0), 100x20 at ratio 2 gives a 200x40
    // image, and a 30x20 cell at (10, 0) maps to 60x40 at (20, 0).
    const QRect pixels(QPoint(0, 0), client.size() * ratio);
    const QRect inCell((cell.topLeft() - client.topLeft()) * ratio, cell.size() * ratio);
    // An empty cell, or one reaching outside the client, gets no image.
    if (inCell.isEmpty() || !pixels.contains(inCell))
        return QImage();

    // The cell drawn alone over black and over white, in the target's format: what it
    // leaves outside its rectangle shows as a change there, what lets the ground show
    // through as a difference inside it.
    const Qt::GlobalColor grounds[2] = {Qt::black, Qt::white};
    QImage drawn[2];
    QByteArray groundLines[2];
    for (int i = 0; i < 2; ++i) {
        drawn[i] = QImage(pixels.size(), Drawn.Format);
        if (drawn[i].isNull())
            return QImage();
        drawn[i].setDevicePixelRatio(ratio);
        // Converts DPI to dots per metre, for example 96 / 0.0254 ≈ 3780, so the images report the
        // widget's DPI.
        drawn[i].setDotsPerMeterX(qRound(Drawn.DpiX / 0.0254));
        drawn[i].setDotsPerMeterY(qRound(Drawn.DpiY / 0.0254));
        drawn[i].fill(grounds[i]);
        // One scanline of plain ground is kept, because every line of the freshly filled image
        // starts equal to it.
        groundLines[i] = QByteArray(reinterpret_cast<const char *>(drawn[i].constScanLine(0)),
                                    drawn[i].bytesPerLine());
        render(col, row, drawn[i]);
    }

    const int bytes = drawn[0].depth() / 8;
    const std::size_t cellLeft = std::size_t(inCell.left()) * bytes;
    const std::size_t cellWidth = std::size_t(inCell.width()) * bytes;
    const std::size_t lineWidth = std::size_t(pixels.width()) * bytes;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar *lines[2] = {drawn[0].constScanLine(y), drawn[1].constScanLine(y)};
        const bool cellLine = y >= inCell.top() && y <= inCell.bottom();
        for (int i = 0; i < 2; ++i) {
            const char *ground = groundLines[i].constData();
            const auto *line = reinterpret_cast<const char *>(lines[i]);
            // Lines above and below the cell must still be untouched ground on both images.
            if (!cellLine) {
                if (std::memcmp(line, ground, lineWidth) != 0)
                    return QImage();
                continue;
            }
            const std::size_t right = cellLeft + cellWidth;
            // Within a cell line, the bytes left and right of the cell must still be ground.
            if (std::memcmp(line, ground, cellLeft) != 0 ||
                std::memcmp(line + right, ground + right, lineWidth - right) != 0)
                return QImage();
        }
        // For example, a semi-transparent pixel comes out differently over black and over white,
        // and this rejects the cell.
        if (cellLine && std::memcmp(lines[0] + cellLeft, lines[1] + cellLeft, cellWidth) != 0)
            return QImage();
    }
    // The black-ground copy is used, though both renderings match inside the cell, so either would
    // do.
    QImage image = drawn[0].copy(inCell);
    image.setDevicePixelRatio(ratio);
    return image;
}
