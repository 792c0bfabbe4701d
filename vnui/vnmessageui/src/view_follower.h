// Keeps a message log's view at its end while it is there, as a terminal
// does, and keeps what the reader looks at in place once they scrolled away.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QTextCursor>
#include <QtWidgets/QScrollBar>

class QTextEdit;

// Follows one view's vertical scroll bar through its signals:
// - while the view is at its end (or has nothing to scroll), every change of
//   the scroll range (new entries, a trim, a resize that wraps lines anew,
//   layout done later) moves it to the new end;
// - once the reader scrolls away from the end, by any means, each change of
//   the range keeps the text line at the top of the view where it was, also
//   when the lines above are wrapped anew or trimmed;
// - scrolling back to the end follows it again.
class ViewFollower
{
public:
    ViewFollower() = default;
    ViewFollower(const ViewFollower&) = delete;
    ViewFollower& operator=(const ViewFollower&) = delete;

    // Follows `view`'s current vertical scroll bar (none for null), starting
    // from where it is; a no-op while that is the bar it follows. False when
    // the widget `alive` watches was destroyed meanwhile: connect() tells the
    // bar (connectNotify), which may run code of a subclass.
    bool follow(QTextEdit* view, const QPointer<QObject>& alive);

private:
    void rangeChanged(int minimum, int maximum);
    void valueChanged(int value);
    void rememberTopLine();
    int topLineOffset() const;
    void moveTo(int value);

    QObject context; // the connections' receiver: they end with this object
    QPointer<QTextEdit> view;
    QPointer<QScrollBar> bar;
    bool atEnd = true;
    bool moving = false; // the value changes because this object moves it
    // The first character of the line at the top of the view, tracked through
    // edits of the document, and how far into that line the view starts.
    QTextCursor topLine;
    int intoLine = 0;
};
