// The host application's main window: its message log (a host-made
// VnMessageUI) and, under it, a console line that runs Python.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class VnMessageUI;

class HostWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit HostWindow(QWidget* parent = nullptr);

    // The host's log; null once it was deleted (scripts may delete it).
    VnMessageUI* messages() const;
    QLineEdit* console() const { return m_console; }
    // The prompt beside the console: ">>>", or "..." while a statement continues.
    void setConsolePrompt(const QString& prompt);
    // The row that holds the host's log; scripts may add panels beside it.
    QHBoxLayout* panels() const { return m_panels; }

signals:
    void consoleLine(const QString& line);

private:
    QPointer<VnMessageUI> m_log;
    QLabel* m_prompt;
    QLineEdit* m_console;
    QHBoxLayout* m_panels;
};
