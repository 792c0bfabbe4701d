// VnMessageUIWrapper: the C++ object behind every VnMessageUI created from
// Python. Its virtual overrides offer each of Qt's calls to a Python override
// first (override_dispatch.h) and fall back to the inherited implementation.
#pragma once

#include <VnMessageUI.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QVariant>

class VnMessageUIWrapper : public ::VnMessageUI
{
public:
    explicit VnMessageUIWrapper(QWidget* parent);
    ~VnMessageUIWrapper() override;

    // The meta-object: a Python override's answer, else the one PySide2
    // builds for the Python class (its Signals, Slots and Properties), else
    // the host's. Never null.
    const QMetaObject* metaObject() const override;
    // The host's meta-calls first, then the Python class's slots and properties.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override;
    // The host's class names first, then the Python class names.
    void* qt_metacast(const char* className) override;

    // QObject
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void customEvent(QEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

    // QWidget
    void setVisible(bool visible) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void actionEvent(QActionEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    void changeEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;

    // QPaintDevice
    int devType() const override;
    QPaintEngine* paintEngine() const override;
    int metric(PaintDeviceMetric metric) const override;
    void initPainter(QPainter* painter) const override;
    QPaintDevice* redirected(QPoint* offset) const override;
    QPainter* sharedPainter() const override;

    // The meta-object when Python gives none: PySide2's for the bound Python
    // object, the host's when none is bound. Call with the interpreter lock held.
    const QMetaObject* boundMetaObject() const;
};
