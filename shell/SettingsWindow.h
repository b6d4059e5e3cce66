#pragma once
// The settings window of the one edition that keeps a default device password
// of the user's own: a password field and a save button. Any text is taken,
// the empty one included, and the window closes only once the password was
// saved; a failed save is shown to the user and the window stays open.
#include <QWidget>
#include <functional>

class QLineEdit;
class QLabel;
class QPushButton;

class SettingsWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    // Saves the password; true when it reached config.xml.
    using SaveFunction = std::function<bool(const QString& password)>;

    explicit SettingsWindow(SaveFunction save, QWidget* parent = nullptr);
    ~SettingsWindow() override = default;

    QLineEdit* PasswordEdit() const { return m_pEdit; }
    QPushButton* SaveButton() const { return m_pBtnSave; }

    // The default save: the settings' new default password, written to config.xml.
    static bool SaveToSettings(const QString& password);
    // Builds the window in a BaseDialog and runs it.
    static void Run(QWidget* parent);

Q_SIGNALS:
    void saved();

private:
    void OnSave();

    SaveFunction m_save;
    QLabel* m_pLabel = nullptr;
    QLineEdit* m_pEdit = nullptr;
    QPushButton* m_pBtnSave = nullptr;
};
