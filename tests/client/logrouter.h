// The client library of the generated test module: a class of its own that
// takes, returns, receives and emits VnMessageUI widgets, and a C++ subclass
// of the widget.
#pragma once

#include <VnMessageUI.h>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariant>

// A log made by the client library: a VnMessageUI it knows by its own type.
class RoutedLog : public VnMessageUI
{
    Q_OBJECT

public:
    explicit RoutedLog(QWidget* parent = nullptr);
    ~RoutedLog() override;

    QString route() const;
    void setRoute(const QString& route);

    // How many RoutedLog objects exist.
    static int liveCount();

private:
    QString m_route;
};

class LogRouter : public QObject
{
    Q_OBJECT

public:
    explicit LogRouter(QObject* parent = nullptr);
    ~LogRouter() override;

    // The widget entries go to (not owned).
    VnMessageUI* target() const;
    void setTarget(VnMessageUI* target);

    // Widgets made in C++: one the caller owns, one its parent owns, and one
    // of the C++ subclass handed out as VnMessageUI* that its parent owns.
    VnMessageUI* makeLog() const;
    VnMessageUI* makeChildLog(QWidget* parent) const;
    VnMessageUI* makeRoutedLog(const QString& route, QWidget* parent) const;

    // The router takes ownership; deleteAdopted() (or the router's
    // destruction) deletes what it holds.
    void adopt(VnMessageUI* log);
    int adoptedCount() const;
    void deleteAdopted();

    // Logs text to the target (through the host's log()); false without one.
    bool route(int level, const QString& text);
    // Sends every entry, in order; the number sent.
    int routeAll(const QList<QString>& entries);
    // "key=value" for each entry (the value's string form), keys in order.
    QList<QString> describeSettings(const QMap<QString, QVariant>& settings) const;
    // The target's history.
    QList<QString> history() const;

    // Virtual calls made from C++ on the widget (Python overrides answer).
    QSize hintOf(VnMessageUI* log) const;
    bool sendPolish(VnMessageUI* log) const;

    // A virtual of the router's own receiving a widget; describeVia() calls it from C++.
    virtual QString describe(VnMessageUI* log) const;
    QString describeVia(VnMessageUI* log) const;

    // Emits routed(log, text).
    void announce(VnMessageUI* log, const QString& text);

signals:
    void routed(VnMessageUI* log, const QString& text);

private:
    VnMessageUI* m_target = nullptr;
    QList<VnMessageUI*> m_adopted;
};
