/*
 * Turns picture names and menu icon values into icons from the program's resources. TrayIcon and
 * MenuIconFor only choose a name; IconByName builds the path and checks it. A name without a
 * picture yields a null icon instead of an error.
 */
#include "ui/qt/tray_icons.h"

#include <QFile>

namespace quorvane::ui::qt {

QIcon IconByName(const QString& name) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    // Checked first because a QIcon made from a missing file is not null, so callers testing
    // isNull() would be misled.
    if (!QFile::exists(path)) return {};
    return QIcon(path);
}

// For example "busy-3" becomes "tray-busy-3" and so ":/icons/tray-busy-3.svg".
QIcon TrayIcon(const std::string& image) { return IconByName(QStringLiteral("tray-") + QString::fromStdString(image)); }

QIcon MenuIconFor(MenuIcon icon) {
    switch (icon) {
        case MenuIcon::None:
            return {};
        case MenuIcon::Exit:
            return IconByName(QStringLiteral("menu-exit"));
        case MenuIcon::About:
            return IconByName(QStringLiteral("menu-about"));
        case MenuIcon::Website:
            return IconByName(QStringLiteral("menu-website"));
        case MenuIcon::Errors:
            return IconByName(QStringLiteral("menu-errors"));
        case MenuIcon::Pause:
            return IconByName(QStringLiteral("menu-pause"));
        case MenuIcon::SyncAll:
            return IconByName(QStringLiteral("menu-sync"));
        case MenuIcon::NewShare:
            return IconByName(QStringLiteral("menu-new-share"));
        case MenuIcon::ShareActive:
            return IconByName(QStringLiteral("share-active"));
        case MenuIcon::ShareSuspended:
            return IconByName(QStringLiteral("share-suspended"));
        case MenuIcon::ShareErrors:
            return IconByName(QStringLiteral("share-errors"));
        case MenuIcon::OpenFolder:
            return IconByName(QStringLiteral("share-open"));
        case MenuIcon::ChangePassword:
            return IconByName(QStringLiteral("share-password"));
        case MenuIcon::CancelShare:
            return IconByName(QStringLiteral("share-cancel"));
    }
    // Reached only by a value outside the enumeration; with no default label, compiler warnings
    // can show an icon that was added without a case.
    return {};
}

}  // namespace quorvane::ui::qt
