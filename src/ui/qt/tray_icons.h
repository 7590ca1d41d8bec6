#pragma once
// Icons from the program's resources (SVG, drawn for this program).
#include <QIcon>
#include <QString>

#include "ui/tray_menu_model.h"

namespace quorvane::ui::qt {

// The icon ":/icons/<name>.svg"; a null icon when there is none.
QIcon IconByName(const QString& name);
// The tray picture of TrayIconView::image ("idle", "busy-3", ...).
QIcon TrayIcon(const std::string& image);
QIcon MenuIconFor(MenuIcon icon);

}  // namespace quorvane::ui::qt
