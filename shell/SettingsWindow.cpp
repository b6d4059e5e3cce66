/*
 * Asks for a default password and hands it to a save function given by the creator. Run() puts the
 * window in a dialog: the button calls OnSave(), a successful save emits saved(), and that signal
 * ends the dialog.
 */
#include "shell/SettingsWindow.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/BaseDialog.h"
#include "shell/VdMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kMaxPasswordLength = 1000;
}

SettingsWindow::SettingsWindow(SaveFunction save, QWidget* parent) : QWidget(parent), m_save(std::move(save))
{
    setMinimumSize(300, 120);
    m_pLabel = new QLabel(LanguageTable::text(312), this);
    // Any text (blanks and letters of every script included) goes into the
    // settings exactly as typed; config.xml keeps it enciphered as UTF-8.
    m_pEdit = new QLineEdit(this);
    m_pEdit->setMaxLength(kMaxPasswordLength);
    m_pEdit->setEchoMode(QLineEdit::Password);
    m_pBtnSave = new QPushButton(LanguageTable::text(215), this);
    m_pBtnSave->setFixedSize(80, 25);
    m_pBtnSave->setStyleSheet(QStringLiteral(".QPushButton{ color: white; }"));

    auto* column = new QVBoxLayout(this);
    auto* first = new QHBoxLayout;
    first->addWidget(m_pLabel);
    first->addWidget(m_pEdit);
    auto* second = new QHBoxLayout;
    // Stretches on both sides keep the fixed-size button centred.
    second->addStretch();
    second->addWidget(m_pBtnSave);
    second->addStretch();
    column->addLayout(first);
    column->addLayout(second);

    connect(m_pBtnSave, &QPushButton::clicked, this, &SettingsWindow::OnSave);
}

void SettingsWindow::OnSave()
{
    // Any text is a password here, the empty one included (devices may have none).
    const QString password = m_pEdit->text();
    // A missing save function counts as a failed save. Returning before saved() keeps the window
    // open with the typed text, so the user can try again.
    if (!m_save || !m_save(password)) {
        VdMessageBox::Show(this, LanguageTable::text(334));
        return;
    }
    Q_EMIT saved();
}

bool SettingsWindow::SaveToSettings(const QString& password)
{
    return VdAppSetting::GetInstance()->SetPassword(password);
}

void SettingsWindow::Run(QWidget* parent)
{
    auto* content = new SettingsWindow(&SettingsWindow::SaveToSettings, parent);
    BaseDialog dialog(content, LanguageTable::text(311), parent);
    // The dialog lives on the stack and exec() runs before it goes out of scope, so capturing it
    // by reference holds; with the dialog as context the connection ends together with it.
    QObject::connect(content, &SettingsWindow::saved, &dialog, [&dialog] { dialog.done(ResultConfirmed); });
    dialog.exec();
}
