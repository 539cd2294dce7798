// The themes in the workspace window: the saved theme comes back when the window opens and lies
// behind the detail column, and the account menu's "themes" action opens the gallery with the
// window's own theme store.
#include "appearance/ThemeStore.h"
#include "appearance/views/ThemeBackground.h"
#include "appearance/views/ThemeGallery.h"
#include "store/Store.h"
#include "support/FakeThemes.h"
#include "support/Harnesses.h"
#include "ui/Theme.h"
#include "workspace/Sheet.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

class TestThemeWorkspace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savedThemeBehindTheDetailColumn()
    {
        ManagementHarness harness;
        FakeThemes themes(*harness.service);
        QSettings().setValue(QStringLiteral("nativeTheme"), QStringLiteral("theme-3"));
        QSettings().setValue(QStringLiteral("themeTransparency"), 85);
        Store *store = harness.readyStore();
        QVERIFY(store);
        WorkspaceView view(store);
        view.resize(1460, 900);
        view.show();
        QTRY_COMPARE(view.themes()->current(), QStringLiteral("theme-3"));
        QVERIFY(!view.themes()->image().isNull());
        // theme-3 is a dark picture: the window turns dark with it.
        QTRY_COMPARE(Theme::current(), Theme::Scheme::Dark);
        QVERIFY(view.findChild<ThemeBackground *>());
        QCoreApplication::processEvents();
        view.grab().save(QStringLiteral("/tmp/themes-workspace-dark.png"));

        view.openSheet(*sheets::fromAction(QStringLiteral("themes")));
        auto *gallery = qobject_cast<ThemeGallery *>(view.sheetDialog());
        QVERIFY(gallery);
        QTRY_COMPARE(gallery->cards().size(), 24);
        gallery->button(QStringLiteral("恢复原始外观"))->click();
        QTRY_VERIFY(view.themes()->image().isNull());
        QCOMPARE(QSettings().value(QStringLiteral("nativeTheme")).toString(), QStringLiteral("default"));
        gallery->close();
    }
};

QTEST_MAIN(TestThemeWorkspace)
#include "tst_themeworkspace.moc"
