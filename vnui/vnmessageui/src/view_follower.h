// Keeps a message log's view at its end while it is there, as a terminal
// does, and keeps what the reader looks at in place once they scrolled away.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QTextCursor>
#include <QtWidgets/QScrollBar>

#include <utility>

class QTextEdit;

// Follows one view's vertical scroll bar through its signals:
// - while the view is at its end (or has nothing to scroll), every change of
//   the scroll range (new entries, a trim, a resize that wraps lines anew,
//   layout done later) moves it to the new end;
// - once the reader scrolls away from the end, by any means, each change of
//   the range keeps the text line at the top of the view where it was, also
//   when the lines above are wrapped anew or trimmed;
// - scrolling back to the end follows it again.
// The bar is moved only outside Qt's own handling of a range change, whose
// code goes on with the bar after the signal (code reacting to the move may
// delete the view): right after an edit made through edit(), else from the
// event loop, before the view is painted again.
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

    // Runs `change`, an edit of the view's document, then moves the bar as
    // the edit requires. The caller looks afterwards whether its widget (and
    // this object with it) still exists: code reacting to the edit or to the
    // move may have deleted it.
    template <typename Change>
    void edit(Change&& change)
    {
        QPointer<QObject> self(&context);
        ++editing;
        std::forward<Change>(change)();
        if (!self)
            return;
        if (--editing == 0 && std::exchange(pending, false))
            settle();
    }

private:
    void rangeChanged(int minimum, int maximum);
    void valueChanged(int value);
    void settle();
    void rememberTopLine();
    int topLineOffset() const;

    QObject context; // the connections' receiver: they end with this object
    QPointer<QTextEdit> view;
    QPointer<QScrollBar> bar;
    bool atEnd = true;
    bool moving = false;    // the value changes because this object moves it
    bool clamping = false;  // Qt is about to pull the value into a smaller range
    int editing = 0;        // inside edit() (nested when the edit logs): the move waits for its end
    bool pending = false;   // a move waits for the edit's end
    bool scheduled = false; // a move waits for the event loop
    // The first character of the line at the top of the view, tracked through
    // edits of the document, and how far into that line the view starts.
    QTextCursor topLine;
    int intoLine = 0;
};
