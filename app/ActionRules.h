#pragma once

// Which commands of the main window are available, from three questions put to the
// data module and one to the list (is the current row shown, or does a filter hide
// it). Kept apart from the window so that the rule is checked as a table.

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

// The report may still cover every row when the current one is hidden; the export and
// the comment belong to the current row alone.
constexpr TActionStates ComputeActionStates(bool projectOpen, bool modified, bool resultsEmpty,
                                            bool currentRowShown = true)
{
    TActionStates s;
    s.Save = s.CancelChanges = projectOpen && modified;
    s.Close = s.ReadFromDevice = projectOpen;
    s.DeleteAll = s.Report = projectOpen && !resultsEmpty;
    s.Export = s.Comment = projectOpen && !resultsEmpty && currentRowShown;
    return s;
}
