#include "host_window.h"

#include <VnMessageUI.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <limits>

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("vnhost"));
    setWindowTitle(tr("vnhost"));

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    m_panels = new QHBoxLayout;
    m_log = new VnMessageUI(central);
    m_log->setObjectName(QStringLiteral("messages"));
    m_panels->addWidget(m_log);
    column->addLayout(m_panels, 1);

    auto* row = new QHBoxLayout;
    m_prompt = new QLabel(QStringLiteral(">>>"), central);
    m_prompt->setObjectName(QStringLiteral("prompt"));
    row->addWidget(m_prompt);
    m_console = new QLineEdit(central);
    m_console->setObjectName(QStringLiteral("console"));
    m_console->setPlaceholderText(tr("Python"));
    // A pasted line of any length gets in whole (QLineEdit cuts at 32767
    // characters by default, without a word).
    m_console->setMaxLength(std::numeric_limits<int>::max());
    row->addWidget(m_console, 1);
    column->addLayout(row);
    setCentralWidget(central);
    resize(720, 480);

    connect(m_console, &QLineEdit::returnPressed, this, [this] {
        const QString line = m_console->text();
        m_console->clear();
        emit consoleLine(line);
    });
}

void HostWindow::setConsolePrompt(const QString& prompt)
{
    m_prompt->setText(prompt);
}

VnMessageUI* HostWindow::messages() const
{
    return m_log.data();
}
