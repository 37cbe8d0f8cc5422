#pragma once

// The start of the program once the application object and the profile
// folder exist: language and catalogue, application font, account list,
// and the new-account dialog when there is no account yet.
class Startup
{
public:
    // The program's exit code: 0 when the first-run dialog was cancelled.
    // `firstRun` tells whether the new-account dialog was shown and accepted.
    static int run(bool *firstRun = nullptr);
};
