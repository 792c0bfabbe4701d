#include "view_follower.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QTextEdit>

#include <algorithm>

namespace {

// Where `line` of `block` starts, in document coordinates; lays the
// document out up to the block if it is not yet.
qreal lineTop(const QTextBlock& block, const QTextLine& line)
{
    const QRectF rect = block.document()->documentLayout()->blockBoundingRect(block);
    return rect.top() + (line.isValid() ? line.y() : 0);
}

QTextLine lineAt(const QTextBlock& block, int position)
{
    const QTextLayout* layout = block.layout();
    return layout ? layout->lineForTextPosition(position - block.position()) : QTextLine();
}

} // namespace

bool ViewFollower::follow(QTextEdit* newView, const QPointer<QObject>& alive)
{
    QScrollBar* newBar = newView ? newView->verticalScrollBar() : nullptr;
    if (newView == view && newBar == bar)
        return true;
    if (bar) {
        QObject::disconnect(bar, nullptr, &context, nullptr);
        if (!alive)
            return false;
    }
    view = newView;
    bar = newBar;
    topLine = QTextCursor();
    clamping = pending = scheduled = false; // a move queued for a deleted bar never comes
    if (!newBar)
        return true;
    atEnd = newBar->value() >= newBar->maximum();
    rememberTopLine();
    QObject::connect(
        newBar, &QAbstractSlider::rangeChanged, &context, [this](int minimum, int maximum) {
            rangeChanged(minimum, maximum);
        },
        Qt::DirectConnection);
    if (!alive)
        return false;
    QObject::connect(
        newBar, &QAbstractSlider::valueChanged, &context, [this](int value) { valueChanged(value); },
        Qt::DirectConnection);
    return bool(alive);
}

void ViewFollower::rangeChanged(int minimum, int maximum)
{
    // Qt keeps the old value where it still fits: a view that wraps its lines
    // anew would show other text, and one at its end would stay behind it.
    if (maximum <= minimum)
        atEnd = true; // everything is in view
    if (!atEnd && bar->value() > maximum)
        clamping = true;
    if (editing) {
        pending = true;
    } else if (!std::exchange(scheduled, true)) {
        QPointer<QObject> self(&context);
        QMetaObject::invokeMethod(
            bar, [this, self] {
                if (self && std::exchange(scheduled, false))
                    settle();
            },
            Qt::QueuedConnection);
    }
}

void ViewFollower::valueChanged(int value)
{
    if (moving)
        return;
    if (std::exchange(clamping, false))
        return; // not the reader's doing: where they were is settled later
    atEnd = value >= bar->maximum();
    if (!atEnd)
        rememberTopLine();
}

void ViewFollower::settle()
{
    clamping = false;
    if (!bar)
        return;
    const int value = atEnd ? bar->maximum() : topLineOffset();
    if (value == bar->value())
        return;
    // A receiver of valueChanged may delete the widget, and this object with it.
    QPointer<QObject> self(&context);
    moving = true;
    bar->setValue(value);
    if (self)
        moving = false;
}

void ViewFollower::rememberTopLine()
{
    topLine = QTextCursor();
    if (!view || !bar || atEnd)
        return;
    QTextDocument* doc = view->document();
    const QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const int y = bar->value();
    // The last block that starts at or above y: a binary search, since the
    // layout's own hit test walks every block before it.
    int low = 0, high = doc->blockCount() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (layout->blockBoundingRect(doc->findBlockByNumber(middle)).top() <= y)
            low = middle;
        else
            high = middle - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(low);
    if (!block.isValid())
        return;
    const QRectF blockRect = layout->blockBoundingRect(block);
    QTextLine line;
    if (const QTextLayout* lines = block.layout()) {
        for (int i = 0; i < lines->lineCount() && blockRect.top() + lines->lineAt(i).y() <= y; ++i)
            line = lines->lineAt(i);
    }
    topLine = QTextCursor(doc);
    topLine.setPosition(block.position() + (line.isValid() ? line.textStart() : 0));
    intoLine = y - int(lineTop(block, line));
}

int ViewFollower::topLineOffset() const
{
    if (topLine.isNull() || !view || topLine.document() != view->document())
        return bar->value();
    // The cursor moved with the edits: it is where that line's text is now,
    // or at the start if the line itself was trimmed away.
    const QTextBlock block = topLine.block();
    if (!block.isValid())
        return bar->value();
    const QTextLine line = lineAt(block, topLine.position());
    const int into = line.isValid() ? std::min(intoLine, int(line.height())) : intoLine;
    return int(lineTop(block, line)) + into;
}
