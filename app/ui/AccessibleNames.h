#pragma once

class QWidget;

// Names for the buttons that show only a picture or a single letter, so a
// screen reader says what they do. Looked up by object name in the active
// catalogue; a name set already is kept.
class AccessibleNames
{
public:
    static void nameButtons(QWidget *root);
};
