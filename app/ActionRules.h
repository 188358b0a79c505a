#pragma once

// Which commands of the main window are available, from three questions put to the
// data module. Kept apart from the window so that the rule is checked as a table.

struct TActionStates
{
    bool Create = true;
    bool Open = true;
    bool Exit = true;
    bool ScreenShot = true;
    bool Save = false;
    bool CancelChanges = false;
    bool Close = false;
    bool ReadFromDevice = false;
    bool DeleteAll = false;
    bool Report = false;
    bool Export = false;
    bool Comment = false;

    bool operator==(const TActionStates &) const = default;
};

constexpr TActionStates ComputeActionStates(bool projectOpen, bool modified, bool resultsEmpty)
{
    TActionStates s;
    s.Save = s.CancelChanges = projectOpen && modified;
    s.Close = s.ReadFromDevice = projectOpen;
    s.DeleteAll = s.Report = s.Export = s.Comment = projectOpen && !resultsEmpty;
    return s;
}
