#pragma once

// "Файл → Последние проекты": the projects opened or created last, newest first.
//
// An entry is a location as the data module opens it: a local file path, or a
// server connection string ("host:/path/file.fdb", "host/port:/path/file.fdb"), which
// never carries a user name or password. A server project can join the list with a
// display name of its own (TMainForm::NoteRecentProject); without one the list shows
// the file-name part of the location.

#include <QList>
#include <QString>

class QSettings;

struct TRecentProject
{
    QString Location;
    QString DisplayName; // empty: the file-name part of Location

    bool operator==(const TRecentProject &) const = default;
};

using TRecentProjects = QList<TRecentProject>;

constexpr int kMaxRecentProjects = 8;

// Puts `project` first; an earlier entry of the same location goes, and so does the
// oldest beyond kMaxRecentProjects. An empty location is ignored.
void AddRecentProject(TRecentProjects &list, const TRecentProject &project);

// Removes the entry of `location`; false when there was none.
bool RemoveRecentProject(TRecentProjects &list, const QString &location);

// The text of the menu item (without its number).
QString RecentProjectTitle(const TRecentProject &project);

// What choosing an entry leads to. A local file that is gone is taken off the list
// (Vanished); anything else, a server's database included (qelfb::IsServerPath), is
// opened, and a failure there is the open's own message.
enum class TRecentChoice
{
    Open,
    Vanished,
    Unknown
};
TRecentChoice ChooseRecentProject(TRecentProjects &list, const QString &location);

// The message shown for a vanished entry.
QString RecentProjectVanishedText(const QString &location);

// The list in the settings file: section "RecentProjects", keys "Project1".."Project8"
// (locations) and "Name1".."Name8" (display names, only where set). Reading skips
// empty and repeated entries; writing an empty list removes the section.
TRecentProjects ReadRecentProjects(const QSettings &ini);
void WriteRecentProjects(QSettings &ini, const TRecentProjects &list);
