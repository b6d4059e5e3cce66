// Where dialogs and notices open: dialogs centred on the window they belong to
// and wholly on its screen, the notice in the corner of the screen under the
// mouse; and boxes that only inform carry OK alone.
#include "shell/BaseDialog.h"
#include "shell/DialogPlacement.h"
#include "shell/TableViewSortProxy.h"
#include "shell/VdMessageBox.h"
#include "shell/ktclientmsgpopup.h"
#include "table/CheckBoxTableModel.h"
#include "table/view/CheckBoxTableView.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Runs dialog.exec(), calls look on it once it is shown, then closes it.
void execAndLook(BaseDialog& dialog, const std::function<void(BaseDialog&)>& look)
{
    QTimer::singleShot(0, &dialog, [&dialog, look] {
        look(dialog);
        dialog.done(0);
    });
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(99); }); // never hang
    dialog.exec();
}

} // namespace

TEST(DialogPlacement, CentredOnTheAnchorAndWhollyInTheArea)
{
    const QRect area(0, 0, 1600, 860);
    struct Case
    {
        const char* name;
        QRect anchor;
        QSize size;
        QRect expected;
    } cases[] = {
        {"inside", QRect(100, 100, 800, 600), QSize(300, 200), QRect(350, 300, 300, 200)},
        {"anchor at the bottom right, partly off", QRect(1400, 700, 800, 600), QSize(300, 200),
         QRect(1300, 660, 300, 200)},
        {"anchor off the top left", QRect(-900, -700, 800, 600), QSize(300, 200), QRect(0, 0, 300, 200)},
        {"larger than the screen", QRect(0, 0, 1600, 860), QSize(2000, 1000), QRect(0, 0, 1600, 860)},
    };
    for (const Case& c : cases) {
        const QRect got = DialogPlacement::centredOn(c.anchor, c.size, area);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(area.contains(got)) << c.name;
    }
}

TEST(DialogPlacement, AMessageBoxOpensCentredOnItsWindowAndOnScreen)
{
    const QRect area = screenArea();
    QWidget window;
    window.resize(area.width() / 2, area.height() / 2);
    struct Where
    {
        const char* name;
        QPoint topLeft;
        bool centred; // false: the window hangs off the screen, the box is pushed back
    } places[] = {
        {"middle", area.center() - QPoint(area.width() / 4, area.height() / 4), true},
        {"bottom right, partly off", area.bottomRight() - QPoint(area.width() / 8, area.height() / 8), false},
    };
    for (const Where& w : places) {
        window.move(w.topLeft);
        window.show();
        QWidget* child = new QWidget(&window); // boxes are often parented to a page inside the window
        QRect shown;
        {
            auto* box = new VdMessageBox(QStringLiteral("Please select at least one device."), child,
                                         VdMessageBox::ButtonOk, VdMessageBox::IconWarning);
            BaseDialog dialog(box, QStringLiteral("Prompt"), child);
            execAndLook(dialog, [&shown](BaseDialog& d) { shown = d.frameGeometry(); });
            delete box;
        }
        delete child;
        EXPECT_TRUE(area.contains(shown)) << w.name << ": " << shown.x() << "," << shown.y();
        if (w.centred)
            EXPECT_LE((shown.center() - window.frameGeometry().center()).manhattanLength(), 2) << w.name;
        window.hide();
    }
}

// The notice is not placed like a dialog: it rises from below the bottom edge of
// the screen under the mouse into that screen's bottom right corner, wholly inside
// its available area, wherever the active window is.
TEST(DialogPlacement, TheNoticeRisesIntoTheCornerOfTheScreenUnderTheCursor)
{
    const QRect area = screenArea();
    QWidget window;
    window.setGeometry(QRect(area.topLeft() + QPoint(20, 20), QSize(area.width() / 2, area.height() / 2)));
    window.show();
    QApplication::setActiveWindow(&window);
    QCursor::setPos(area.center());
    ktclientmsgpopup* popup = ktclientmsgpopup::GetInstance();
    popup->showMessage(QStringLiteral("The gateway is not valid."), 2);
    const QRect first = popup->geometry();
    QTest::qWait(350); // the slide takes 200 ms
    const QRect shown = popup->geometry();
    popup->closeNow();
    EXPECT_EQ(first.top(), area.bottom() + 1);
    EXPECT_EQ(first.x(), shown.x());
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y();
    EXPECT_EQ(shown.bottomRight(), area.bottomRight());
    EXPECT_EQ(shown.size(), popup->size());
}

// The one-name refusal only informs: OK alone.
TEST(DialogPlacement, ACheckRefusalHasOkOnly)
{
    CheckBoxTableModel model(nullptr, 0, 0);
    CheckBoxTableView view;
    view.setCheckModel(model.sortProxy(), 0);
    bool okOnly = false, seen = false;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<BaseDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            auto* box = qobject_cast<VdMessageBox*>(dialog->Content());
            okOnly = box && box->OkButton() && !box->CancelButton();
            dialog->done(0);
        }
    });
    Q_EMIT model.checkRefused(124);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(okOnly);
}
