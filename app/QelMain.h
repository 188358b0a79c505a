#pragma once

// The program's run from start to end, as main() does it: the single-instance guard,
// the data module, the main window, the event loop, and the orderly end (also on a
// termination signal or at the end of the desktop session). Tests run it in a real
// process with `afterShow`, which is called once the window is shown; the program
// passes none.

#include <functional>

class TMainForm;

int RunQel(int &argc, char **argv, const std::function<void(TMainForm &)> &afterShow = {});
