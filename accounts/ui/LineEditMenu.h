#pragma once

class QLineEdit;

// The shared edit menu of the program's line edits, shown at the cursor.
class LineEditMenu
{
public:
    static constexpr int Width = 160;
    static constexpr int Height = 236;

    static void showLineEditMenu(QLineEdit *lineEdit);
};
