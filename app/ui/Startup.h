#pragma once

#include <functional>

// The start of the program once the application object and the profile
// folder exist: language and catalogue, application font, account list,
// and the new-account dialog when there is no account yet.
class Startup
{
public:
    // The program's exit code: 0 when the first-run dialog was cancelled.
    // `firstRun` tells whether the new-account dialog was shown and accepted.
    // `mainWindow` makes and shows the main window with that flag and runs
    // the event loop; its result is the program's. Without it the steps end
    // after the account list (the dialogs' tests).
    using MainWindowRun = std::function<int(bool firstRun)>;
    static int run(bool *firstRun = nullptr, const MainWindowRun &mainWindow = MainWindowRun());
};
