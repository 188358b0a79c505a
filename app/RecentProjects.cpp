/*
 * Keeps the recent-projects list newest first, with at most kMaxRecentProjects entries and one
 * entry per location, and moves it to and from the settings file. AddRecentProject and
 * ChooseRecentProject edit the list in memory by way of RemoveRecentProject. ReadRecentProjects
 * and WriteRecentProjects map it to numbered keys that start at 1, so entry i is stored under
 * Project(i+1) and Name(i+1).
 */
#include "app/RecentProjects.h"

#include "project/FbApi.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

const QString kSection = QStringLiteral("RecentProjects");

QString LocationKey(int number)
{
    // Example: number 3 gives "RecentProjects/Project3".
    return kSection + QStringLiteral("/Project") + QString::number(number);
}

QString NameKey(int number)
{
    return kSection + QStringLiteral("/Name") + QString::number(number);
}

// A value the user edited by hand may hold a comma and come back as a list.
QString ReadText(const QSettings &ini, const QString &key)
{
    const QVariant raw = ini.value(key);
    if (raw.typeId() == QMetaType::QStringList)
        return raw.toStringList().join(QLatin1Char(','));
    return raw.toString();
}

} // namespace

void AddRecentProject(TRecentProjects &list, const TRecentProject &project)
{
    if (project.Location.isEmpty())
        return;
    // Removing first keeps each location once: adding a project that is already listed moves it to
    // the front with the new display name instead of repeating it.
    RemoveRecentProject(list, project.Location);
    list.prepend(project);
    // The list can only be over the limit after the prepend; with 8 entries and a new location,
    // the ninth, the oldest, goes.
    while (list.size() > kMaxRecentProjects)
        list.removeLast();
}

bool RemoveRecentProject(TRecentProjects &list, const QString &location)
{
    return list.removeIf([&](const TRecentProject &p) { return p.Location == location; }) > 0;
}

QString RecentProjectTitle(const TRecentProject &project)
{
    if (!project.DisplayName.isEmpty())
        return project.DisplayName;
    const QString name = QFileInfo(project.Location).fileName();
    // A location that ends in a separator has no file-name part, so the whole location is shown.
    return name.isEmpty() ? project.Location : name;
}

TRecentChoice ChooseRecentProject(TRecentProjects &list, const QString &location)
{
    const bool listed = std::any_of(list.cbegin(), list.cend(), [&](const TRecentProject &p) {
        return p.Location == location;
    });
    if (!listed)
        return TRecentChoice::Unknown;
    // Only a local path is checked on disk; a server location is not checked here, so it goes on
    // to be opened.
    if (!qelfb::IsServerPath(location) && !QFileInfo(location).isFile()) {
        RemoveRecentProject(list, location);
        return TRecentChoice::Vanished;
    }
    return TRecentChoice::Open;
}

QString RecentProjectVanishedText(const QString &location)
{
    return QStringLiteral("Файл проекта не найден:\n") + QDir::toNativeSeparators(location) +
           QStringLiteral("\nОн удалён из списка последних проектов.");
}

TRecentProjects ReadRecentProjects(const QSettings &ini)
{
    TRecentProjects list;
    // Each key from 1 to 8 is read on its own, so a gap such as a missing Project2 does not end
    // the reading; the entries after it close up the gap.
    for (int n = 1; n <= kMaxRecentProjects; ++n) {
        const QString location = ReadText(ini, LocationKey(n));
        if (location.isEmpty())
            continue;
        const bool repeated = std::any_of(list.cbegin(), list.cend(), [&](const TRecentProject &p) {
            return p.Location == location;
        });
        // A repeated location keeps its first, newest, occurrence together with that entry's name.
        if (!repeated)
            list.append({location, ReadText(ini, NameKey(n))});
    }
    return list;
}

void WriteRecentProjects(QSettings &ini, const TRecentProjects &list)
{
    // The whole section goes first, so the keys of a longer earlier list (Project5 to Project8
    // after it shrinks to four) do not linger.
    ini.remove(kSection);
    for (int i = 0; i < list.size() && i < kMaxRecentProjects; ++i) {
        ini.setValue(LocationKey(i + 1), list[i].Location);
        // A missing name reads back as empty, so nothing is stored for an entry without one.
        if (!list[i].DisplayName.isEmpty())
            ini.setValue(NameKey(i + 1), list[i].DisplayName);
    }
}
