/*
 * Maps each command picture to a PNG file in the compiled-in Qt resources, so that every menu item
 * and toolbar button builds its picture from this one table of names.
 */
#include "app/AppIcons.h"

#include <QString>

namespace {

// The names do not depend on the enum's numbers, so the gaps in its numbering need no entries
// here.
const char *FileOf(TAppIcon icon)
{
    switch (icon) {
    case TAppIcon::Create:
        return "create";
    case TAppIcon::Open:
        return "open";
    case TAppIcon::Save:
        return "save";
    case TAppIcon::Close:
        return "close";
    case TAppIcon::Exit:
        return "exit";
    case TAppIcon::Report:
        return "report";
    case TAppIcon::ReadFromDevice:
        return "read-device";
    case TAppIcon::DeleteAll:
        return "delete-all";
    case TAppIcon::CancelChanges:
        return "cancel-changes";
    case TAppIcon::ScreenShot:
        return "screenshot";
    case TAppIcon::Colors:
        return "colors";
    case TAppIcon::Export:
        return "export";
    case TAppIcon::About:
        return "about";
    case TAppIcon::NavFirst:
        return "nav-first";
    case TAppIcon::NavPrior:
        return "nav-prior";
    case TAppIcon::NavNext:
        return "nav-next";
    case TAppIcon::NavLast:
        return "nav-last";
    case TAppIcon::NavDelete:
        return "nav-delete";
    case TAppIcon::NavPost:
        return "nav-post";
    }
    return "";
}

} // namespace

QIcon AppIcon(TAppIcon icon)
{
    // For example, TAppIcon::NavFirst gives the resource path ":/icons/nav-first.png".
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(FileOf(icon))));
}
